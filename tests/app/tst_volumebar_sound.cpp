// The volume bar of a whole jukebox in this process, over the platform's
// mixer and a private PulseAudio server of its own, while that server is
// killed or stopped (SIGSTOP) under a playing track: a press never waits for
// the server, and each message comes once however often the bar is pressed.

#include "app/ErrorReporter.h"
#include "app/Jukebox.h"
#include "app/mainjuke.h"
#include "audio/volumectrl.h"
#include "jukebox/JukeboxController.h"

#include "PulseServer.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTest>

#include "TestSession.h"
#include "Widgets.h"

namespace {

const QString kTones = QString(JUBILO_FIXTURES) + "/e2e-tones";
const QString kMixerGone = "The mixer of PulseAudio stopped answering; the volume bar waits for it to come back.";

// The lines of the message box on screen.
QStringList shownMessages()
{
    QMessageBox *box = ErrorReporter::instance()->box();
    return box && box->isVisible() ? box->text().split('\n') : QStringList();
}

bool eachOnce(const QStringList &lines) { return QSet<QString>(lines.begin(), lines.end()).size() == lines.size(); }

} // namespace

class TestVolumeBarSound : public QObject {
    Q_OBJECT

    std::unique_ptr<PulseServer> m_server;
    std::unique_ptr<Jukebox> m_jukebox;
    QByteArray m_shared;

    // Presses the bar at column x; how long the press took.
    qint64 press(int x)
    {
        QElapsedTimer t;
        t.start();
        m_jukebox->main->show();
        QTest::mouseClick(child<QLabel>(*m_jukebox->main, "Image2"), Qt::LeftButton, Qt::NoModifier, QPoint(x, 7));
        return t.elapsed();
    }

private slots:
    void initTestCase()
    {
        JUBILO_REQUIRE_SOUND_SERVER();
        new ErrorReporter;
        m_shared = qgetenv("PULSE_SERVER");
    }
    // A jukebox playing the tones on a server of its own.
    void init()
    {
        m_server = std::make_unique<PulseServer>();
        QVERIFY2(m_server->start(), qPrintable(m_server->log()));
        qputenv("PULSE_SERVER", m_server->address().toUtf8());
        ErrorReporter::instance()->userActed();
        m_jukebox = std::make_unique<Jukebox>();
        QVERIFY(m_jukebox->start({QFile::encodeName(kTones).toStdString()}));
        QTRY_VERIFY(!pulse::pactl({"list", "short", "sink-inputs"}, m_server->address()).trimmed().isEmpty());
        QCOMPARE(m_jukebox->controller->volume().fraction(), 1.0);
    }
    void cleanup()
    {
        m_server->resume();
        m_jukebox.reset();
        m_server.reset();
        if (QMessageBox *box = ErrorReporter::instance()->box())
            box->close();
        qputenv("PULSE_SERVER", m_shared);
    }

    void serverGoneManyPressesOneMessage()
    {
        m_server->kill();
        QTRY_VERIFY_WITH_TIMEOUT(shownMessages().contains(kMixerGone), 10000);
        // Presses between the player's retries (after 1, 2, 4 s ...).
        for (int i = 0; i < 6; ++i) {
            press(30 + 10 * i);
            QTest::qWait(1500);
        }
        QVERIFY2(eachOnce(shownMessages()), qPrintable(shownMessages().join(" | ")));
        QCOMPARE(m_jukebox->controller->volume().fraction(), 0.0);
    }

    void stalledServerPressesAnswer()
    {
        m_server->stop();
        // The first press is taken at once; the server keeps the level, and
        // after the mixer's stall time it counts as gone.
        const qint64 first = press(67);
        QVERIFY2(first < 1000, qPrintable(QString("%1 ms").arg(first)));
        QCOMPARE(m_jukebox->controller->volume().fraction(), 32768 / 65536.0);
        QTRY_VERIFY_WITH_TIMEOUT(shownMessages().contains(kMixerGone), 10000);
        QCOMPARE(m_jukebox->controller->volume().fraction(), 0.0);
        for (int i = 0; i < 4; ++i) {
            const qint64 took = press(20 + 20 * i);
            QVERIFY2(took < 1000, qPrintable(QString("press %1: %2 ms").arg(i).arg(took)));
            QTest::qWait(700);
        }
        QVERIFY2(eachOnce(shownMessages()), qPrintable(shownMessages().join(" | ")));

        // Back: the back-off opens the mixer again.
        m_server->resume();
        QTRY_VERIFY_WITH_TIMEOUT(m_jukebox->controller->volume().mixer()->Active(), 15000);
        QVERIFY(m_jukebox->controller->volume().fraction() > 0);
        QVERIFY(eachOnce(shownMessages()));
    }
};

QTEST_MAIN(TestVolumeBarSound)
#include "tst_volumebar_sound.moc"
