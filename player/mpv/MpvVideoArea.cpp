#include "player/mpv/MpvVideoArea.h"

#include <QPainter>
#include <QPlatformSurfaceEvent>
#include <QWindow>

#include <utility>

namespace orvane {

MpvVideoArea::MpvVideoArea(QWidget* parent)
    : QWidget(parent)
{
    // libmpv needs a window of its own to put its video window in.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void MpvVideoArea::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Qt::black);
    if (std::exchange(m_painted, true))
        return;
    // The native window exists by now; only its own events say when it goes.
    if (QWindow* window = windowHandle())
        window->installEventFilter(this);
    emit firstPainted();
}

void MpvVideoArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    reportSize(isVisible());
}

void MpvVideoArea::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    reportSize(true);
}

// Also when the window goes to the tray: its children are hidden with it.
void MpvVideoArea::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    reportSize(false);
}

void MpvVideoArea::reportSize(bool shown)
{
    emit pictureSizeChanged(shown ? size() * devicePixelRatioF() : QSize());
}

bool MpvVideoArea::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::PlatformSurface && static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                                                        QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
        emit windowAboutToGo();
    return QWidget::eventFilter(watched, event);
}

} // namespace orvane
