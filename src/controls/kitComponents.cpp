#include "controls/kitComponents.h"

#include "platform/ErrorGuard.h"
#include "platform/InstanceLock.h"
#include "platform/WindowTimer.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFile>
#include <QLocalSocket>
#include <QMenu>
#include <QMessageBox>
#include <QMetaMethod>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <unistd.h>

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

// ---------------------------------------------------------------- TkitOneInstance

namespace {

constexpr int kReachMs = 3000;       // the running copy may still be starting
constexpr int kRetryMs = 50;
constexpr int kWriteTimeoutMs = 2000;
constexpr int kMaxPeers = 8;         // connections read at once; more wait in the queue
constexpr int kReadDeadlineMs = 2000; // a peer that has not sent its message by then is dropped

QString lockName(const QString &title, const char *role)
{
    QString name = title + ".OneInstance." + role;
    name.replace('/', '_');
    return name;
}

} // namespace

TkitOneInstance::TkitOneInstance(QWidget *owner)
    : QObject(owner)
    , m_owner(owner)
{
}

TkitOneInstance::~TkitOneInstance()
{
    // Peers first: each one's end is counted against the listener.
    qDeleteAll(findChildren<QLocalSocket *>(Qt::FindDirectChildrenOnly));
}

QString TkitOneInstance::Title()
{
    return QCoreApplication::applicationName();
}

QString TkitOneInstance::BuiltInMessage(const QString &title)
{
    return QString("Application \"%1\" is already running.").arg(title);
}

QString TkitOneInstance::ServerName() const
{
    return m_listener ? m_socketPath : QString();
}

void TkitOneInstance::Loaded()
{
    if (CheckPrevInstance())
        PrevInstanceFound();
}

bool TkitOneInstance::CheckPrevInstance()
{
    using instancelock::LockFile;
    QString error;
    const QString dir = instancelock::runtimeDirectory(&error);
    if (dir.isEmpty()) {
        runUnguarded(error);
        return false;
    }
    const QString title = Title();
    m_socketPath = instancelock::socketPath(dir, lockName(title, "Socket"), &m_socketError);

    // Held only for the check, so that copies started together take turns.
    LockFile check(dir + '/' + lockName(title, "CriticalSection"));
    switch (check.tryLock()) {
    case LockFile::Result::Busy:
        return true;
    case LockFile::Result::Failed:
        runUnguarded(check.error());
        return false;
    case LockFile::Result::Acquired:
        break;
    }
    auto instance = std::make_unique<LockFile>(dir + '/' + lockName(title, "Default"));
    switch (instance->tryLock()) {
    case LockFile::Result::Busy:
        return true;
    case LockFile::Result::Failed:
        runUnguarded(instance->error());
        return false;
    case LockFile::Result::Acquired:
        break;
    }
    m_instanceLock = std::move(instance);
    // Listening before the check lock goes means a later copy that finds the
    // instance lock taken also finds someone to talk to.
    listen();
    return false;
}

void TkitOneInstance::runUnguarded(const QString &why)
{
    errorguard::report(("This copy of " + Title() + " runs without its guard against a second copy: " + why).toStdString());
}

void TkitOneInstance::listen()
{
    if (m_socketPath.isEmpty()) {
        qWarning("A later copy cannot reach this one: %s", qPrintable(m_socketError));
        return;
    }
    auto listener = std::make_unique<instancelock::Listener>([this](int fd) { takeConnection(fd); });
    if (!listener->listen(m_socketPath)) {
        qWarning("A later copy cannot reach this one: %s", qPrintable(listener->error()));
        return;
    }
    m_listener = std::move(listener);
}

void TkitOneInstance::takeConnection(int descriptor)
{
    const std::optional<uid_t> uid = instancelock::peerUid(descriptor);
    if (!uid || *uid != getuid()) {
        qWarning("Dropped a connection from user %d", uid ? int(*uid) : -1);
        ::close(descriptor);
        return;
    }
    auto *socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    if (++m_peers >= kMaxPeers)
        m_listener->setAccepting(false);
    connect(socket, &QObject::destroyed, this, &TkitOneInstance::peerGone);

    auto reader = std::make_shared<instancelock::FrameReader>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader] {
        switch (reader->feed(socket->readAll())) {
        case instancelock::FrameReader::State::NeedMore:
            return;
        case instancelock::FrameReader::State::Broken:
            qWarning("Ignored a malformed message from a later copy");
            socket->abort();
            break;
        case instancelock::FrameReader::State::Complete:
            if (reader->isList()) {
                socket->write(QByteArray(1, instancelock::kListAnswer));
                socket->flush();
            }
            socket->disconnectFromServer();
            guarded([this, reader] {
                BringForward();
                QList<QByteArray> arguments = reader->payloads();
                arguments.removeAll(QByteArray());
                emit ArgumentsReceived(arguments);
            });
            break;
        }
        socket->deleteLater();
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kReadDeadlineMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

void TkitOneInstance::peerGone()
{
    if (--m_peers < kMaxPeers && m_listener)
        m_listener->setAccepting(true);
}

void TkitOneInstance::BringForward()
{
    if (!m_owner)
        return;
    QWidget *w = m_owner->window();
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
}

void TkitOneInstance::PrevInstanceFound()
{
    bool terminate = true;
    if (m_showMessage) {
        if (isSignalConnected(QMetaMethod::fromSignal(&TkitOneInstance::OnShowMessage)))
            emit OnShowMessage(this, terminate);
        else
            ShowMessageBox(Title(), m_message.isEmpty() ? BuiltInMessage(Title()) : m_message);
    }
    if (m_activatePrevInstance) {
        QString why;
        if (!ActivateRunningCopy(&why)) {
            runUnguarded("the running copy cannot be reached: " + why);
            return;
        }
    }
    if (terminate) {
        m_terminating = true;
        // Queued: the rest of start-up runs, the event loop then ends at once.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

void TkitOneInstance::ShowMessageBox(const QString &caption, const QString &text)
{
    QMessageBox::warning(nullptr, caption, text);
}

bool TkitOneInstance::ActivateRunningCopy(QString *why)
{
    if (m_socketPath.isEmpty()) {
        *why = m_socketError;
        return false;
    }
    QList<QByteArray> paths;
    for (const QByteArray &argument : m_arguments) {
        const QByteArray path = instancelock::absolutePath(argument);
        // No path is that long, or the working folder is gone: come forward
        // without it.
        if (!path.isEmpty() && path.size() <= qsizetype(instancelock::kMaxPayload) && instancelock::validPayload(path))
            paths << path;
        if (paths.size() == qsizetype(instancelock::kMaxListCount))
            break;
    }
    if (paths.size() > 1) {
        switch (send(instancelock::frameList(paths), true, why)) {
        case Sent::Delivered:
            return true;
        case Sent::Failed:
            return false;
        case Sent::NotUnderstood:
            break; // a running copy of an earlier build: it takes the first path
        }
    }
    return send(instancelock::frame(paths.value(0)), false, why) == Sent::Delivered;
}

TkitOneInstance::Sent TkitOneInstance::send(const QByteArray &message, bool answered, QString *why)
{
    QLocalSocket socket;
    const QDeadlineTimer deadline(kReachMs);
    for (;;) {
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 1))))
            break;
        *why = m_socketPath + ": " + socket.errorString();
        socket.abort();
        if (deadline.hasExpired())
            return Sent::Failed;
        QThread::msleep(kRetryMs);
    }
    // Whoever listens there hears what this copy was started with: it must be us.
    const std::optional<uid_t> uid = instancelock::peerUid(socket.socketDescriptor());
    if (!uid || *uid != getuid()) {
        *why = m_socketPath + QString(": answered by user %1, not by this one").arg(uid ? int(*uid) : -1);
        socket.abort();
        return Sent::Failed;
    }
    socket.write(message);
    bool written = true;
    while (written && socket.bytesToWrite() > 0)
        written = socket.waitForBytesWritten(kWriteTimeoutMs);
    // The running copy hangs up once it has the whole message, after its
    // answer when one is due; one that does not understand the message hangs
    // up at once, maybe before it was all written.
    if (answered) {
        if (!socket.bytesAvailable())
            socket.waitForReadyRead(kWriteTimeoutMs);
        return socket.read(1) == QByteArray(1, instancelock::kListAnswer) ? Sent::Delivered : Sent::NotUnderstood;
    }
    if (!written) {
        *why = m_socketPath + ": " + socket.errorString();
        return Sent::Failed;
    }
    socket.waitForDisconnected(kWriteTimeoutMs);
    return Sent::Delivered;
}
