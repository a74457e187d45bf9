#include "controls/kitTrayIcon.h"

#include "platform/ErrorGuard.h"
#include "platform/WindowTimer.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEvent>
#include <QMenu>
#include <QMetaMethod>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>

// ---------------------------------------------------------------- TkitCustomTimer

TkitCustomTimer::TkitCustomTimer(QObject *owner)
    : QObject(owner)
{
    connect(&m_timer, &QTimer::timeout, this, [this] { guarded([this] { Timer(); }); });
}

void TkitCustomTimer::setInterval(quint32 interval)
{
    if (interval == m_interval)
        return;
    m_interval = interval;
    UpdateTimer();
}

void TkitCustomTimer::setTimerEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    UpdateTimer();
}

void TkitCustomTimer::Timer()
{
    emit OnTimer(this);
}

void TkitCustomTimer::UpdateTimer()
{
    m_timer.stop();
    if (m_interval != 0 && m_enabled && hasHandler())
        platform::startWindowTimer(&m_timer, int(std::min<quint32>(m_interval, INT_MAX)));
}

void TkitCustomTimer::setHasOwnHandler(bool own)
{
    m_ownHandler = own;
    UpdateTimer();
}

bool TkitCustomTimer::hasHandler() const
{
    return m_ownHandler || isSignalConnected(QMetaMethod::fromSignal(&TkitCustomTimer::OnTimer));
}

void TkitCustomTimer::connectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&TkitCustomTimer::OnTimer))
        UpdateTimer();
}

void TkitCustomTimer::disconnectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&TkitCustomTimer::OnTimer))
        UpdateTimer();
}

// ---------------------------------------------------------------- TkitTrayIcon

namespace {

// Qt talks StatusNotifierItem over D-Bus when a watcher is there.
bool statusNotifierHost()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered("org.kde.StatusNotifierWatcher").value();
}

Qt::KeyboardModifiers shiftState()
{
    return QGuiApplication::queryKeyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
}

bool autoPopup(const QMenu *menu)
{
    const QVariant v = menu->property("AutoPopup");
    return !v.isValid() || v.toBool();
}

} // namespace

TkitTrayIcon::TkitTrayIcon(QWidget *owner)
    : TkitCustomTimer(owner)
    , m_owner(owner)
    , m_tray(new QSystemTrayIcon(this))
    , m_singleClickHost(statusNotifierHost())
{
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        guarded([&] { activated(reason); });
    });
    platform::setWindowTimerInterval(&m_trayWatch, 1000);
    connect(&m_trayWatch, &QTimer::timeout, this, &TkitTrayIcon::watchForTray);
    setHasOwnHandler(true);
    setCycleIcons(false);
    setCycleInterval(200);
    if (m_owner)
        m_owner->installEventFilter(this);
}

TkitTrayIcon::~TkitTrayIcon()
{
    // The owner is half destroyed by now: take the icon away without events
    // and without showing the owner again.
    if (m_visible) {
        m_flags &= ~NIF_ICON;
        m_visible = false;
        try {
            DeleteFromTray();
        } catch (const std::exception &) {
        }
    }
    if (m_owner)
        m_owner->removeEventFilter(this);
}

void TkitTrayIcon::setCycleIcons(bool cycle)
{
    setTimerEnabled(cycle);
}

void TkitTrayIcon::setCycleInterval(quint32 interval)
{
    setInterval(interval);
}

QString plainToolTip(const QString &text)
{
    // Tooltips that look like markup are shown as markup, and wrapped. An
    // invisible break after each "<" keeps a name such as "<b>x" a name on
    // every host, which an escape would not (some show tooltips verbatim).
    QString plain = text;
    plain.replace('<', QStringLiteral("<\u200B"));
    return plain;
}

void TkitTrayIcon::setHint(const QString &hint)
{
    // The notification area of the original platform held 63 characters and a terminator.
    const QString cut = hint.left(kMaxHint);
    if (cut == m_hint)
        return;
    m_hint = cut;
    UpdateTray();
}

void TkitTrayIcon::setIcon(const QIcon &icon)
{
    m_icon = icon;
    UpdateTray();
}

void TkitTrayIcon::setImageList(TImageList *list)
{
    m_imageList = list;
    LoadListImage();
}

void TkitTrayIcon::setImageIndex(int index)
{
    m_imageIndex = index;
    LoadListImage();
}

void TkitTrayIcon::setIconID(int id)
{
    if (id == m_iconId)
        return;
    const bool wasVisible = m_visible;
    setVisible(false);
    m_iconId = id;
    setVisible(wasVisible);
}

void TkitTrayIcon::setShowHint(bool show)
{
    if (show == m_showHint)
        return;
    m_showHint = show;
    UpdateTray();
}

void TkitTrayIcon::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    if (visible)
        ShowIcon();
    else
        HideIcon();
}

void TkitTrayIcon::Loaded()
{
    if (m_minimizeOnStart) {
        // Without a notification area a hidden window could never be reached:
        // it is shown as usual and the icon waits for a tray to appear.
        m_showMainForm = !TrayAvailable();
        Minimize();
    }
    if (m_visible)
        ShowIcon();
}

void TkitTrayIcon::FillNotifyData()
{
    m_data.id = m_iconId;
    m_data.flags = m_flags;
    m_data.icon = m_icon;
    m_data.tip = m_showHint ? m_hint : QString();
}

void TkitTrayIcon::UpdateTray()
{
    FillNotifyData();
    ShellNotifyIcon(NotifyCommand::Modify, m_data);
}

void TkitTrayIcon::InsertToTray()
{
    try {
        FillNotifyData();
        ShellNotifyIcon(NotifyCommand::Add, m_data);
    } catch (const std::exception &) {
        throw EkitTrayIcon(objectName().toStdString() + ".InsertToTray failed");
    }
}

void TkitTrayIcon::DeleteFromTray()
{
    try {
        FillNotifyData();
        ShellNotifyIcon(NotifyCommand::Delete, m_data);
    } catch (const std::exception &) {
        throw EkitTrayIcon(objectName().toStdString() + ".DeleteFromTray failed");
    }
}

void TkitTrayIcon::ShowIcon()
{
    m_flags |= NIF_ICON;
    InsertToTray();
    m_visible = true;
    watchForTray();
    emit OnShow(this);
}

void TkitTrayIcon::HideIcon()
{
    m_flags &= ~NIF_ICON;
    DeleteFromTray();
    m_visible = false;
    m_trayWatch.stop();
    emit OnHide(this);
    if (m_minimizeToTray && m_owner && !m_owner->isVisible())
        ShowApplication();
}

void TkitTrayIcon::ShowApplication()
{
    if (!m_owner)
        return;
    m_owner->setWindowState(m_owner->windowState() & ~Qt::WindowMinimized);
    m_owner->show();
    m_owner->raise();
    m_owner->activateWindow();
}

void TkitTrayIcon::HideApplication()
{
    if (m_owner)
        m_owner->hide();
}

void TkitTrayIcon::Minimize()
{
    if (TrayAvailable())
        HideApplication();
    else if (m_owner && m_owner->isVisible() && !m_owner->isMinimized())
        m_owner->showMinimized(); // to the taskbar: there is no tray to go to
    setVisible(true);
    emit OnMinimize(this);
}

void TkitTrayIcon::Timer()
{
    if (m_imageList)
        setImageIndex(m_imageIndex < m_imageList->Count() - 1 ? m_imageIndex + 1 : 0);
    emit OnCycleIcons(this);
}

void TkitTrayIcon::LoadListImage()
{
    if (!m_imageList)
        return;
    m_icon = m_imageList->GetIcon(m_imageIndex);
    UpdateTray();
}

void TkitTrayIcon::TrayCallback(TrayMessage message)
{
    if (!m_enabled)
        return;
    QPoint p = QCursor::pos();
    const Qt::KeyboardModifiers shift = shiftState();
    switch (message) {
    case TrayMessage::MouseMove:
        p = QCursor::pos();
        MouseMove(shift, p.x(), p.y());
        break;
    case TrayMessage::LButtonDown:
        MouseDown(Qt::LeftButton, shift, p.x(), p.y());
        m_leftDown = true;
        break;
    case TrayMessage::LButtonUp:
        MouseUp(Qt::LeftButton, shift, p.x(), p.y());
        if (m_leftDown)
            Click();
        if (m_popupByLeft)
            PopupAtCursor();
        m_leftDown = false;
        break;
    case TrayMessage::LButtonDblClk:
        DblClick();
        break;
    case TrayMessage::RButtonDown:
        MouseDown(Qt::RightButton, shift, p.x(), p.y());
        break;
    case TrayMessage::RButtonUp:
        MouseUp(Qt::RightButton, shift, p.x(), p.y());
        PopupAtCursor();
        break;
    case TrayMessage::MButtonDown:
        MouseDown(Qt::MiddleButton, shift, p.x(), p.y());
        break;
    case TrayMessage::MButtonUp:
        MouseUp(Qt::MiddleButton, shift, p.x(), p.y());
        break;
    }
}

// Qt reports a press as one activation; the second press of a double click
// comes as DoubleClick instead.
void TkitTrayIcon::activated(int reason)
{
    switch (QSystemTrayIcon::ActivationReason(reason)) {
    case QSystemTrayIcon::Trigger:
        TrayCallback(TrayMessage::LButtonDown);
        TrayCallback(TrayMessage::LButtonUp);
        if (m_singleClickHost)
            TrayCallback(TrayMessage::LButtonDblClk);
        break;
    case QSystemTrayIcon::DoubleClick:
        TrayCallback(TrayMessage::LButtonDblClk);
        break;
    case QSystemTrayIcon::Context:
        TrayCallback(TrayMessage::RButtonDown);
        TrayCallback(TrayMessage::RButtonUp);
        break;
    case QSystemTrayIcon::MiddleClick:
        TrayCallback(TrayMessage::MButtonDown);
        TrayCallback(TrayMessage::MButtonUp);
        break;
    case QSystemTrayIcon::Unknown:
        break;
    }
}

void TkitTrayIcon::MouseMove(Qt::KeyboardModifiers shift, int x, int y)
{
    emit OnMouseMove(this, shift, x, y);
}

void TkitTrayIcon::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    emit OnMouseDown(this, button, shift, x, y);
}

void TkitTrayIcon::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    if (m_owner && m_owner->isVisible())
        m_owner->activateWindow();
    emit OnMouseUp(this, button, shift, x, y);
}

void TkitTrayIcon::Click()
{
    emit OnClick(this);
}

void TkitTrayIcon::DblClick()
{
    emit OnDblClick(this);
    if (m_popupMenu && autoPopup(m_popupMenu) && !m_popupByLeft) {
        if (QAction *item = m_popupMenu->defaultAction()) {
            item->trigger();
            return;
        }
    }
    if (!m_owner)
        return;
    if (m_minimizeToTray && m_owner->isVisible()) {
        if (!mayHide || mayHide())
            HideApplication();
    } else {
        ShowApplication();
    }
}

void TkitTrayIcon::PopupAtCursor()
{
    if (!m_popupMenu || !autoPopup(m_popupMenu))
        return;
    const QPoint p = QCursor::pos();
    QCoreApplication::processEvents();
    if (m_owner && m_owner->isVisible())
        m_owner->activateWindow();
    QPointer<QMenu> menu = m_popupMenu;
    menu->setProperty("PopupComponent", QVariant::fromValue<QObject *>(this));
    menu->exec(p);
    emit OnPopupMenu(this);
}

bool TkitTrayIcon::ShellNotifyIcon(NotifyCommand command, const NotifyData &data)
{
    switch (command) {
    case NotifyCommand::Add:
    case NotifyCommand::Modify:
        if (data.flags & NIF_ICON)
            m_tray->setIcon(data.icon);
        m_tray->setToolTip(plainToolTip(data.tip));
        if (command == NotifyCommand::Add)
            m_tray->show();
        break;
    case NotifyCommand::Delete:
        m_tray->hide();
        break;
    }
    return TrayAvailable();
}

bool TkitTrayIcon::TrayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// While the icon is wanted and no notification area is there, look for one
// every second; once it appears the icon is added to it.
void TkitTrayIcon::watchForTray()
{
    if (!m_visible) {
        m_trayWatch.stop();
        return;
    }
    const bool available = TrayAvailable();
    if (!available) {
        if (!m_trayWatch.isActive())
            m_trayWatch.start();
        return;
    }
    if (m_trayWatch.isActive()) {
        m_trayWatch.stop();
        // A tray that appeared late: add the icon anew.
        guarded([this] {
            DeleteFromTray();
            InsertToTray();
        });
    }
}

bool TkitTrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    // Queued: QWidget::showMinimized() shows the window again after this event.
    if (watched == m_owner && event->type() == QEvent::WindowStateChange && m_minimizeToTray
        && m_owner->isMinimized())
        QMetaObject::invokeMethod(this, [this] {
            if (m_minimizeToTray && m_owner->isMinimized())
                guarded([this] { Minimize(); });
        }, Qt::QueuedConnection);
    return false;
}
