// The player component as the controller's Player: the library's codes as
// the jukebox's types, its errors as PlayerError, its end of a track told
// once as Player::ended, or as Player::failed when its output failed. No
// decoder is bound here.

#include "app/MpegPlayerPort.h"
#include "audio/MPEGPlay.h"

#include <QSignalSpy>
#include <QTest>

class TestPlayerPort : public QObject {
    Q_OBJECT
private slots:
    void codes();
    void errorsBecomePlayerErrors();
    void endOfTrackIsTold();
};

void TestPlayerPort::codes()
{
    // Only the output's failure keeps the track and retries; the rest pass it over.
    for (int code : {0, 1, 2, 3, 4, 254})
        QVERIFY(playerErrorKindFromCode(static_cast<uint8_t>(code)) != PlayerErrorKind::Output);
    QCOMPARE(playerErrorKindFromCode(5), PlayerErrorKind::Output);
    QCOMPARE(playerErrorKindFromCode(3), PlayerErrorKind::Input);
    QCOMPARE(playerModeFromCode(0), PlayerMode::Idle);
    QCOMPARE(playerModeFromCode(1), PlayerMode::Stopped);
    QCOMPARE(playerModeFromCode(3), PlayerMode::Playing);
    QCOMPARE(playerModeFromCode(4), PlayerMode::Paused);
    QCOMPARE(playerModeFromCode(2), PlayerMode::Idle);
}

void TestPlayerPort::errorsBecomePlayerErrors()
{
    TMPEGPlayer component(nullptr);
    MpegPlayerPort port(component);
    try {
        port.start("/nowhere.mp3");
        QFAIL("no error without a decoder");
    } catch (const PlayerError &e) {
        QCOMPARE(e.kind(), PlayerErrorKind::NotLoaded);
        QVERIFY(std::string(e.what()).size() > 0);
    }
}

void TestPlayerPort::endOfTrackIsTold()
{
    TMPEGPlayer component(nullptr);
    MpegPlayerPort port(component);
    QSignalSpy ended(&port, &Player::ended);
    QSignalSpy modes(&port, &Player::modeChanged);
    emit component.OnPlayEnd(&component);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(modes.count(), 1);
    // A track whose output failed ends as a failure of the output.
    QSignalSpy failed(&port, &Player::failed);
    emit component.OnPlayError(&component, 5);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).value<PlayerErrorKind>(), PlayerErrorKind::Output);
    QCOMPARE(failed.at(0).at(1).toString(), QString("Output device failure"));
    QCOMPARE(ended.count(), 1);
    QCOMPARE(modes.count(), 2);
}

QTEST_GUILESS_MAIN(TestPlayerPort)
#include "tst_playerport.moc"
