#pragma once
// The look shared by the jukebox's windows: the palette, the fonts and the
// flat coloured panels and labels the stored layouts are made of.

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QRect>
#include <functional>

class QAbstractItemView;

namespace style {

inline const QColor kWindow(0, 0, 83);      // window backgrounds
inline const QColor kFrame(60, 55, 142);    // frames and title bars
inline const QColor kInset(4, 0, 81);       // track text and covering panels
inline const QColor kYellow(Qt::yellow);
inline const QColor kAqua(Qt::cyan);
inline const QColor kTransparent(128, 128, 0);

// The desktop's sans-serif at a pixel size (the stored layouts are in pixels).
QFont font(int pixelSize, bool bold = false);

// Solid background for any widget.
void fill(QWidget *widget, const QColor &color);
void setTextColor(QWidget *widget, const QColor &color);

// A flat panel without bevel, with an optional caption, centred unless told.
QFrame *panel(QWidget *parent, const char *name, const QRect &place, const QColor &color,
              const QString &caption = {}, Qt::Alignment align = Qt::AlignCenter);
// The caption label of a panel made by panel(), or null.
QLabel *caption(QFrame *panel);

// A label at a point, sized to its text once it is on screen.
QLabel *label(QWidget *parent, const char *name, const QPoint &at, const QString &text,
              const QColor &color, int pixelSize, bool bold);

// Runs f whenever widget is resized.
void onResize(QWidget *widget, std::function<void()> f);
// Runs f whenever widget is shown (a window's controls are, with it).
void onShow(QWidget *widget, std::function<void()> f);
// Sizes a label to its text: now when it is on screen, else when it is next
// shown. Measuring text loads the fonts, which a window that stays in the
// notification area never needs.
void fitToText(QLabel *label);

} // namespace style

// Index of the last selected entry of a list box, -1 when none.
int selindex(const QAbstractItemView *list);
