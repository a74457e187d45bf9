#include "app/phoneremote.h"

#include "jukebox/JukeboxController.h"
#include "platform/ErrorGuard.h"
#include "remote/QrCode.h"
#include "remote/RemoteServer.h"
#include "remote/WarningThrottle.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

QImage qrImage(const QString &text, int scale)
{
    const remote::QrCode code = remote::qrCode(text);
    if (code.isNull())
        return {};
    constexpr int kQuiet = 4;
    const int modules = code.width + 2 * kQuiet;
    QImage image(modules * scale, modules * scale, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code.width; ++y)
        for (int x = 0; x < code.width; ++x)
            if (code.at(x, y))
                painter.fillRect((x + kQuiet) * scale, (y + kQuiet) * scale, scale, scale, Qt::black);
    return image;
}

// The window

PhoneRemoteWindow::PhoneRemoteWindow()
{
    setObjectName("PhoneRemoteWindow");
    setWindowTitle("Phone Remote");
    auto *layout = new QVBoxLayout(this);
    m_intro = new QLabel;
    m_intro->setObjectName("intro");
    m_intro->setWordWrap(true);
    m_address = new QLabel;
    m_address->setObjectName("address");
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont big = m_address->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    m_address->setFont(big);
    m_qr = new QLabel;
    m_qr->setObjectName("qr");
    m_qr->setAlignment(Qt::AlignCenter);
    m_qr->setAccessibleName("QR code of the address");
    m_others = new QLabel;
    m_others->setObjectName("others");
    m_others->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_others->setWordWrap(true);
    m_pin = new QLabel;
    m_pin->setObjectName("pin");
    m_pin->setFont(big);
    m_pin->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_reveal = new QWidget;
    m_reveal->setObjectName("reveal");
    auto *revealRow = new QHBoxLayout(m_reveal);
    revealRow->setContentsMargins(0, 0, 0, 0);
    auto *lockLabel = new QLabel("Guest lock PIN:");
    m_lockPin = new QLineEdit;
    m_lockPin->setObjectName("lockPin");
    m_lockPin->setEchoMode(QLineEdit::Password);
    m_lockPin->setMaxLength(8);
    lockLabel->setBuddy(m_lockPin);
    m_lockPin->setAccessibleName("Guest lock PIN, to show the host PIN");
    auto *showButton = new QPushButton("Show Host PIN");
    showButton->setObjectName("showPin");
    revealRow->addWidget(lockLabel);
    revealRow->addWidget(m_lockPin, 1);
    revealRow->addWidget(showButton);
    m_revealAnswer = new QLabel;
    m_revealAnswer->setObjectName("revealAnswer");
    m_phones = new QLabel;
    m_phones->setObjectName("phones");
    for (QLabel *label : {m_intro, m_address, m_others, m_pin, m_revealAnswer, m_phones})
        label->setTextFormat(Qt::PlainText);
    m_turnOff = new QPushButton("Turn Off");
    m_turnOff->setObjectName("turnOff");
    auto *close = new QPushButton("Close");
    close->setObjectName("close");
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_turnOff);
    buttons->addWidget(close);
    for (QWidget *w :
         std::initializer_list<QWidget *>{m_intro, m_address, m_qr, m_others, m_pin, m_reveal, m_revealAnswer, m_phones})
        layout->addWidget(w);
    layout->addLayout(buttons);
    connect(m_turnOff, &QPushButton::clicked, this, [this] { guarded([this] { emit turnOffClicked(); }); });
    connect(close, &QPushButton::clicked, this, &QWidget::hide);
    connect(showButton, &QPushButton::clicked, this, &PhoneRemoteWindow::reveal);
    connect(m_lockPin, &QLineEdit::returnPressed, this, &PhoneRemoteWindow::reveal);
    setPhones(0);
    // A narrow window has its title cut in the title bar: leave room for the
    // title in a bold font half again as large as ours, beside an icon, three
    // buttons and their padding, each about as wide as the bar is high.
    QFont title = font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * 1.5);
    const QFontMetrics metrics(title);
    setMinimumWidth(metrics.horizontalAdvance(windowTitle()) + 5 * metrics.height());
}

void PhoneRemoteWindow::showRemote(const QStringList &urls, const QByteArray &pin)
{
    // Listening on loopback only, the remote is for this computer's browser:
    // no phone can reach it.
    const bool hereOnly = !urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QString &url) {
        return QHostAddress(QUrl(url).host()).isLoopback();
    });
    m_intro->setText(hereOnly ? "The remote listens on this computer only, where no phone reaches it. "
                                "In a browser on this computer, open:"
                              : "Guests choose the music from their phones. On a phone on the same network, open:");
    const QString main = urls.value(0);
    m_address->setText(main);
    m_qr->setPixmap(QPixmap::fromImage(qrImage(main, 6)));
    m_others->setText(urls.size() > 1 ? "Also: " + urls.mid(1).join("  ") : QString());
    m_others->setVisible(urls.size() > 1);
    m_pinDigits = pin;
    showPin();
}

void PhoneRemoteWindow::setLocked(bool locked)
{
    m_locked = locked;
    m_revealed = false;
    showPin();
}

void PhoneRemoteWindow::setLockCheck(std::function<GuestLock::Unlock(const QString &)> check)
{
    m_check = std::move(check);
    showPin();
}

void PhoneRemoteWindow::hideEvent(QHideEvent *event)
{
    // Whoever opens the window next may be a guest.
    if (m_revealed) {
        m_revealed = false;
        showPin();
    }
    QWidget::hideEvent(event);
}

void PhoneRemoteWindow::reveal()
{
    const QString typed = m_lockPin->text();
    m_lockPin->clear();
    if (!m_check || !m_locked)
        return;
    switch (m_check(typed)) {
    case GuestLock::Unlock::Unlocked:
        m_revealed = true;
        m_revealAnswer->clear();
        break;
    case GuestLock::Unlock::WrongPin:
        m_revealAnswer->setText("Wrong PIN");
        break;
    case GuestLock::Unlock::Waiting:
        m_revealAnswer->setText("Too many wrong PINs: wait a minute");
        break;
    }
    showPin();
}

void PhoneRemoteWindow::showPin()
{
    m_reveal->setVisible(m_locked && !m_revealed && m_check);
    if (!m_locked || m_revealed)
        m_revealAnswer->clear();
    m_revealAnswer->setVisible(!m_revealAnswer->text().isEmpty());
    if (m_locked && !m_revealed) {
        m_pin->setText("Host PIN: hidden while the guest lock is on");
        m_pin->setAccessibleName(m_pin->text());
        return;
    }
    // Three and three digits read more easily off a screen across the room.
    m_pin->setText("Host PIN: " + QString::fromLatin1(m_pinDigits.left(3) + " " + m_pinDigits.mid(3)));
    m_pin->setAccessibleName("Host PIN " + QString::fromLatin1(m_pinDigits));
}

void PhoneRemoteWindow::setPhones(int count)
{
    m_phones->setText(count == 1 ? QString("1 phone connected") : QString("%1 phones connected").arg(count));
}

// Turning it on and off

PhoneRemote::PhoneRemote(JukeboxController &controller, const remote::Options &options)
    : m_controller(controller)
    , m_options(options)
{
}

PhoneRemote::~PhoneRemote() = default;

namespace {

QList<QHostAddress> upAddresses()
{
    QList<QHostAddress> all;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if (!interface.flags().testFlags(QNetworkInterface::IsUp | QNetworkInterface::IsRunning))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries())
            all.append(entry.ip());
    }
    return all;
}

} // namespace

bool PhoneRemote::start()
{
    if (m_server)
        return true;
    const QList<QHostAddress> addresses =
        m_options.address.isNull() ? remote::lanAddresses(upAddresses()) : QList<QHostAddress>{m_options.address};
    remote::throttleHttpServerWarnings();
    remote::Limits limits;
    limits.guestSongs = m_options.guestSongs;
    auto server = std::make_unique<remote::Server>(m_controller, limits);
    const bool listening = server->listen(addresses, m_options.port);
    if (!server->errorString().isEmpty())
        std::fprintf(stderr, "remote: %s\n", qPrintable(server->errorString()));
    if (!listening) {
        errorguard::report(addresses.isEmpty() ? "The phone remote found no address on the local network"
                                               : "The phone remote cannot listen: " + server->errorString().toStdString());
        return false;
    }
    for (const QUrl &url : server->urls())
        std::printf("remote: %s\n", qPrintable(url.toString()));
    std::printf("remote: host PIN %s\n", server->pin().constData());
    std::fflush(stdout);
    QObject::connect(server.get(), &remote::Server::clientCountChanged, server.get(), [this](int count) {
        if (m_window)
            m_window->setPhones(count);
    });
    m_server = std::move(server);
    if (m_window) {
        m_window->showRemote(QUrl::toStringList(m_server->urls()), m_server->pin());
        m_window->setPhones(0);
    }
    return true;
}

void PhoneRemote::stop()
{
    m_server.reset();
    if (m_window)
        m_window->hide();
}

void PhoneRemote::showWindow()
{
    if (!start())
        return;
    if (!m_window) {
        m_window = std::make_unique<PhoneRemoteWindow>();
        QObject::connect(m_window.get(), &PhoneRemoteWindow::turnOffClicked, m_window.get(), [this] {
            if (m_controller.execute(cmd::RemoteSettings{}, Origin::Window).done())
                stop();
        });
        QObject::connect(&m_controller, &JukeboxController::lockChanged, m_window.get(),
                         &PhoneRemoteWindow::setLocked);
        m_window->setLockCheck([this](const QString &pin) { return m_controller.guestLock().check(pin); });
        m_window->setLocked(m_controller.locked());
        m_window->showRemote(QUrl::toStringList(m_server->urls()), m_server->pin());
        m_window->setPhones(m_server->clientCount());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void PhoneRemote::menuClicked()
{
    if (m_controller.execute(cmd::RemoteSettings{}, Origin::Window).done())
        showWindow();
}
