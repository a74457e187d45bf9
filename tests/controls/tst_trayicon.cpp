// TkitTrayIcon's rules, seen through the calls it makes into the notification
// area (recorded by a fake one) and the events it raises.
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include "controls/kitComponents.h"
#include "platform/ErrorGuard.h"

using Msg = TkitTrayIcon::TrayMessage;
using Cmd = TkitTrayIcon::NotifyCommand;

namespace {

class FakeTray : public TkitTrayIcon {
public:
    struct Call {
        Cmd command;
        NotifyData data;
    };
    explicit FakeTray(QWidget *owner)
        : TkitTrayIcon(owner)
    {
        setObjectName("kitTrayIcon1");
        setSingleClickHost(false);
    }
    bool ShellNotifyIcon(Cmd command, const NotifyData &data) override
    {
        if (failing)
            throw std::runtime_error("no shell");
        calls.append({command, data});
        return true;
    }
    bool TrayAvailable() const override { return available; }
    void tick() { Timer(); }

    QList<Call> calls;
    bool available = true;
    bool failing = false;
};

QIcon solid(QColor c)
{
    QPixmap p(16, 16);
    p.fill(c);
    return QIcon(p);
}

// Every event of the component, in order, as short words.
struct EventLog {
    QStringList events;
    explicit EventLog(TkitTrayIcon *t)
    {
        auto button = [](Qt::MouseButton b) { return b == Qt::LeftButton ? "L" : b == Qt::RightButton ? "R" : "M"; };
        QObject::connect(t, &TkitTrayIcon::OnMouseDown, t, [this, button](auto, Qt::MouseButton b, auto, int, int) { events << QString("down ") + button(b); });
        QObject::connect(t, &TkitTrayIcon::OnMouseUp, t, [this, button](auto, Qt::MouseButton b, auto, int, int) { events << QString("up ") + button(b); });
        QObject::connect(t, &TkitTrayIcon::OnMouseMove, t, [this](auto, auto, int, int) { events << "move"; });
        QObject::connect(t, &TkitTrayIcon::OnClick, t, [this] { events << "click"; });
        QObject::connect(t, &TkitTrayIcon::OnDblClick, t, [this] { events << "dblclick"; });
        QObject::connect(t, &TkitTrayIcon::OnPopupMenu, t, [this] { events << "popup"; });
        QObject::connect(t, &TkitTrayIcon::OnShow, t, [this] { events << "show"; });
        QObject::connect(t, &TkitTrayIcon::OnHide, t, [this] { events << "hide"; });
        QObject::connect(t, &TkitTrayIcon::OnMinimize, t, [this] { events << "minimize"; });
        QObject::connect(t, &TkitTrayIcon::OnCycleIcons, t, [this] { events << "cycle"; });
    }
};

// A menu that closes as soon as it has opened, so that exec() returns.
QMenu *selfClosingMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->addAction("Item");
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { QTimer::singleShot(0, menu, &QMenu::close); });
    return menu;
}

} // namespace

class TestTrayIcon : public QObject {
    Q_OBJECT
private slots:
    void defaults()
    {
        QWidget owner;
        FakeTray t(&owner);
        QCOMPARE(t.CycleIcons(), false);
        QCOMPARE(t.CycleInterval(), 200u);
        QCOMPARE(t.Enabled(), true);
        QCOMPARE(t.Hint(), QString());
        QCOMPARE(t.ImageIndex(), 0);
        QCOMPARE(t.IconID(), 0);
        QCOMPARE(t.MinimizeToTray(), false);
        QCOMPARE(t.MinimizeOnStart(), false);
        QCOMPARE(t.PopupMenu(), nullptr);
        QCOMPARE(t.PopupByLeft(), false);
        QCOMPARE(t.ShowHint(), true);
        QCOMPARE(t.Visible(), false);
        QCOMPARE(t.RunningInterval(), 0);
    }

    void hintIsCut_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("stored");
        QTest::newRow("62") << 62 << 62;
        QTest::newRow("63") << 63 << 63;
        QTest::newRow("64") << 64 << 63;
        QTest::newRow("70") << 70 << 63;
    }
    void hintIsCut()
    {
        QFETCH(int, length);
        QFETCH(int, stored);
        QWidget owner;
        FakeTray t(&owner);
        QString text;
        for (int i = 0; i < length; ++i)
            text += QChar('a' + i % 26);
        t.setHint(text);
        QCOMPARE(t.Hint(), text.left(stored));
        QCOMPARE(t.calls.size(), 1);
        QCOMPARE(t.calls[0].command, Cmd::Modify);
        QCOMPARE(t.calls[0].data.tip, text.left(stored));
        t.setHint(text);
        QCOMPARE(t.calls.size(), 1); // the same text again: no call
    }

    void noHintShowsAnEmptyTip()
    {
        QWidget owner;
        FakeTray t(&owner);
        t.setHint("Playing: 001 Song");
        t.setShowHint(false);
        QCOMPARE(t.calls.last().data.tip, QString());
        t.setVisible(true);
        QCOMPARE(t.calls.last().command, Cmd::Add);
        QCOMPARE(t.calls.last().data.tip, QString());
        const auto count = t.calls.size();
        t.setShowHint(false); // unchanged: no call
        QCOMPARE(t.calls.size(), count);
        t.setShowHint(true);
        QCOMPARE(t.calls.last().data.tip, QString("Playing: 001 Song"));
    }

    void iconFlagOnlyWhileShown()
    {
        QWidget owner;
        FakeTray t(&owner);
        EventLog log(&t);
        t.setIcon(solid(Qt::red));
        QVERIFY(!(t.calls.last().data.flags & TkitTrayIcon::NIF_ICON));
        t.setVisible(true);
        QCOMPARE(t.calls.last().command, Cmd::Add);
        QCOMPARE(t.calls.last().data.flags, quint32(TkitTrayIcon::NIF_MESSAGE | TkitTrayIcon::NIF_TIP | TkitTrayIcon::NIF_ICON));
        t.setVisible(false);
        QCOMPARE(t.calls.last().command, Cmd::Delete);
        QVERIFY(!(t.calls.last().data.flags & TkitTrayIcon::NIF_ICON));
        QCOMPARE(log.events, QStringList({"show", "hide"}));
    }

    void iconIdChange_data()
    {
        QTest::addColumn<bool>("visible");
        QTest::newRow("visible icon") << true;
        QTest::newRow("invisible icon") << false;
    }
    void iconIdChange()
    {
        QFETCH(bool, visible);
        QWidget owner;
        FakeTray t(&owner);
        t.setVisible(visible);
        t.calls.clear();
        t.setIconID(5);
        QCOMPARE(t.IconID(), 5);
        QCOMPARE(t.Visible(), visible);
        if (!visible) {
            QVERIFY(t.calls.isEmpty());
            return;
        }
        QCOMPARE(t.calls.size(), 2);
        QCOMPARE(t.calls[0].command, Cmd::Delete);
        QCOMPARE(t.calls[0].data.id, 0);
        QCOMPARE(t.calls[1].command, Cmd::Add);
        QCOMPARE(t.calls[1].data.id, 5);
        t.calls.clear();
        t.setIconID(5);
        QVERIFY(t.calls.isEmpty());
    }

    void animationOrder()
    {
        QWidget owner;
        FakeTray t(&owner);
        EventLog log(&t);
        TImageList list;
        const QList<QIcon> icons{solid(Qt::red), solid(Qt::green), solid(Qt::blue)};
        for (const QIcon &i : icons)
            list.Add(i);
        t.setImageList(&list);
        QCOMPARE(t.Icon().cacheKey(), icons[0].cacheKey());
        QList<int> shown;
        for (int i = 0; i < 5; ++i) {
            t.tick();
            shown << t.ImageIndex();
            QCOMPARE(t.calls.last().data.icon.cacheKey(), icons[t.ImageIndex()].cacheKey());
        }
        QCOMPARE(shown, QList<int>({1, 2, 0, 1, 2}));
        QCOMPARE(log.events, QStringList(5, "cycle"));

        // Without an image list a step only raises the event.
        t.setImageList(nullptr);
        t.calls.clear();
        t.tick();
        QVERIFY(t.calls.isEmpty());
        QCOMPARE(log.events.size(), 6);
    }

    void animationTimer_data()
    {
        QTest::addColumn<quint32>("interval");
        QTest::addColumn<int>("runs");
        QTest::newRow("200 ms") << 200u << 200;
        QTest::newRow("1 ms runs at the 10 ms floor") << 1u << 10;
        QTest::newRow("0 stops") << 0u << 0;
    }
    void animationTimer()
    {
        QFETCH(quint32, interval);
        QFETCH(int, runs);
        QWidget owner;
        FakeTray t(&owner);
        TImageList list;
        list.Add(solid(Qt::red));
        list.Add(solid(Qt::green));
        t.setImageList(&list);
        t.setCycleInterval(interval);
        QCOMPARE(t.RunningInterval(), 0);
        t.setCycleIcons(true);
        QCOMPARE(t.RunningInterval(), runs);
        if (runs) {
            QSignalSpy cycles(&t, &TkitTrayIcon::OnCycleIcons);
            QVERIFY(cycles.wait(2000));
        }
        t.setCycleIcons(false);
        QCOMPARE(t.RunningInterval(), 0);
    }

    void aFailingStepKeepsTheTimer()
    {
        QWidget owner;
        FakeTray t(&owner);
        TImageList list;
        list.Add(solid(Qt::red));
        t.setImageList(&list);
        QStringList reported;
        auto saved = errorguard::reporter();
        errorguard::reporter() = [&](const std::string &m) { reported << QString::fromStdString(m); };
        t.failing = true;
        t.setCycleInterval(10);
        t.setCycleIcons(true);
        QTRY_VERIFY(reported.size() >= 2);
        QVERIFY(t.RunningInterval() > 0);
        errorguard::reporter() = saved;
        t.setCycleIcons(false);
        t.failing = false;
    }

    void mouseRules_data()
    {
        QTest::addColumn<QList<Msg>>("messages");
        QTest::addColumn<bool>("popupByLeft");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("events");
        const QList<Msg> left{Msg::LButtonDown, Msg::LButtonUp};
        const QList<Msg> right{Msg::RButtonDown, Msg::RButtonUp};
        QTest::newRow("left click") << left << false << true << QStringList{"down L", "up L", "click"};
        QTest::newRow("left release without press") << QList<Msg>{Msg::LButtonUp} << false << true << QStringList{"up L"};
        QTest::newRow("left click, menu by left") << left << true << true << QStringList{"down L", "up L", "click", "popup"};
        QTest::newRow("right click opens the menu") << right << false << true << QStringList{"down R", "up R", "popup"};
        QTest::newRow("right click, menu by left") << right << true << true << QStringList{"down R", "up R", "popup"};
        QTest::newRow("middle click") << QList<Msg>{Msg::MButtonDown, Msg::MButtonUp} << false << true << QStringList{"down M", "up M"};
        QTest::newRow("move") << QList<Msg>{Msg::MouseMove} << false << true << QStringList{"move"};
        QTest::newRow("disabled") << (left + right + QList<Msg>{Msg::LButtonDblClk, Msg::MouseMove}) << true << false << QStringList{};
    }
    void mouseRules()
    {
        QFETCH(QList<Msg>, messages);
        QFETCH(bool, popupByLeft);
        QFETCH(bool, enabled);
        QFETCH(QStringList, events);
        QWidget owner;
        FakeTray t(&owner);
        t.setPopupMenu(selfClosingMenu(&owner));
        t.setPopupByLeft(popupByLeft);
        t.setEnabled(enabled);
        EventLog log(&t);
        for (Msg m : messages)
            t.TrayCallback(m);
        QCOMPARE(log.events, events);
        QVERIFY(owner.isHidden()); // a double click while disabled showed nothing
    }

    void noMenuWithoutAutoPopup()
    {
        QWidget owner;
        FakeTray t(&owner);
        QMenu *menu = selfClosingMenu(&owner);
        menu->setProperty("AutoPopup", false);
        t.setPopupMenu(menu);
        EventLog log(&t);
        t.TrayCallback(Msg::RButtonUp);
        QCOMPARE(log.events, QStringList{"up R"});
        delete menu; // the component lets go of a destroyed menu
        QCOMPARE(t.PopupMenu(), nullptr);
        t.TrayCallback(Msg::RButtonUp);
        QCOMPARE(log.events.size(), 2);
    }

    void doubleClickRules_data()
    {
        QTest::addColumn<int>("menu"); // 0 none, 1 without a default item, 2 with one
        QTest::addColumn<bool>("popupByLeft");
        QTest::addColumn<bool>("minimizeToTray");
        QTest::addColumn<bool>("ownerVisible");
        QTest::addColumn<QString>("result"); // "default", "shown", "hidden"
        QTest::newRow("default item runs") << 2 << false << true << true << "default";
        QTest::newRow("default item, menu by left: toggles") << 2 << true << true << true << "hidden";
        QTest::newRow("no default item: toggles") << 1 << false << true << true << "hidden";
        QTest::newRow("no menu, shown: hides") << 0 << false << true << true << "hidden";
        QTest::newRow("no menu, hidden: shows") << 0 << false << true << false << "shown";
        QTest::newRow("not to tray, shown: stays") << 0 << false << false << true << "shown";
        QTest::newRow("not to tray, hidden: shows") << 0 << false << false << false << "shown";
    }
    void doubleClickRules()
    {
        QFETCH(int, menu);
        QFETCH(bool, popupByLeft);
        QFETCH(bool, minimizeToTray);
        QFETCH(bool, ownerVisible);
        QFETCH(QString, result);
        QWidget owner;
        owner.setVisible(ownerVisible);
        FakeTray t(&owner);
        t.setPopupByLeft(popupByLeft);
        t.setMinimizeToTray(minimizeToTray);
        bool ran = false;
        if (menu) {
            auto *m = new QMenu(&owner);
            m->addAction("First");
            QAction *def = m->addAction("Default", [&] { ran = true; });
            if (menu == 2)
                m->setDefaultAction(def);
            t.setPopupMenu(m);
        }
        EventLog log(&t);
        t.TrayCallback(Msg::LButtonDblClk);
        QCOMPARE(log.events.value(0), QString("dblclick"));
        QCOMPARE(ran, result == "default");
        QCOMPARE(owner.isVisible(), result == "default" ? ownerVisible : result == "shown");
    }

    void activationReasons_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("singleClickHost");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("press") << int(QSystemTrayIcon::Trigger) << false << QStringList{"down L", "up L", "click"};
        QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << false << QStringList{"dblclick"};
        QTest::newRow("single-click host") << int(QSystemTrayIcon::Trigger) << true << QStringList{"down L", "up L", "click", "dblclick"};
        QTest::newRow("context") << int(QSystemTrayIcon::Context) << false << QStringList{"down R", "up R"};
        QTest::newRow("middle") << int(QSystemTrayIcon::MiddleClick) << false << QStringList{"down M", "up M"};
    }
    void activationReasons()
    {
        QFETCH(int, reason);
        QFETCH(bool, singleClickHost);
        QFETCH(QStringList, events);
        QWidget owner;
        FakeTray t(&owner);
        t.setSingleClickHost(singleClickHost);
        EventLog log(&t);
        auto *tray = t.findChild<QSystemTrayIcon *>();
        QVERIFY(tray);
        emit tray->activated(QSystemTrayIcon::ActivationReason(reason));
        QCOMPARE(log.events, events);
    }

    void hidingTheIconBringsTheApplicationBack()
    {
        QWidget owner;
        owner.show();
        FakeTray t(&owner);
        t.setMinimizeToTray(true);
        t.Minimize();
        QVERIFY(owner.isHidden());
        QVERIFY(t.Visible());
        t.setVisible(false);
        QVERIFY(owner.isVisible());
    }

    void minimizeGoesToTheTray_data()
    {
        QTest::addColumn<bool>("trayAvailable");
        QTest::newRow("tray") << true;
        QTest::newRow("no tray: taskbar") << false;
    }
    void minimizeGoesToTheTray()
    {
        QFETCH(bool, trayAvailable);
        QWidget owner;
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        FakeTray t(&owner);
        t.available = trayAvailable;
        t.setMinimizeToTray(true);
        EventLog log(&t);
        owner.showMinimized();
        QTRY_COMPARE(log.events, QStringList({"show", "minimize"}));
        QCOMPARE(owner.isVisible(), !trayAvailable);
        QVERIFY(t.Visible());
        // Shown again it is no longer minimised.
        t.ShowApplication();
        QVERIFY(owner.isVisible());
        QVERIFY(!owner.isMinimized());
    }

    void startMinimized_data()
    {
        QTest::addColumn<bool>("trayAvailable");
        QTest::newRow("tray") << true;
        QTest::newRow("no tray: window shown") << false;
    }
    void startMinimized()
    {
        QFETCH(bool, trayAvailable);
        QWidget owner;
        FakeTray t(&owner);
        t.available = trayAvailable;
        t.setMinimizeToTray(true);
        t.setMinimizeOnStart(true);
        t.setIcon(solid(Qt::red));
        EventLog log(&t);
        t.Loaded();
        QCOMPARE(t.ShowMainForm(), !trayAvailable);
        QVERIFY(t.Visible());
        QCOMPARE(t.calls.last().command, Cmd::Add);
        QCOMPARE(log.events, QStringList({"show", "minimize", "show"}));
        if (trayAvailable)
            return;
        // A notification area that appears later gets the icon.
        t.calls.clear();
        t.available = true;
        QTRY_VERIFY_WITH_TIMEOUT(!t.calls.isEmpty(), 5000);
        QCOMPARE(t.calls.last().command, Cmd::Add);
        QVERIFY(t.calls.last().data.flags & TkitTrayIcon::NIF_ICON);
    }

    void failedInsertion()
    {
        QWidget owner;
        FakeTray t(&owner);
        EventLog log(&t);
        t.failing = true;
        try {
            t.setVisible(true);
            QFAIL("no error");
        } catch (const EkitTrayIcon &e) {
            QCOMPARE(QString(e.what()), QString("kitTrayIcon1.InsertToTray failed"));
        }
        QVERIFY(log.events.isEmpty());
        QCOMPARE(t.NotifyIconData().flags & TkitTrayIcon::NIF_ICON, quint32(TkitTrayIcon::NIF_ICON));
    }
};

QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
