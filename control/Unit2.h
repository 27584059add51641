#pragma once

#include <QStyle>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QPainter;
class QPushButton;
class QSlider;
class QTabWidget;

namespace Ui {
class Tcontrol_form;
}

namespace orvane {

class ChannelCatalogue;

enum class StationList { Tv, Radio, Internet };

// A line of the panel's lists as it was played: where it stands, and what it showed and handed to the player.
struct PlayedStation {
    StationList list = StationList::Tv;
    int row = 0;
    QString name;
    QString location;

    bool operator==(const PlayedStation&) const = default;
};

// The Control panel: the station lists, the volume slider, Stop and Hide. Every action goes to the main
// window's player; the panel keeps nothing of it.
class Tcontrol_form : public QWidget {
    Q_OBJECT
public:
    explicit Tcontrol_form(QWidget* parent = nullptr);
    ~Tcontrol_form() override;

    QPushButton* btnHide;
    QTabWidget* PageControl;
    QWidget* tTv;
    QWidget* tRadio;
    QWidget* tInternet;
    QSlider* tbVolume;
    QLabel* lblVolume;
    QListWidget* tvList;
    QListWidget* radioList;
    QListWidget* internetList;
    QPushButton* btnStop;

    void FormShow();
    void btnHideClick();
    void tbVolumeChange();
    void FormCanResize(int& newWidth, int& newHeight, bool& resize);
    void tvListDblClick();
    void tvListDrawItem(QPainter* canvas, int index, const QRect& rect, QStyle::State state);
    void btnStopClick();
    void radioListDblClick();
    void radioListDrawItem(QPainter* canvas, int index, const QRect& rect, QStyle::State state);
    void internetListDblClick();
    void internetListDrawItem(QPainter* canvas, int index, const QRect& rect, QStyle::State state);

    // Makes the panel visible and brings it to the front.
    void showPanel();
    // Empties the three lists and appends the catalogue's lines in order (the built-in one at creation).
    void loadCatalogue(const ChannelCatalogue& catalogue);

    // Selects the row in its list and plays it as a double-click on it would.
    void playStation(StationList list, int row);
    // The next line after `from` (step 1) or before it (step -1) in the same list that has a location to play,
    // wrapping around; none when no line of that list has one.
    std::optional<PlayedStation> neighbourStation(const PlayedStation& from, int step) const;

    // Going from hidden to shown announces showing() first, while the window is still unmapped.
    void setVisible(bool visible) override;

signals:
    void showing();
    // A line was handed to the player: by a double-click, Enter, or playStation().
    void stationPlayed(const orvane::PlayedStation& station);

private:
    QListWidget* listWidget(StationList list) const;
    void playSelectedLine(StationList list);

    std::unique_ptr<Ui::Tcontrol_form> m_ui;
};

extern Tcontrol_form* control_form;

} // namespace orvane
