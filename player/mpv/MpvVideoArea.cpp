#include "player/mpv/MpvVideoArea.h"

#include <QPainter>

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
    if (!std::exchange(m_painted, true))
        emit firstPainted();
}

} // namespace orvane
