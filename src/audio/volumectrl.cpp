#include "audio/volumectrl.h"

#include "platform/ErrorGuard.h"
#include "platform/WindowTimer.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The level arithmetic relies on the x87 80-bit format (64-bit significand).
static_assert(std::numeric_limits<long double>::digits == 64, "long double must be 80-bit extended");

MasterVolume::MasterVolume(QObject *parent)
    : QObject(parent)
{
    m_reopen.setSingleShot(true);
    connect(&m_reopen, &QTimer::timeout, this, &MasterVolume::reopenNow);
}

MasterVolume::~MasterVolume() = default;

void MasterVolume::setDeviceFactory(std::function<std::unique_ptr<mixer::MixerDevice>()> factory)
{
    m_factory = std::move(factory);
}

void MasterVolume::open() { open(m_factory ? m_factory() : nullptr); }

void MasterVolume::open(std::unique_ptr<mixer::MixerDevice> device)
{
    m_mixer.reset();
    m_reopen.stop();
    m_volumeMax = 0;
    m_attenuation = 0;
    m_reopenAttempt = 0;

    m_mixer = std::make_unique<TMidiMixer>(nullptr, std::move(device));
    m_mixer->OnDeviceLost = [this](TMidiMixer *) { deviceLost(); };
    m_mixer->OnControlChange = [this](TMidiMixer *, TMixerControlType control) {
        if (control == mcMasterVolume)
            emit levelChanged();
    };

    try {
        m_mixer->SetMidiDeviceID(-2);
        m_mixer->SetActive(true);
    } catch (const EMMError &e) {
        if (e.code() != mixer::MMSYSERR_NOTENABLED)
            throw;
        // Its server hangs: as when it goes away later, but nothing to name yet.
        scheduleReopen();
        throw std::runtime_error("The mixer does not answer; the volume bar waits for it to come back.");
    }
    if (m_mixer->ControlAvailable(mcMasterVolume))
        refresh();
}

void MasterVolume::scheduleReopen()
{
    platform::startWindowTimer(&m_reopen, backoffDelayMs(m_reopenAttempt));
    ++m_reopenAttempt;
}

void MasterVolume::deviceLost()
{
    m_volumeMax = 0;
    m_attenuation = 0;
    m_reopenAttempt = 0;
    scheduleReopen();
    emit levelChanged();
    errorguard::report("The mixer of " + m_mixer->Capabilities().productName +
                       " stopped answering; the volume bar waits for it to come back.");
}

void MasterVolume::refresh()
{
    if (!m_mixer)
        return;
    const int64_t maximum = m_mixer->ControlMaximum(mcMasterVolume);
    const int64_t sum = int64_t(m_mixer->ControlValue(mcMasterVolume, 0)) + m_mixer->ControlValue(mcMasterVolume, 1);
    m_volumeMax = int32_t(maximum);
    m_attenuation = int32_t(maximum - sum / 2);
}

double MasterVolume::fraction() const
{
    if (m_volumeMax <= 0)
        return 0;
    return double(m_volumeMax - int64_t(m_attenuation)) / m_volumeMax;
}

bool MasterVolume::setPercent(int percent)
{
    if (percent > 100 || percent < 0)
        return false;
    // No device (none at start, or gone until the back-off finds it again):
    // nothing to set, and no message on every click.
    if (!m_mixer || !m_mixer->Active())
        return false;
    const long double factor = static_cast<long double>(percent) * 0.01L;
    const long double exact = static_cast<long double>(m_mixer->ControlMaximum(mcMasterVolume)) * factor;
    const auto level = static_cast<uint32_t>(std::nearbyintl(exact)); // the default mode rounds ties to even
    m_mixer->SetControlValue(mcMasterVolume, 0, level);
    m_mixer->SetControlValue(mcMasterVolume, 1, level);
    // The device does not report our own writes back.
    emit levelChanged();
    return true;
}

void MasterVolume::reopenNow()
{
    if (!m_mixer)
        return;
    m_reopen.stop();
    try {
        m_mixer->SetActive(true);
    } catch (const std::exception &) {
        // Still gone: reported once already when it went.
        scheduleReopen();
        return;
    }
    m_reopenAttempt = 0;
    refresh();
    emit levelChanged();
}

int MasterVolume::backoffDelayMs(int attempt)
{
    constexpr int kFirst = 1000, kLast = 10000;
    return attempt >= 4 ? kLast : std::min(kLast, kFirst << std::max(attempt, 0));
}
