#pragma once
// TSlider: a slider drawn entirely from bitmaps. A ruler picture is stretched
// along the control (its ends kept, its middle tiled) and a thumb picture,
// a child widget of its own, moves over it. On a slider that fills its own
// background the thumb is opaque, painting the slider's face beneath it, so
// that a move shifts its pixels instead of repainting both. The control maps
// an integer range onto the thumb's position; it can be dragged, paged by
// pressing beside the thumb (repeating every 400 ms) and moved with Home/End
// and the arrow keys.

#include <QBasicTimer>
#include <QFlags>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <QtGlobal>

#include <vector>

class QPainter;
class TSlider;

enum TSliderOrientation { soHorizontal, soVertical };
enum TSliderOption { soShowFocus = 0x1, soShowPoints = 0x2, soSmooth = 0x4 };
Q_DECLARE_FLAGS(TSliderOptions, TSliderOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TSliderOptions)
// 1 or 2 pictures side by side in the thumb image (normal, pressed).
using TNumThumbStates = int;

// The arithmetic of the slider, free of any widget so it can be checked alone.
// Positions are in control pixels and include the 6-pixel margin.
namespace SliderMath {

constexpr int kMargin = 6;

// num / den rounded to the nearest integer, halves to even; den must not be 0.
qint64 roundHalfEven(qint64 num, qint64 den);

// Thumb position along the axis (its left, or for vertical sliders the distance
// of its bottom from the client's bottom) for value v. A travel below 1 puts
// every value at the margin.
int valueToPos(qint64 v, int minValue, int maxValue, int travel);

// Value for axis position q (already turned back for vertical sliders); unless
// smooth, the offset from minValue is cut down to a multiple of increment.
int posToValue(int q, int minValue, int maxValue, int travel, int increment, bool smooth);

// The value grid is made of multiples of increment (division toward zero); the
// result is unclamped and may lie outside the int range.
qint64 stepUp(int value, int increment);
qint64 stepDown(int value, int increment);

// One copy from the ruler image into the composed ruler, along the axis:
// image columns (or rows) [src, src + len) go to [dst, dst + len).
struct RulerPiece {
    int src;
    int len;
    int dst;
    bool operator==(const RulerPiece &) const = default;
};
// The pieces that compose a ruler of rulerLen pixels from an image imageLen
// long whose edgeSize pixels at each end stay unstretched and whose middle is
// tiled. A negative edge counts as 0; with no middle left only the two edges
// are drawn. Every piece lies inside [0, rulerLen).
std::vector<RulerPiece> rulerPieces(int imageLen, int edgeSize, int rulerLen);

// The tick marks: the smallest multiplier m of step whose ticks stand at least
// 3 pixels apart on the travel, and the values that get a tick (minValue, then
// every m * step, up to maxValue).
struct TickPlan {
    qint64 multiplier = 0; // 0 when there is nothing to draw
    std::vector<int> values;
};
TickPlan tickPlan(int minValue, int maxValue, int step, int travel);

} // namespace SliderMath

// The thumb: shows the normal or the pressed half of the thumb image and hands
// its mouse events to the slider. Presses on it never reach the slider's own
// mouse handlers.
class TSliderThumb : public QWidget {
    Q_OBJECT
public:
    explicit TSliderThumb(TSlider *slider);

    void setPicture(const QImage &image, int numStates);
    void setPressed(bool pressed);
    bool pressed() const { return m_pressed; }
    // Paints what the slider shows beneath it, so that it covers its place
    // whole and Qt may move it by shifting its pixels.
    void setOpaque(bool opaque);
    bool opaque() const { return testAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    TSlider *m_slider;
    QPixmap m_picture;
    int m_numStates = 2;
    bool m_pressed = false;
};

class TSlider : public QWidget {
    Q_OBJECT
public:
    explicit TSlider(QWidget *parent = nullptr);
    ~TSlider() override;

    // The four pictures. Assigning one marks it user-supplied in UserImages;
    // assigning a null pixmap reloads the default and clears its bit.
    QPixmap ImageHThumb() const;
    void setImageHThumb(const QPixmap &image);
    QPixmap ImageHRuler() const;
    void setImageHRuler(const QPixmap &image);
    QPixmap ImageVThumb() const;
    void setImageVThumb(const QPixmap &image);
    QPixmap ImageVRuler() const;
    void setImageVRuler(const QPixmap &image);
    // Bit i set: image i (HThumb, HRuler, VThumb, VRuler) is user-supplied.
    // Clearing a bit reloads that default; bits cannot be set without an image.
    quint8 UserImages() const { return m_userImages; }
    void setUserImages(quint8 mask);

    int EdgeSize() const { return m_edgeSize; }
    void setEdgeSize(int edgeSize);
    TNumThumbStates NumThumbStates() const { return m_numThumbStates; }
    void setNumThumbStates(TNumThumbStates states);
    TSliderOrientation Orientation() const { return m_orientation; }
    void setOrientation(TSliderOrientation orientation);
    TSliderOptions Options() const { return m_options; }
    void setOptions(TSliderOptions options);
    int Increment() const { return m_increment; }
    void setIncrement(int increment);
    int MinValue() const { return m_minValue; }
    void setMinValue(int minValue);
    int MaxValue() const { return m_maxValue; }
    void setMaxValue(int maxValue);
    int Value() const { return m_value; }
    void setValue(int value);

    // Layout facts, read-only.
    QRect RulerRect() const { return QRect(m_rulerOrigin, m_rulerSize); }
    QRect TickArea() const { return m_tickArea; }
    int Travel() const { return m_travel; }
    TSliderThumb *Thumb() const { return m_thumb; }
    bool Tracking() const { return m_tracking; }
    bool Paging() const { return m_paging; }
    // How often a press beside the thumb repeats its step (400 ms).
    int PagingRepeatInterval() const { return m_pagingRepeatMs; }
    void setPagingRepeatInterval(int ms) { m_pagingRepeatMs = ms; }

    QSize sizeHint() const override { return QSize(140, 40); }

signals:
    void OnChange(TSlider *sender);
    void OnStopTracking(TSlider *sender);
    // When connected, replaces the default tick drawing; the painter is the
    // control's own, during its paint.
    void OnDrawPoints(TSlider *sender, QPainter *painter);
    // Raised before the control handles the press (a double click included).
    void OnMouseDown(TSlider *sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    // Raised after the control has handled the release.
    void OnMouseUp(TSlider *sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    // Raised after the control's own handling; a key it used arrives as 0.
    void OnKeyDown(TSlider *sender, int key, Qt::KeyboardModifiers shift);
    void OnDblClick(TSlider *sender);

protected:
    // The default tick drawing: step between ticks, tick and end-tick lengths.
    virtual void DrawPoints(QPainter &painter, int step, int tickLength, int endTickLength);

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    friend class TSliderThumb;
    enum ImageIndex { kHThumb, kHRuler, kVThumb, kVRuler, kImageCount };
    enum class Side { None, Lower, Upper };

    void setImage(int index, const QPixmap &image);
    void Layout();
    void composeRuler(const QImage &image, bool horizontal, int rulerLen);
    bool horizontal() const { return m_orientation == soHorizontal; }
    int thumbLength() const;
    // Thumb left (horizontal) or top (vertical) for a value, and back.
    int screenPosOf(qint64 value) const;
    int valueAtScreenPos(int pos) const;
    void MoveThumb(int pos, bool tracking);
    void setValueClamped(qint64 value);
    void stepUp();
    void stepDown();
    Side sideOf(QPoint point) const;
    void pagingStep();
    void drawFocusRect(QPainter &painter, const QRect &rect);
    // The ruler, focus rectangle and ticks, over the background.
    void paintFace(QPainter &painter);
    // The thumb is opaque exactly while the slider paints its background.
    void followBackground();
    // The face beneath a thumb at `to` is the one it showed at `from`.
    bool sameFaceBeneath(QPoint from, QPoint to) const;

    void thumbMousePress(QMouseEvent *event);
    void thumbMouseMove(QMouseEvent *event);
    void thumbMouseRelease(QMouseEvent *event);

    TSliderThumb *m_thumb;
    QImage m_images[kImageCount];
    quint8 m_userImages = 0;
    int m_edgeSize = 2;
    TNumThumbStates m_numThumbStates = 2;
    TSliderOrientation m_orientation = soHorizontal;
    TSliderOptions m_options = TSliderOptions(soShowFocus) | soShowPoints | soSmooth;
    int m_increment = 10;
    int m_minValue = 0;
    int m_maxValue = 100;
    int m_value = 0;

    QPixmap m_ruler;
    // per pixel along the ruler: equal numbers for equal lines of pixels across it
    std::vector<int> m_rulerLines;
    QSize m_rulerSize;
    QPoint m_rulerOrigin;
    QRect m_tickArea;
    int m_travel = 0;
    int m_thumbCross = 0; // the thumb's top (horizontal) or left (vertical)

    bool m_tracking = false;
    int m_pressOffset = 0;
    bool m_paging = false;
    Side m_pageSide = Side::None;
    QPoint m_pagePointer;
    QBasicTimer m_pageTimer;
    int m_pagingRepeatMs = 400;
};

// Gives a slider the main window's progress-slider settings: 410 x 25, its own
// four pictures, EdgeSize 1, no options, Increment 10, two thumb states, range
// 0 to 100, value 0 and the hint "Track Progress". The caller places it.
void setupMainSlider(TSlider *slider);
