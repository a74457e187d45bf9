#include "controls/slider.h"

#include "platform/WindowTimer.h"

#include <QByteArray>
#include <QFocusEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygon>
#include <QTimerEvent>

#include <algorithm>
#include <limits>

// Resources of a static library must be registered by hand, from the global
// namespace.
static void initControlsResources()
{
    Q_INIT_RESOURCE(controls);
}

namespace {

constexpr QRgb kTransparentKey = 0x808000; // RGB(128,128,0)

const char *const kDefaultImages[] = {
    ":/controls/W95_HTB",
    ":/controls/W95_HRL",
    ":/controls/W95_VTB",
    ":/controls/W95_VRL",
};

int clampToInt(qint64 v)
{
    return int(std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Pixels of exactly the key colour become fully transparent.
QImage keyedOut(const QImage &in)
{
    QImage img = in.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if ((line[x] & 0x00FFFFFF) == kTransparentKey)
                line[x] = 0;
        }
    }
    return img;
}

QImage defaultImage(int index)
{
    return QImage(QString::fromLatin1(kDefaultImages[index]));
}

} // namespace

namespace SliderMath {

qint64 roundHalfEven(qint64 num, qint64 den)
{
    if (den < 0) {
        num = -num;
        den = -den;
    }
    qint64 q = num / den;
    const qint64 r = num % den;
    const qint64 twice = 2 * (r < 0 ? -r : r);
    const qint64 away = r < 0 ? -1 : 1;
    if (twice > den || (twice == den && q % 2 != 0))
        q += away;
    return q;
}

int valueToPos(qint64 v, int minValue, int maxValue, int travel)
{
    const qint64 range = qint64(maxValue) - minValue;
    if (travel <= 0 || range <= 0)
        return kMargin;
    // 64 bits: travel times a range of milliseconds passes 2^31 for long tracks.
    return clampToInt(roundHalfEven(qint64(travel) * (v - minValue), range) + kMargin);
}

int posToValue(int q, int minValue, int maxValue, int travel, int increment, bool smooth)
{
    if (travel <= 0)
        return minValue;
    const qint64 range = qint64(maxValue) - minValue;
    qint64 v = roundHalfEven((qint64(q) - kMargin) * range, travel);
    if (!smooth && increment > 0)
        v = v / increment * increment;
    return clampToInt(v + minValue);
}

qint64 stepUp(int value, int increment)
{
    return qint64(increment) * (value / increment + 1);
}

qint64 stepDown(int value, int increment)
{
    return qint64(increment) * (value / increment - 1);
}

std::vector<RulerPiece> rulerPieces(int imageLen, int edgeSize, int rulerLen)
{
    std::vector<RulerPiece> pieces;
    if (imageLen <= 0 || rulerLen <= 0)
        return pieces;
    auto add = [&](int src, int len, int dst) {
        if (dst < 0) {
            src -= dst;
            len += dst;
            dst = 0;
        }
        len = std::min(len, rulerLen - dst);
        if (len > 0)
            pieces.push_back({src, len, dst});
    };
    const int e = std::clamp(edgeSize, 0, imageLen);
    const int t = imageLen - 2 * e;
    if (t <= 0) {
        // No middle tile to repeat: just the two ends.
        add(0, e, 0);
        add(imageLen - e, e, rulerLen - e);
        return pieces;
    }
    const int a = rulerLen - 2 * e;
    const int n = a / t;
    const int r = a % t;
    add(0, imageLen - e, 0);
    if (n <= 0)
        return pieces;
    for (int i = 1; i < n; ++i)
        add(e, t, e + i * t);
    // The last piece carries the right edge, so the ruler ends exactly with it.
    add(imageLen - e - r, e + r, e + n * t);
    return pieces;
}

TickPlan tickPlan(int minValue, int maxValue, int step, int travel)
{
    TickPlan plan;
    if (step <= 0 || maxValue < minValue)
        return plan;
    const qint64 r = std::max(travel, 0);
    const qint64 range = qint64(maxValue) - minValue;
    auto settles = [&](qint64 m) {
        const qint64 k = range / (m * step) + 1;
        if (k == 1)
            return true;
        const qint64 gap = (r - k) / (k - 1);
        return gap >= 3 || gap == r;
    };
    // The first multiplier that settles, found by bisection: fewer ticks never
    // make the gap smaller, and a long range on a short travel would otherwise
    // take millions of tries per paint.
    qint64 lo = 1;
    qint64 hi = range / step + 1; // one tick only: always settles
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (settles(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    plan.multiplier = lo;
    for (qint64 v = minValue; v <= maxValue; v += lo * step)
        plan.values.push_back(int(v));
    return plan;
}

} // namespace SliderMath

using namespace SliderMath;

// --- TSliderThumb ---------------------------------------------------------

TSliderThumb::TSliderThumb(TSlider *slider)
    : QWidget(slider)
    , m_slider(slider)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void TSliderThumb::setPicture(const QImage &image, int numStates)
{
    m_picture = QPixmap::fromImage(keyedOut(image));
    m_numStates = numStates;
    resize(image.width() / numStates, image.height());
    update();
}

void TSliderThumb::setPressed(bool pressed)
{
    m_pressed = pressed;
    update();
}

void TSliderThumb::setOpaque(bool opaque)
{
    if (opaque == this->opaque())
        return;
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    update();
}

void TSliderThumb::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (opaque()) {
        painter.fillRect(rect(), m_slider->palette().window());
        painter.translate(-pos());
        m_slider->paintFace(painter);
        painter.resetTransform();
    }
    const int sx = (m_numStates == 2 && m_pressed) ? width() : 0;
    painter.drawPixmap(0, 0, m_picture, sx, 0, width(), height());
}

void TSliderThumb::mousePressEvent(QMouseEvent *event)
{
    m_slider->thumbMousePress(event);
}

void TSliderThumb::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_slider->thumbMousePress(event);
}

void TSliderThumb::mouseMoveEvent(QMouseEvent *event)
{
    m_slider->thumbMouseMove(event);
}

void TSliderThumb::mouseReleaseEvent(QMouseEvent *event)
{
    m_slider->thumbMouseRelease(event);
}

// --- TSlider --------------------------------------------------------------

TSlider::TSlider(QWidget *parent)
    : QWidget(parent)
{
    static const bool resourcesReady = (initControlsResources(), true);
    Q_UNUSED(resourcesReady);
    m_thumb = new TSliderThumb(this);
    for (int i = 0; i < kImageCount; ++i)
        m_images[i] = defaultImage(i);
    setFocusPolicy(Qt::TabFocus);
    resize(sizeHint());
    Layout();
}

TSlider::~TSlider() = default;

QPixmap TSlider::ImageHThumb() const { return QPixmap::fromImage(m_images[kHThumb]); }
QPixmap TSlider::ImageHRuler() const { return QPixmap::fromImage(m_images[kHRuler]); }
QPixmap TSlider::ImageVThumb() const { return QPixmap::fromImage(m_images[kVThumb]); }
QPixmap TSlider::ImageVRuler() const { return QPixmap::fromImage(m_images[kVRuler]); }
void TSlider::setImageHThumb(const QPixmap &image) { setImage(kHThumb, image); }
void TSlider::setImageHRuler(const QPixmap &image) { setImage(kHRuler, image); }
void TSlider::setImageVThumb(const QPixmap &image) { setImage(kVThumb, image); }
void TSlider::setImageVRuler(const QPixmap &image) { setImage(kVRuler, image); }

void TSlider::setImage(int index, const QPixmap &image)
{
    const quint8 bit = quint8(1u << index);
    if (image.isNull()) {
        m_images[index] = defaultImage(index);
        m_userImages &= quint8(~bit);
    } else {
        m_images[index] = image.toImage();
        m_userImages |= bit;
    }
    Layout();
}

void TSlider::setUserImages(quint8 mask)
{
    for (int i = 0; i < kImageCount; ++i) {
        const quint8 bit = quint8(1u << i);
        if ((m_userImages & bit) && !(mask & bit))
            setImage(i, QPixmap());
    }
}

void TSlider::setEdgeSize(int edgeSize)
{
    const QImage &ruler = m_images[horizontal() ? kHRuler : kVRuler];
    const int length = horizontal() ? ruler.width() : ruler.height();
    if (edgeSize == m_edgeSize || 2 * qint64(edgeSize) >= length)
        return;
    m_edgeSize = edgeSize;
    Layout();
}

void TSlider::setNumThumbStates(TNumThumbStates states)
{
    if (states != 1 && states != 2)
        return;
    m_numThumbStates = states;
    // The thumb's length is part of the travel, so the layout follows it.
    Layout();
}

void TSlider::setOrientation(TSliderOrientation orientation)
{
    if (orientation == m_orientation)
        return;
    m_orientation = orientation;
    Layout();
}

void TSlider::setOptions(TSliderOptions options)
{
    if (options == m_options)
        return;
    m_options = options;
    update();
}

void TSlider::setIncrement(int increment)
{
    if (increment <= 0 || increment == m_increment)
        return;
    m_increment = increment;
    setValue(m_value);
    update();
}

void TSlider::setMinValue(int minValue)
{
    if (minValue == m_minValue || qint64(minValue) > qint64(m_maxValue) - m_increment)
        return;
    m_minValue = minValue;
    if (m_options & soShowPoints)
        update();
}

void TSlider::setMaxValue(int maxValue)
{
    if (maxValue == m_maxValue || qint64(maxValue) < qint64(m_minValue) + m_increment)
        return;
    m_maxValue = maxValue;
    if (m_options & soShowPoints)
        update();
}

void TSlider::setValue(int value)
{
    setValueClamped(value);
}

void TSlider::setValueClamped(qint64 value)
{
    const int v = int(std::clamp<qint64>(value, m_minValue, m_maxValue));
    const int old = m_value;
    m_value = v;
    MoveThumb(screenPosOf(v), false);
    if (v != old)
        emit OnChange(this);
}

void TSlider::stepUp()
{
    setValueClamped(SliderMath::stepUp(m_value, m_increment));
}

void TSlider::stepDown()
{
    setValueClamped(SliderMath::stepDown(m_value, m_increment));
}

int TSlider::thumbLength() const
{
    return horizontal() ? m_thumb->width() : m_thumb->height();
}

int TSlider::screenPosOf(qint64 value) const
{
    const int p = valueToPos(value, m_minValue, m_maxValue, m_travel);
    // Vertical sliders have their minimum at the bottom.
    return horizontal() ? p : height() - p - m_thumb->height();
}

int TSlider::valueAtScreenPos(int pos) const
{
    const int q = horizontal() ? pos : height() - pos - m_thumb->height();
    return posToValue(q, m_minValue, m_maxValue, m_travel, m_increment, m_options & soSmooth);
}

void TSlider::MoveThumb(int pos, bool tracking)
{
    pos = std::clamp(pos, kMargin, m_travel + kMargin);
    if (!(m_options & soSmooth))
        pos = screenPosOf(valueAtScreenPos(pos));
    const QPoint from = m_thumb->pos();
    const QPoint to = horizontal() ? QPoint(pos, m_thumbCross) : QPoint(m_thumbCross, pos);
    // Most status updates leave the thumb on its pixel: nothing to do then.
    if (to != from) {
        m_thumb->move(to);
        // Moved by shifting its pixels, an opaque thumb keeps the face it had.
        if (m_thumb->opaque() && !sameFaceBeneath(from, to))
            m_thumb->update();
    }
    if (tracking) {
        // A drag stores the value directly: it lies on the ruler already.
        const int v = valueAtScreenPos(pos);
        if (v != m_value) {
            m_value = v;
            emit OnChange(this);
        }
    }
}

void TSlider::composeRuler(const QImage &image, bool horizontalRuler, int rulerLen)
{
    const QImage src = image.convertToFormat(QImage::Format_ARGB32);
    m_rulerSize = horizontalRuler ? QSize(rulerLen, src.height()) : QSize(src.width(), rulerLen);
    if (m_rulerSize.isEmpty()) {
        m_ruler = QPixmap();
        m_rulerLines.clear();
        return;
    }
    QImage out(m_rulerSize, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    {
        QPainter painter(&out);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        const int imageLen = horizontalRuler ? src.width() : src.height();
        for (const RulerPiece &piece : rulerPieces(imageLen, m_edgeSize, rulerLen)) {
            if (horizontalRuler)
                painter.drawImage(QPoint(piece.dst, 0), src, QRect(piece.src, 0, piece.len, src.height()));
            else
                painter.drawImage(QPoint(0, piece.dst), src, QRect(0, piece.src, src.width(), piece.len));
        }
    }
    const QImage keyed = keyedOut(out).convertToFormat(QImage::Format_ARGB32);
    m_ruler = QPixmap::fromImage(keyed);
    // Number the lines across the ruler by their pixels: equal lines, equal numbers.
    const int lines = horizontalRuler ? keyed.width() : keyed.height();
    const int across = horizontalRuler ? keyed.height() : keyed.width();
    QHash<QByteArray, int> numbers;
    m_rulerLines.assign(size_t(lines), 0);
    QByteArray line(across * int(sizeof(QRgb)), Qt::Uninitialized);
    auto *pixels = reinterpret_cast<QRgb *>(line.data());
    for (int i = 0; i < lines; ++i) {
        for (int j = 0; j < across; ++j)
            pixels[j] = horizontalRuler ? keyed.pixel(i, j) : keyed.pixel(j, i);
        auto known = numbers.constFind(line);
        if (known == numbers.cend())
            known = numbers.insert(line, int(numbers.size()));
        m_rulerLines[size_t(i)] = *known;
    }
}

bool TSlider::sameFaceBeneath(QPoint from, QPoint to) const
{
    // A focus rectangle or ticks may lie beneath the thumb; the background is even.
    if (((m_options & soShowFocus) && hasFocus()) || (m_options & soShowPoints))
        return false;
    const bool h = horizontal();
    const int origin = h ? m_rulerOrigin.x() : m_rulerOrigin.y();
    const int a = (h ? from.x() : from.y()) - origin;
    const int b = (h ? to.x() : to.y()) - origin;
    const int len = thumbLength();
    const int count = int(m_rulerLines.size());
    if (std::min(a, b) < 0 || std::max(a, b) + len > count)
        return false;
    return std::equal(m_rulerLines.begin() + a, m_rulerLines.begin() + a + len, m_rulerLines.begin() + b);
}

void TSlider::followBackground()
{
    const bool opaque = autoFillBackground() && palette().window().isOpaque();
    m_thumb->setOpaque(opaque);
    // Filled here rather than by Qt, the background takes no painter of
    // its own: each repaint, a thumb's step among them, opens one.
    if (opaque == testAttribute(Qt::WA_OpaquePaintEvent))
        return;
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    // Seen through now: painted again, over what lies beneath.
    if (!opaque)
        QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

void TSlider::Layout()
{
    const bool h = horizontal();
    const QImage &thumbImage = m_images[h ? kHThumb : kVThumb];
    const QImage &rulerImage = m_images[h ? kHRuler : kVRuler];
    m_thumb->setPicture(thumbImage, m_numThumbStates);

    const int rulerLen = std::max(0, (h ? width() : height()) - 2 * kMargin);
    composeRuler(rulerImage, h, rulerLen);

    const int thumbCross = h ? m_thumb->height() : m_thumb->width();
    const int rulerCross = h ? rulerImage.height() : rulerImage.width();
    int rulerAt = kMargin;
    m_thumbCross = kMargin;
    if (rulerCross < thumbCross)
        rulerAt = kMargin + (thumbCross - rulerCross) / 2;
    else
        m_thumbCross = kMargin + (rulerCross - thumbCross) / 2;
    m_rulerOrigin = h ? QPoint(kMargin, rulerAt) : QPoint(rulerAt, kMargin);

    const int tickStart = kMargin + std::max(thumbCross, rulerCross) + 1;
    if (h)
        m_tickArea = QRect(QPoint(kMargin, tickStart), QPoint(kMargin + rulerLen - 1, height() - 1));
    else
        m_tickArea = QRect(QPoint(tickStart, kMargin), QPoint(width() - 1, kMargin + rulerLen - 1));

    m_travel = std::max(0, rulerLen - thumbLength());
    setValue(m_value);
    update();
}

void TSlider::resizeEvent(QResizeEvent *)
{
    Layout();
}

void TSlider::paintEvent(QPaintEvent *event)
{
    // Looked at here since Qt announces no change of autoFillBackground:
    // every change of the background repaints the slider.
    followBackground();
    QPainter painter(this);
    if (testAttribute(Qt::WA_OpaquePaintEvent))
        painter.fillRect(event->rect(), palette().window());
    paintFace(painter);
}

void TSlider::paintFace(QPainter &painter)
{
    if (!m_ruler.isNull())
        painter.drawPixmap(m_rulerOrigin, m_ruler);
    if ((m_options & soShowFocus) && hasFocus())
        drawFocusRect(painter, rect().adjusted(2, 2, -2, -2));
    if (m_options & soShowPoints) {
        static const QMetaMethod drawPointsSignal = QMetaMethod::fromSignal(&TSlider::OnDrawPoints);
        if (isSignalConnected(drawPointsSignal))
            emit OnDrawPoints(this, &painter);
        else
            DrawPoints(painter, m_increment, 3, 4);
    }
}

void TSlider::drawFocusRect(QPainter &painter, const QRect &r)
{
    if (r.isEmpty())
        return;
    // Every other pixel of the outline, inverting what lies below, so it shows
    // on any background.
    QPolygon dots;
    auto dot = [&](int x, int y) {
        if ((x + y) % 2 == 0)
            dots << QPoint(x, y);
    };
    for (int x = r.left(); x <= r.right(); ++x) {
        dot(x, r.top());
        if (r.bottom() != r.top())
            dot(x, r.bottom());
    }
    for (int y = r.top() + 1; y < r.bottom(); ++y) {
        dot(r.left(), y);
        if (r.right() != r.left())
            dot(r.right(), y);
    }
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    painter.setPen(Qt::white);
    painter.drawPoints(dots);
    painter.restore();
}

void TSlider::DrawPoints(QPainter &painter, int step, int tickLength, int endTickLength)
{
    const TickPlan plan = tickPlan(m_minValue, m_maxValue, step, m_travel);
    // A rectangle one pixel thick is all outline: the pen's colour.
    const QColor colour = painter.pen().color();
    const int half = thumbLength() / 2;
    for (int v : plan.values) {
        const int at = screenPosOf(v) + half;
        const int len = (v == m_minValue || v == m_maxValue) ? endTickLength : tickLength;
        if (horizontal())
            painter.fillRect(QRect(at, m_tickArea.top(), 1, len), colour);
        else
            painter.fillRect(QRect(m_tickArea.left(), at, len, 1), colour);
    }
}

TSlider::Side TSlider::sideOf(QPoint point) const
{
    const QRect t = m_thumb->geometry();
    if (horizontal()) {
        if (point.x() < t.left())
            return Side::Lower;
        if (point.x() > t.right())
            return Side::Upper;
    } else {
        if (point.y() < t.top())
            return Side::Upper;
        if (point.y() > t.bottom())
            return Side::Lower;
    }
    return Side::None;
}

void TSlider::pagingStep()
{
    if (!m_paging || m_pageSide == Side::None || sideOf(m_pagePointer) != m_pageSide)
        return;
    if (m_pageSide == Side::Upper)
        stepUp();
    else
        stepDown();
    if (!m_pageTimer.isActive())
        m_pageTimer.start(platform::windowTimerInterval(m_pagingRepeatMs), this);
}

void TSlider::mousePressEvent(QMouseEvent *event)
{
    const QPoint pt = event->position().toPoint();
    emit OnMouseDown(this, event->button(), event->modifiers(), pt.x(), pt.y());
    if (event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    m_paging = true;
    m_pagePointer = pt;
    m_pageSide = sideOf(pt);
    pagingStep();
}

void TSlider::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Widgets get the second press of a double click only as this event;
    // it reports the press but does not page.
    const QPoint pt = event->position().toPoint();
    emit OnDblClick(this);
    emit OnMouseDown(this, event->button(), event->modifiers(), pt.x(), pt.y());
}

void TSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (m_paging)
        m_pagePointer = event->position().toPoint();
}

void TSlider::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pageTimer.stop();
        m_paging = false;
    }
    const QPoint pt = event->position().toPoint();
    emit OnMouseUp(this, event->button(), event->modifiers(), pt.x(), pt.y());
}

void TSlider::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_pageTimer.timerId())
        pagingStep();
    else
        QWidget::timerEvent(event);
}

void TSlider::keyPressEvent(QKeyEvent *event)
{
    bool used = false;
    // Keypad arrows carry the keypad flag; that is not a shift key.
    if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        used = true;
        switch (event->key()) {
        case Qt::Key_Home:
            setValue(m_minValue);
            break;
        case Qt::Key_End:
            setValue(m_maxValue);
            break;
        case Qt::Key_Left:
            if (horizontal()) stepDown(); else used = false;
            break;
        case Qt::Key_Right:
            if (horizontal()) stepUp(); else used = false;
            break;
        case Qt::Key_Up:
            if (!horizontal()) stepUp(); else used = false;
            break;
        case Qt::Key_Down:
            if (!horizontal()) stepDown(); else used = false;
            break;
        default:
            used = false;
        }
    }
    // Keys the slider did not use travel on to the parent, as usual in Qt.
    event->setAccepted(used);
    emit OnKeyDown(this, used ? 0 : event->key(), event->modifiers());
}

void TSlider::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    if (m_options & soShowFocus)
        update();
}

void TSlider::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    if (m_options & soShowFocus)
        update();
}

void TSlider::thumbMousePress(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pt = event->position().toPoint();
    m_pressOffset = horizontal() ? pt.x() : pt.y();
    m_tracking = true;
    m_thumb->setPressed(true);
}

void TSlider::thumbMouseMove(QMouseEvent *event)
{
    if (!m_tracking || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint pt = m_thumb->mapToParent(event->position().toPoint());
    MoveThumb((horizontal() ? pt.x() : pt.y()) - m_pressOffset, true);
}

void TSlider::thumbMouseRelease(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_tracking)
        return;
    m_tracking = false;
    m_thumb->setPressed(false);
    emit OnStopTracking(this);
}

void setupMainSlider(TSlider *slider)
{
    slider->resize(410, 25);
    slider->setImageHThumb(QPixmap(QStringLiteral(":/controls/mainslider-thumb.png")));
    slider->setImageHRuler(QPixmap(QStringLiteral(":/controls/mainslider-ruler.png")));
    slider->setImageVThumb(QPixmap(QStringLiteral(":/controls/mainslider-vthumb.png")));
    slider->setImageVRuler(QPixmap(QStringLiteral(":/controls/mainslider-vruler.png")));
    slider->setEdgeSize(1);
    slider->setOptions({});
    slider->setIncrement(10);
    slider->setNumThumbStates(2);
    // Minimum first, then maximum, then minimum again: each is checked
    // against the other, whatever range the slider had.
    slider->setMinValue(0);
    slider->setMaxValue(100);
    slider->setMinValue(0);
    slider->setValue(0);
    slider->setToolTip(QStringLiteral("Track Progress"));
}
