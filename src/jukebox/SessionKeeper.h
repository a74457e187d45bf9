#pragma once
// Keep Session: while the controller's Keep Session is on, what a restart
// needs is written to the journal at each change, at most once a second
// (and once a second while a track plays, for its position). restore()
// brings a kept session back through the same doors as any other start.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include "jukebox/SessionJournal.h"

class JukeboxController;

class SessionKeeper : public QObject {
    Q_OBJECT
public:
    SessionKeeper(JukeboxController &controller, QString path, QObject *parent = nullptr);

    enum class Restored { NoJournal, Restored, SetAside };
    // Loads the journal's sources, settings, queue and recent tracks, and
    // starts the track that played a little before where it was. A journal
    // that cannot be read whole is renamed aside (".damaged") and said once;
    // files gone meanwhile are passed over and counted in one message.
    Restored restore();
    // What the controller holds now, as the journal keeps it.
    SessionState snapshot() const;
    const QString &path() const { return m_path; }
    int writes() const { return m_writes; }

    // How far before the kept position a restored track starts, so that
    // the guests hear where it was.
    static constexpr int kReplayMs = 2000;
    static constexpr int kIntervalMs = 1000;

signals:
    void failure(const std::string &message);

private:
    void changed();
    void write();

    JukeboxController &m_controller;
    QString m_path;
    QTimer m_timer;
    QElapsedTimer m_sinceWrite;
    int m_writes = 0;
    bool m_restoring = false;
};
