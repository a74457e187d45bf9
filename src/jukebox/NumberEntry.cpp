#include "jukebox/NumberEntry.h"

#include "jukebox/JukeboxController.h"
#include "jukebox/PlaybackRules.h"

#include <QElapsedTimer>
#include <memory>

NumberEntry::NumberEntry(JukeboxController &controller, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
{
    m_clock = [timer = std::make_shared<QElapsedTimer>()] {
        if (!timer->isValid())
            timer->start();
        return timer->elapsed();
    };
}

bool NumberEntry::keyTyped(QChar key)
{
    tick();
    if (!key.isDigit() || key.unicode() >= 128)
        return false;
    if (m_controller.catalogue().filecount == 0)
        return true;
    if (m_text.isEmpty())
        m_firstDigitAt = m_clock();
    setText(m_text + key);
    queueIfValid();
    return true;
}

void NumberEntry::tick()
{
    if (m_text.isEmpty())
        return;
    if (queueIfValid())
        return;
    if (m_clock() - m_firstDigitAt >= kTimeoutMs)
        setText(QString());
}

bool NumberEntry::queueIfValid()
{
    if (!validNumber(m_text, m_controller.catalogue().filecount))
        return false;
    const QString number = m_text;
    setText(QString());
    // A number typed twice is queued twice; an empty playlist entry's number
    // queues nothing and says nothing.
    if (m_controller.execute(cmd::EnqueueTyped{number.toInt()}, Origin::Keyboard).done())
        emit notice("Added : " + number);
    return true;
}

void NumberEntry::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged(m_text);
}
