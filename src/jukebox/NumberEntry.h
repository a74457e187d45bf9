#pragma once
// Choosing by number: three digits typed in any of the jukebox's windows
// name a track, which goes to the play queue each time it is typed, even
// when it waits there already. A number must be complete within the
// timeout, counted from its first digit; a typed number that names no track
// now (a short catalogue) is queued once a load makes it one, and once
// only. The window only shows text().

#include <QObject>
#include <QString>
#include <functional>

class JukeboxController;

class NumberEntry : public QObject {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 2500;

    explicit NumberEntry(JukeboxController &controller, QObject *parent = nullptr);

    // A key typed: true when it was a digit, which this takes.
    bool keyTyped(QChar key);
    // Drops a number not complete in time and queues one that names a track
    // now; the windows' timers call it.
    void tick();
    // The digits typed so far.
    QString text() const { return m_text; }

    // A monotonic clock in milliseconds; tests set their own.
    void setClock(std::function<qint64()> ms) { m_clock = std::move(ms); }

signals:
    void textChanged(const QString &text);
    // What became of a complete number ("Added : 007").
    void notice(const QString &text);

private:
    void setText(const QString &text);
    bool queueIfValid();

    JukeboxController &m_controller;
    std::function<qint64()> m_clock;
    QString m_text;
    qint64 m_firstDigitAt = 0;
};
