// The phone remote's window: the QR code of its address (libqrencode), the
// PIN it shows and hides under the guest lock, the count of phones, whether
// a phone can reach it at all, and room for its title.

#include "app/phoneremote.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

class TestPhoneRemote : public QObject {
    Q_OBJECT
private slots:
    void qrCodeOfTheAddress_data();
    void qrCodeOfTheAddress();
    void tooLongForAQrCode();
    void windowShowsPinUnlessLocked();
    void lockPinShowsTheHostPin();
    void windowCountsPhones();
    void windowSaysWhoCanReachIt_data();
    void windowSaysWhoCanReachIt();
    void windowLeavesRoomForItsTitle();
};

void TestPhoneRemote::qrCodeOfTheAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("scale");
    QTest::newRow("ipv4") << "http://192.168.1.20:8400/" << 6;
    QTest::newRow("ipv6") << "http://[fd12:3456:789a::1]:8400/" << 3;
}

void TestPhoneRemote::qrCodeOfTheAddress()
{
    QFETCH(QString, text);
    QFETCH(int, scale);
    const QImage image = qrImage(text, scale);
    QVERIFY(!image.isNull());
    QCOMPARE(image.width(), image.height());
    QCOMPARE(image.width() % scale, 0);
    // A QR code is 21 + 4k modules wide, plus four of quiet zone each side.
    const int modules = image.width() / scale - 8;
    QVERIFY2(modules >= 21 && (modules - 21) % 4 == 0, qPrintable(QString::number(modules)));
    const auto black = [&](int x, int y) { return qGray(image.pixel(x * scale + scale / 2, y * scale + scale / 2)) < 128; };
    for (int i = 0; i < 4; ++i) {
        QVERIFY(!black(i, i));
        QVERIFY(!black(modules + 4 + i, i));
    }
    // The three finder patterns: a black ring, a white ring, a black core.
    for (const QPoint corner : {QPoint(4, 4), QPoint(modules + 4 - 7, 4), QPoint(4, modules + 4 - 7)}) {
        QVERIFY(black(corner.x(), corner.y()));
        QVERIFY(black(corner.x() + 6, corner.y() + 6));
        QVERIFY(!black(corner.x() + 1, corner.y() + 1));
        QVERIFY(black(corner.x() + 3, corner.y() + 3));
    }
}

void TestPhoneRemote::tooLongForAQrCode()
{
    QVERIFY(qrImage(QString(8000, 'x'), 2).isNull());
}

void TestPhoneRemote::windowShowsPinUnlessLocked()
{
    PhoneRemoteWindow window;
    window.showRemote({"http://192.168.1.20:8400/", "http://127.0.0.1:8400/"}, "048213");
    const auto label = [&](const char *name) { return window.findChild<QLabel *>(name); };
    QCOMPARE(label("address")->text(), "http://192.168.1.20:8400/");
    QCOMPARE(label("others")->text(), "Also: http://127.0.0.1:8400/");
    QVERIFY(!label("qr")->pixmap().isNull());
    QCOMPARE(label("pin")->text(), "Host PIN: 048 213");
    window.setLocked(true);
    QVERIFY(!label("pin")->text().contains("048"));
    QVERIFY(!label("pin")->accessibleName().contains("048213"));
    window.setLocked(false);
    QCOMPARE(label("pin")->text(), "Host PIN: 048 213");
}

// A host who started the jukebox from the menu has no standard output: the
// lock's PIN shows the host PIN in the window, until the lock changes or the
// window closes.
void TestPhoneRemote::lockPinShowsTheHostPin()
{
    GuestLock lock;
    qint64 now = 0;
    lock.setClock([&] { return now; });
    QVERIFY(lock.lock("4321"));
    PhoneRemoteWindow window;
    window.showRemote({"http://192.168.1.20:8400/"}, "048213");
    window.setLockCheck([&](const QString &pin) { return lock.check(pin); });
    window.setLocked(true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QLabel *pin = window.findChild<QLabel *>("pin");
    QLabel *answer = window.findChild<QLabel *>("revealAnswer");
    QLineEdit *typed = window.findChild<QLineEdit *>("lockPin");
    QWidget *reveal = window.findChild<QWidget *>("reveal");
    QVERIFY(reveal->isVisible());
    const auto tryPin = [&](const char *digits) {
        QTest::keyClicks(typed, digits);
        window.findChild<QPushButton *>("showPin")->click();
    };

    tryPin("1111");
    QCOMPARE(answer->text(), "Wrong PIN");
    QVERIFY(!pin->text().contains("048"));
    QVERIFY(typed->text().isEmpty());
    // The host PIN's own digits are no lock PIN.
    tryPin("048213");
    QVERIFY(!pin->text().contains("048"));
    tryPin("4321");
    QCOMPARE(pin->text(), "Host PIN: 048 213");
    QVERIFY(!reveal->isVisible());
    QVERIFY(!answer->isVisible());
    // The lock is still on: the window hides it again once closed.
    QVERIFY(lock.locked());
    window.hide();
    QVERIFY(!pin->text().contains("048"));
    window.show();
    QVERIFY(reveal->isVisible());

    // The lock's tries are counted here too: past them, it waits.
    for (const char *wrong : {"1111", "2222", "3333", "5555", "6666"})
        tryPin(wrong);
    tryPin("4321");
    QCOMPARE(answer->text(), "Too many wrong PINs: wait a minute");
    QVERIFY(!pin->text().contains("048"));
    now += GuestLock::kWaitMs;
    tryPin("4321");
    QCOMPARE(pin->text(), "Host PIN: 048 213");
    // A new lock hides it again.
    window.setLocked(true);
    QVERIFY(!pin->text().contains("048"));
}

void TestPhoneRemote::windowCountsPhones()
{
    PhoneRemoteWindow window;
    QLabel *phones = window.findChild<QLabel *>("phones");
    QCOMPARE(phones->text(), "0 phones connected");
    window.setPhones(1);
    QCOMPARE(phones->text(), "1 phone connected");
    window.setPhones(300);
    QCOMPARE(phones->text(), "300 phones connected");
}

void TestPhoneRemote::windowSaysWhoCanReachIt_data()
{
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<bool>("phones");
    QTest::newRow("LAN") << QStringList{"http://192.168.1.20:8400/", "http://127.0.0.1:8400/"} << true;
    QTest::newRow("one LAN address") << QStringList{"http://[fd00::1]:8400/"} << true;
    QTest::newRow("127.0.0.1") << QStringList{"http://127.0.0.1:8400/"} << false;
    QTest::newRow("::1") << QStringList{"http://[::1]:8400/"} << false;
    QTest::newRow("both loopbacks") << QStringList{"http://127.0.0.1:8400/", "http://[::1]:8400/"} << false;
}

void TestPhoneRemote::windowSaysWhoCanReachIt()
{
    QFETCH(QStringList, urls);
    QFETCH(bool, phones);
    PhoneRemoteWindow window;
    window.showRemote(urls, "048213");
    const QString intro = window.findChild<QLabel *>("intro")->text();
    QCOMPARE(intro.contains("On a phone on the same network, open:"), phones);
    QCOMPARE(intro.contains("this computer only"), !phones);
}

void TestPhoneRemote::windowLeavesRoomForItsTitle()
{
    // The shortest address there is, and the window made as narrow as it
    // goes, as a user or a window manager may.
    PhoneRemoteWindow window;
    window.showRemote({"http://[::1]:1/"}, "048213");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(1, window.height());
    // A title bar's font may be bold and half again as large; beside the
    // title go an icon and three buttons, each about as wide as it is high.
    QFont bar = window.font();
    bar.setBold(true);
    bar.setPointSizeF(bar.pointSizeF() * 1.5);
    const QFontMetrics metrics(bar);
    QCOMPARE(window.windowTitle(), "Phone Remote");
    const int needed = metrics.horizontalAdvance(window.windowTitle()) + 4 * metrics.height();
    QVERIFY2(window.width() >= needed, qPrintable(QString("%1 < %2").arg(window.width()).arg(needed)));
}

QTEST_MAIN(TestPhoneRemote)
#include "tst_phoneremote.moc"
