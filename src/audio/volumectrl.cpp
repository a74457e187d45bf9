#include "audio/volumectrl.h"

#include "platform/ErrorGuard.h"
#include "platform/WindowTimer.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

// The level arithmetic relies on the x87 80-bit format (64-bit significand).
static_assert(std::numeric_limits<long double>::digits == 64, "long double must be 80-bit extended");

namespace {

TMidiMixer *g_mixer = nullptr;
int32_t g_volumeMax = 0;
int32_t g_volumeAttenuation = 0;

std::function<std::unique_ptr<mixer::MixerDevice>()> g_factory;
QTimer *g_reopenTimer = nullptr;
int g_reopenAttempt = 0;
std::function<void()> g_levelListener;

void levelChanged()
{
    if (g_levelListener)
        g_levelListener();
}

void scheduleReopen()
{
    platform::startWindowTimer(g_reopenTimer, volumectrl::backoffDelayMs(g_reopenAttempt));
    ++g_reopenAttempt;
}

void deviceLost(TMidiMixer *mixer)
{
    g_volumeMax = 0;
    g_volumeAttenuation = 0;
    g_reopenAttempt = 0;
    scheduleReopen();
    levelChanged();
    errorguard::report("The mixer of " + mixer->Capabilities().productName +
                       " stopped answering; the volume bar waits for it to come back.");
}

} // namespace

void InitVolumeControl() { InitVolumeControl(g_factory ? g_factory() : nullptr); }

void InitVolumeControl(std::unique_ptr<mixer::MixerDevice> device)
{
    delete g_mixer;
    delete g_reopenTimer;
    g_volumeMax = 0;
    g_volumeAttenuation = 0;
    g_reopenAttempt = 0;

    g_mixer = new TMidiMixer(nullptr, std::move(device));
    g_reopenTimer = new QTimer;
    g_reopenTimer->setSingleShot(true);
    QObject::connect(g_reopenTimer, &QTimer::timeout, [] { volumectrl::reopenNow(); });
    g_mixer->OnDeviceLost = deviceLost;
    g_mixer->OnControlChange = [](TMidiMixer *, TMixerControlType control) {
        if (control == mcMasterVolume)
            levelChanged();
    };

    try {
        g_mixer->SetMidiDeviceID(-2);
        g_mixer->SetActive(true);
    } catch (const EMMError &e) {
        if (e.code() != mixer::MMSYSERR_NOTENABLED)
            throw;
        // Its server hangs: as when it goes away later, but nothing to name yet.
        scheduleReopen();
        throw std::runtime_error("The mixer does not answer; the volume bar waits for it to come back.");
    }
    if (g_mixer->ControlAvailable(mcMasterVolume))
        RefreshVolume();
}

void RefreshVolume()
{
    if (!g_mixer)
        return;
    const int64_t maximum = g_mixer->ControlMaximum(mcMasterVolume);
    const int64_t sum = int64_t(g_mixer->ControlValue(mcMasterVolume, 0)) + g_mixer->ControlValue(mcMasterVolume, 1);
    g_volumeMax = int32_t(maximum);
    g_volumeAttenuation = int32_t(maximum - sum / 2);
}

double GetVolumeFraction()
{
    if (g_volumeMax <= 0)
        return 0;
    return double(g_volumeMax - int64_t(g_volumeAttenuation)) / g_volumeMax;
}

bool SetVolumePercent(int percent)
{
    if (percent > 100 || percent < 0)
        return false;
    // No device (none at start, or gone until the back-off finds it again):
    // nothing to set, and no message on every click.
    if (!g_mixer || !g_mixer->Active())
        return false;
    const long double factor = static_cast<long double>(percent) * 0.01L;
    const long double exact = static_cast<long double>(g_mixer->ControlMaximum(mcMasterVolume)) * factor;
    const auto level = static_cast<uint32_t>(std::nearbyintl(exact)); // the default mode rounds ties to even
    g_mixer->SetControlValue(mcMasterVolume, 0, level);
    g_mixer->SetControlValue(mcMasterVolume, 1, level);
    // The device does not report our own writes back.
    levelChanged();
    return true;
}

namespace volumectrl {

void setLevelListener(std::function<void()> listener) { g_levelListener = std::move(listener); }
void setDeviceFactory(std::function<std::unique_ptr<mixer::MixerDevice>()> factory) { g_factory = std::move(factory); }
TMidiMixer *mixer() { return g_mixer; }
int VolumeMax() { return g_volumeMax; }
int VolumeAttenuation() { return g_volumeAttenuation; }

int reopenDelayMs() { return g_reopenTimer && g_reopenTimer->isActive() ? g_reopenTimer->interval() : 0; }

void reopenNow()
{
    if (!g_mixer || !g_reopenTimer)
        return;
    g_reopenTimer->stop();
    try {
        g_mixer->SetActive(true);
    } catch (const std::exception &) {
        // Still gone: reported once already when it went.
        scheduleReopen();
        return;
    }
    g_reopenAttempt = 0;
    RefreshVolume();
    levelChanged();
}

int backoffDelayMs(int attempt)
{
    constexpr int kFirst = 1000, kLast = 10000;
    return attempt >= 4 ? kLast : std::min(kLast, kFirst << std::max(attempt, 0));
}

} // namespace volumectrl
