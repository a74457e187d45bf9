// Handlers connected through connectGuarded: a failure reaches the reporter
// and stops at the handler; handlers may take fewer arguments than the signal.

#include "platform/ErrorGuard.h"

#include <QTest>
#include <QTimer>

#include <stdexcept>

class Sender : public QObject {
    Q_OBJECT
signals:
    void two(int a, const QString &b);
};

class Receiver : public QObject {
    Q_OBJECT
public:
    void both(int a, const QString &b) { seen << QString::number(a) + b; }
    void first(int a) { seen << QString::number(a); }
    void none() { throw std::runtime_error("Input stream error"); }
    QStringList seen;
};

class TestErrorGuard : public QObject {
    Q_OBJECT
private slots:
    void handlersTakeLeadingArguments();
    void failuresReachTheReporter();
};

void TestErrorGuard::handlersTakeLeadingArguments()
{
    Sender s;
    Receiver r;
    connectGuarded(&s, &Sender::two, &r, &Receiver::both);
    connectGuarded(&s, &Sender::two, &r, &Receiver::first);
    connectGuarded(&s, &Sender::two, &r, [&r](int a) { r.seen << "lambda " + QString::number(a); });
    emit s.two(7, "x");
    QCOMPARE(r.seen, (QStringList{"7x", "7", "lambda 7"}));
}

void TestErrorGuard::failuresReachTheReporter()
{
    QStringList reported;
    errorguard::reporter() = [&](const std::string &m) { reported << QString::fromStdString(m); };
    Sender s;
    Receiver r;
    connectGuarded(&s, &Sender::two, &r, &Receiver::none);
    connectGuarded(&s, &Sender::two, &r, &Receiver::first); // still runs after the failing one
    emit s.two(1, "y");
    QCOMPARE(reported, QStringList{"Input stream error"});
    QCOMPARE(r.seen, QStringList{"1"});
    // Deleting a receiver ends its connections; the others stay.
    auto *gone = new Receiver;
    connectGuarded(&s, &Sender::two, gone, &Receiver::none);
    delete gone;
    emit s.two(2, "z");
    QCOMPARE(reported.size(), 2);
    QCOMPARE(r.seen, (QStringList{"1", "2"}));
    errorguard::reporter() = nullptr;
}

QTEST_GUILESS_MAIN(TestErrorGuard)
#include "tst_errorguard.moc"
