#pragma once

#include <QAbstractItemDelegate>
#include <QObject>
#include <QSize>
#include <QStyle>

#include <functional>

class QAbstractItemView;
class QAbstractSlider;
class QWidget;

namespace orvane {

// Paints each row of a list by handing a prepared canvas to a draw-row handler: the list's font, and the
// window colours, or the highlight colours for a selected row. Afterwards the row with the keyboard focus gets
// a dotted focus rectangle. Rows are 16 pixels high.
class OwnerDrawDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    using DrawItem = std::function<void(QPainter* canvas, int index, const QRect& rect, QStyle::State state)>;

    OwnerDrawDelegate(QAbstractItemView* list, DrawItem drawItem);

    static constexpr int rowHeight = 16;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    DrawItem m_drawItem;
};

// The two ways of asking a list to play: a left double-click anywhere in it, on a row or not, and Enter or Return
// while it has the keyboard focus (a keyboard user's double-click on the current row, which it selects). The
// list's selection is up to date either way. A held Enter asks once.
class ActivationNotifier : public QObject {
    Q_OBJECT
public:
    explicit ActivationNotifier(QAbstractItemView* list);

signals:
    void activated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractItemView* m_list;
    QObject* m_viewport;
};

// The notification that ends a slider interaction, sent even when the value did not change then: the release
// of a dragged thumb, the release of the mouse after a click on the groove, the release of a stepping key.
// While the thumb is dragged a tip above it shows the value.
class SliderTracking : public QObject {
    Q_OBJECT
public:
    explicit SliderTracking(QAbstractSlider* slider);

    // Where the slider's thumb is drawn, in the slider's coordinates.
    static QRect handleRect(const QAbstractSlider* slider);

signals:
    void trackingEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showValueTip();

    QAbstractSlider* m_slider;
};

// Asks a handler about every change of a window's size, including one that the window manager made on its own;
// a refused change is undone.
class ResizeQuery : public QObject {
    Q_OBJECT
public:
    using CanResize = std::function<void(int& newWidth, int& newHeight, bool& resize)>;

    ResizeQuery(QWidget* window, CanResize canResize);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    CanResize m_canResize;
};

} // namespace orvane
