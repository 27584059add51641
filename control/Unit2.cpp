#include "control/Unit2.h"

#include "app/Handlers.h"
#include "app/Icons.h"
#include "app/Unit1.h"
#include "control/ChannelCatalogue.h"
#include "control/FormEvents.h"
#include "platform/X11Desktop.h"
#include "player/WMPLib_TLB.h"
#include "ui_Unit2.h"

#include <QListWidget>
#include <QPainter>

#include <utility>

namespace orvane {

Tcontrol_form* control_form = nullptr;

namespace {

// Where an item keeps what a double-click plays: the line's location, or the empty text for a line without a
// name. The item's text is only what the list shows, which is also what a screen reader reads out.
constexpr int playLocationRole = Qt::UserRole;

QListWidgetItem* stationItem(const QString& line)
{
    const ChannelEntry entry(line);
    auto* item = new QListWidgetItem(entry.displayText());
    item->setData(playLocationRole, entry.playLocation());
    return item;
}

PlayedStation playedStation(StationList list, const QListWidgetItem* item)
{
    return {list, item->listWidget()->row(item), item->text(), item->data(playLocationRole).toString()};
}

// Row drawing on the canvas the list prepared: fill with its brush, then the name, or the whole line when the
// name is empty, 2 pixels right of and 1 below the row's corner. The location is never shown.
void drawLine(const QListWidget* list, QPainter* canvas, int index, const QRect& rect)
{
    if (index < 0 || index >= list->count())
        return;
    canvas->fillRect(rect, canvas->brush());
    canvas->drawText(rect.left() + 2, rect.top() + 1 + canvas->fontMetrics().ascent(), list->item(index)->text());
}

} // namespace

Tcontrol_form::Tcontrol_form(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
    , m_ui(std::make_unique<Ui::Tcontrol_form>())
{
    m_ui->setupUi(this);
    btnHide = m_ui->btnHide;
    PageControl = m_ui->PageControl;
    tTv = m_ui->tTv;
    tRadio = m_ui->tRadio;
    tInternet = m_ui->tInternet;
    tbVolume = m_ui->tbVolume;
    lblVolume = m_ui->lblVolume;
    tvList = m_ui->tvList;
    radioList = m_ui->radioList;
    internetList = m_ui->internetList;
    btnStop = m_ui->btnStop;

    setWindowIcon(mainIcon());
    // Asked now, the window manager has answered long before the panel is first shown.
    requestFrameExtents(this);
    // The layout's label width fits Tahoma; its stand-in here (DejaVu Sans) is wider.
    lblVolume->adjustSize();
    // The frame keeps its size; the window manager is told so, and any change it makes anyway is refused.
    setFixedSize(size());
    move(0, 0);
    new ScreenSnap(this);
    loadCatalogue(ChannelCatalogue::builtIn());
    // Focus for the first activation; later ones find whatever had it when the panel was hidden.
    btnHide->setFocus();

    const auto bind = [this](void (Tcontrol_form::*handler)()) {
        return [this, handler] { Handlers::runHandler([this, handler] { (this->*handler)(); }); };
    };
    using DrawHandler = void (Tcontrol_form::*)(QPainter*, int, const QRect&, QStyle::State);
    const auto bindDraw = [this](DrawHandler handler) {
        return [this, handler](QPainter* canvas, int index, const QRect& rect, QStyle::State state) {
            Handlers::runHandler([&] { (this->*handler)(canvas, index, rect, state); });
        };
    };

    connect(this, &Tcontrol_form::showing, this, bind(&Tcontrol_form::FormShow));
    connect(btnHide, &QPushButton::clicked, this, bind(&Tcontrol_form::btnHideClick));
    connect(tbVolume, &QSlider::valueChanged, this, bind(&Tcontrol_form::tbVolumeChange));
    connect(new SliderTracking(tbVolume), &SliderTracking::trackingEnded, this, bind(&Tcontrol_form::tbVolumeChange));
    new ResizeQuery(this, [this](int& newWidth, int& newHeight, bool& resize) {
        Handlers::runHandler([&] { FormCanResize(newWidth, newHeight, resize); });
    });
    connect(new ActivationNotifier(tvList), &ActivationNotifier::activated, this, bind(&Tcontrol_form::tvListDblClick));
    new OwnerDrawDelegate(tvList, bindDraw(&Tcontrol_form::tvListDrawItem));
    connect(btnStop, &QPushButton::clicked, this, bind(&Tcontrol_form::btnStopClick));
    connect(new ActivationNotifier(radioList), &ActivationNotifier::activated, this,
            bind(&Tcontrol_form::radioListDblClick));
    new OwnerDrawDelegate(radioList, bindDraw(&Tcontrol_form::radioListDrawItem));
    connect(new ActivationNotifier(internetList), &ActivationNotifier::activated, this,
            bind(&Tcontrol_form::internetListDblClick));
    new OwnerDrawDelegate(internetList, bindDraw(&Tcontrol_form::internetListDrawItem));
}

Tcontrol_form::~Tcontrol_form() = default;

void Tcontrol_form::loadCatalogue(const ChannelCatalogue& catalogue)
{
    const std::pair<QListWidget*, const QStringList*> lists[] = {
        {tvList, &catalogue.tv()}, {radioList, &catalogue.radio()}, {internetList, &catalogue.internet()}};
    for (const auto& [list, lines] : lists) {
        list->clear();
        for (const QString& line : *lines)
            list->addItem(stationItem(line));
    }
}

QListWidget* Tcontrol_form::listWidget(StationList list) const
{
    switch (list) {
    case StationList::Tv:
        return tvList;
    case StationList::Radio:
        return radioList;
    case StationList::Internet:
        break;
    }
    return internetList;
}

// Play: the selected line's location, or the empty text for a line without a name; nothing without a selection.
void Tcontrol_form::playSelectedLine(StationList list)
{
    const QList<QListWidgetItem*> selected = listWidget(list)->selectedItems();
    if (selected.isEmpty())
        return;
    const PlayedStation station = playedStation(list, selected.first());
    main_form->WMP->setURL(station.location);
    emit stationPlayed(station);
}

void Tcontrol_form::playStation(StationList list, int row)
{
    listWidget(list)->setCurrentRow(row);
    playSelectedLine(list);
}

std::optional<PlayedStation> Tcontrol_form::neighbourStation(const PlayedStation& from, int step) const
{
    const QListWidget* list = listWidget(from.list);
    const int count = list->count();
    for (int i = 1; i <= count; ++i) {
        const int row = ((from.row + step * i) % count + count) % count;
        const QListWidgetItem* item = list->item(row);
        if (!item->data(playLocationRole).toString().isEmpty())
            return playedStation(from.list, item);
    }
    return std::nullopt;
}

void Tcontrol_form::setVisible(bool visible)
{
    if (visible && !isVisible())
        emit showing();
    QWidget::setVisible(visible);
}

void Tcontrol_form::showPanel()
{
    show();
    raise();
    activateWindow();
}

void Tcontrol_form::FormShow()
{
    // The slider clamps; when its position changes, its change handler writes the value back at once, and a
    // failure there ends this handler too.
    const int volume = main_form->WMP->settings()->volume();
    Handlers::callNested([&] { tbVolume->setValue(volume); });

    // The outer frame's bottom-right corner onto the work area's.
    placeFrame(this, [this](const QMargins& frame) {
        const QRect work = primaryWorkArea();
        const QSize outer = size().grownBy(frame);
        return QPoint(work.left() + work.width() - outer.width(), work.top() + work.height() - outer.height());
    });
}

void Tcontrol_form::btnHideClick()
{
    hide();
}

void Tcontrol_form::tbVolumeChange()
{
    main_form->WMP->settings()->setVolume(tbVolume->value());
}

void Tcontrol_form::FormCanResize(int&, int&, bool& resize)
{
    resize = false;
}

void Tcontrol_form::tvListDblClick()
{
    playSelectedLine(StationList::Tv);
}

void Tcontrol_form::tvListDrawItem(QPainter* canvas, int index, const QRect& rect, QStyle::State)
{
    drawLine(tvList, canvas, index, rect);
}

void Tcontrol_form::btnStopClick()
{
    main_form->WMP->close();
}

void Tcontrol_form::radioListDblClick()
{
    playSelectedLine(StationList::Radio);
}

void Tcontrol_form::radioListDrawItem(QPainter* canvas, int index, const QRect& rect, QStyle::State)
{
    drawLine(radioList, canvas, index, rect);
}

void Tcontrol_form::internetListDblClick()
{
    playSelectedLine(StationList::Internet);
}

void Tcontrol_form::internetListDrawItem(QPainter* canvas, int index, const QRect& rect, QStyle::State)
{
    drawLine(internetList, canvas, index, rect);
}

} // namespace orvane
