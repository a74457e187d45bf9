#pragma once
// The master volume, over one TMidiMixer that lives as long as this object.
// The level is cached: refresh() copies it from the mixer's cache, which the
// device's change notifications keep current.
//
// When the device goes away (its sound server stopped or hangs), the mixer is
// closed, the loss is reported once, the level reads 0, and the device is
// opened again after 1 s, 2 s, 4 s, 8 s and then every 10 s until it answers.
// A device that does not answer at start is waited for the same way.

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

#include "audio/cmpMidiMixer.h"

class MasterVolume : public QObject {
    Q_OBJECT
public:
    explicit MasterVolume(QObject *parent = nullptr);
    ~MasterVolume() override;

    // What open() opens; null (the default) is the platform's mixer. The
    // window tests give a simulated one.
    void setDeviceFactory(std::function<std::unique_ptr<mixer::MixerDevice>()> factory);
    // Opens the mixer the factory makes. Failures raise (EMMError or a
    // general exception); the level then stays 0.
    void open();
    // The same over a given device. A mixer opened before is released first.
    void open(std::unique_ptr<mixer::MixerDevice> device);

    void refresh();
    // The cached level from 0 to 1; 0 while there is no master volume control.
    double fraction() const;
    // false, and nothing sent, for a percent outside 0..100 or without a device.
    bool setPercent(int percent);

    // The mixer, or null before open().
    TMidiMixer *mixer() const { return m_mixer.get(); }
    int volumeMax() const { return m_volumeMax; }
    int attenuation() const { return m_attenuation; }
    // The delay before the next attempt to reopen a lost device, 0 when none is due.
    int reopenDelayMs() const { return m_reopen.isActive() ? m_reopen.interval() : 0; }
    // Makes the pending attempt now (what the back-off timer does when it fires).
    void reopenNow();

    // The reopen delays in ms: 1000, 2000, 4000, 8000, then 10000 for good.
    static int backoffDelayMs(int attempt);

signals:
    // The level may have changed: setPercent() wrote it, the device reported
    // a new master volume (another program set it), or the device was lost
    // or opened again. The cache is not refreshed for it.
    void levelChanged();

private:
    void scheduleReopen();
    void deviceLost();

    std::unique_ptr<TMidiMixer> m_mixer;
    std::function<std::unique_ptr<mixer::MixerDevice>()> m_factory;
    QTimer m_reopen;
    int m_reopenAttempt = 0;
    int32_t m_volumeMax = 0;
    int32_t m_attenuation = 0;
};
