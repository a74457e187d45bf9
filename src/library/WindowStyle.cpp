#include "library/WindowStyle.h"

#include <QEvent>
#include <QAbstractItemView>
#include <QItemSelectionModel>

#include <algorithm>
#include <QObject>

namespace style {

QFont font(int pixelSize, bool bold)
{
    QFont f("DejaVu Sans");
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

void fill(QWidget *widget, const QColor &color)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, color);
    p.setColor(QPalette::Base, color);
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::ButtonText, color);
    widget->setPalette(p);
}

QFrame *panel(QWidget *parent, const char *name, const QRect &place, const QColor &color,
              const QString &captionText, Qt::Alignment align)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setGeometry(place);
    fill(frame, color);
    if (!captionText.isNull()) {
        auto *text = new QLabel(captionText, frame);
        text->setObjectName(QString(name) + "Caption");
        // Captions show file names and tags: "<b>" in one is text, not markup.
        text->setTextFormat(Qt::PlainText);
        text->setAlignment(align | Qt::AlignVCenter);
        // Clicks and drags belong to the panel, not to its caption.
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The caption fills its panel at a fixed size, set here rather than
        // by a layout: a label of fixed size asks for no new layout when its
        // text changes, which the time does every second.
        const int margin = align & Qt::AlignLeft ? 2 : 0;
        const auto fit = [frame, text, margin] {
            text->move(margin, 0);
            text->setFixedSize(std::max(0, frame->width() - margin), frame->height());
        };
        fit();
        onResize(frame, fit);
    }
    return frame;
}

QLabel *caption(QFrame *panel)
{
    return panel->findChild<QLabel *>(panel->objectName() + "Caption", Qt::FindDirectChildrenOnly);
}

QLabel *label(QWidget *parent, const char *name, const QPoint &at, const QString &text,
              const QColor &color, int pixelSize, bool bold)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font(pixelSize, bold));
    setTextColor(l, color);
    l->move(at);
    fitToText(l);
    return l;
}

namespace {
class EventWatcher : public QObject {
public:
    EventWatcher(QWidget *w, QEvent::Type type, std::function<void()> f)
        : QObject(w), m_type(type), m_f(std::move(f))
    {
        w->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == m_type)
            m_f();
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_f;
};

// Marks a label that fits itself to its text whenever it is shown.
constexpr const char *kFitsOnShow = "jubiloFitsOnShow";
} // namespace

void onResize(QWidget *widget, std::function<void()> f)
{
    new EventWatcher(widget, QEvent::Resize, std::move(f));
}

void onShow(QWidget *widget, std::function<void()> f)
{
    new EventWatcher(widget, QEvent::Show, std::move(f));
}

void fitToText(QLabel *label)
{
    if (label->isVisible()) {
        label->adjustSize();
        return;
    }
    if (label->property(kFitsOnShow).toBool())
        return;
    label->setProperty(kFitsOnShow, true);
    onShow(label, [label] { label->adjustSize(); });
}

} // namespace style

int selindex(const QAbstractItemView *list)
{
    int last = -1;
    for (const QModelIndex &index : list->selectionModel()->selectedIndexes())
        last = std::max(last, index.row());
    return last;
}
