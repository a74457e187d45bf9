#include "audio/MPEGPlay.h"

#include "mpegdll/mpegdll.h"
#include "platform/ErrorGuard.h"
#include "platform/WindowTimer.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>

TMPEGError::TMPEGError(const std::string &message, uint8_t code)
    : std::runtime_error(message), m_code(code)
{
}

namespace {

constexpr const char *kNotLoaded = "MPEG library not loaded";
constexpr const char *kCantLoad = "Can't load MPEG library";
constexpr const char *kNoStream = "Can't play non-specified stream";
constexpr uint8_t kNoStreamCode = 254;
constexpr int kModeError = 2;

struct PriorityNumber {
    TPlayPriority value;
    int number;
};
constexpr PriorityNumber kPriorities[] = {
    {TPlayPriority::Idle, -15},       {TPlayPriority::Lowest, -2},  {TPlayPriority::BelowNormal, -1},
    {TPlayPriority::Normal, 0},       {TPlayPriority::AboveNormal, 1}, {TPlayPriority::Highest, 2},
    {TPlayPriority::TimeCritical, 15},
};

// Handlers of the host's stream events. They run on the library's thread
// and must not let an exception into the library's C code: a throwing
// handler counts as a failed call.
void MPEGDLL_CALL streamOpen(void *user, mpegdll_bool *nonseekable, void **context)
{
    auto *player = static_cast<TMPEGPlayer *>(user);
    bool ns = *nonseekable != 0;
    void *ctx = nullptr;
    if (player->OnOpenStream) {
        try {
            ctx = *context;
            player->OnOpenStream(ns, ctx);
        } catch (...) {
            ctx = nullptr;
        }
    }
    *nonseekable = ns ? 1 : 0;
    *context = ctx;
}

void MPEGDLL_CALL streamClose(void *user, void *context)
{
    auto *player = static_cast<TMPEGPlayer *>(user);
    if (player->OnCloseStream) {
        try {
            player->OnCloseStream(context);
        } catch (...) {
        }
    }
}

void MPEGDLL_CALL streamRestart(void *user, void *context, mpegdll_bool *res)
{
    auto *player = static_cast<TMPEGPlayer *>(user);
    bool ok = false;
    if (player->OnRestartStream) {
        try {
            ok = *res != 0;
            player->OnRestartStream(context, ok);
        } catch (...) {
            ok = false;
        }
    }
    *res = ok ? 1 : 0;
}

void MPEGDLL_CALL streamRead(void *user, void *context, void *buffer, int32_t toRead, int32_t *bytesRead,
                             mpegdll_bool *res)
{
    auto *player = static_cast<TMPEGPlayer *>(user);
    bool ok = false;
    int got = 0;
    if (player->OnReadStream) {
        try {
            ok = *res != 0;
            got = *bytesRead;
            player->OnReadStream(context, buffer, toRead, got, ok);
        } catch (...) {
            ok = false;
        }
    }
    *bytesRead = got;
    *res = ok ? 1 : 0;
}

void MPEGDLL_CALL streamSeek(void *user, void *context, int32_t distance, int32_t moveMethod, int32_t *res)
{
    auto *player = static_cast<TMPEGPlayer *>(user);
    int result = -1;
    if (player->OnSeekStream) {
        try {
            result = *res;
            player->OnSeekStream(context, distance, moveMethod, result);
        } catch (...) {
            result = -1;
        }
    }
    *res = result;
}

void MPEGDLL_CALL streamSize(void *user, void *context, int32_t *res)
{
    auto *player = static_cast<TMPEGPlayer *>(user);
    int result = -1;
    if (player->OnGetStreamSize) {
        try {
            result = *res;
            player->OnGetStreamSize(context, result);
        } catch (...) {
            result = -1;
        }
    }
    *res = result;
}

// On the library's playback thread: the end byte is set. The window thread
// looks at it in a tick of its own.
void MPEGDLL_CALL libraryEnded(void *user)
{
    auto *player = static_cast<TMPEGPlayer *>(user);
    QMetaObject::invokeMethod(player, [player] { guarded([player] { player->TimerTick(); }); }, Qt::QueuedConnection);
}

} // namespace

struct TMPEGPlayer::Entries {
    decltype(&::init) init = nullptr;
    decltype(&::deinit) deinit = nullptr;
    decltype(&::Open) Open = nullptr;
    decltype(&::Play) Play = nullptr;
    decltype(&::Pause) Pause = nullptr;
    decltype(&::Stop) Stop = nullptr;
    decltype(&::Restart) Restart = nullptr;
    decltype(&::Close) Close = nullptr;
    decltype(&::SetPriority) SetPriority = nullptr;
    decltype(&::SetOutputDevice) SetOutputDevice = nullptr;
    decltype(&::Seek) Seek = nullptr;
    decltype(&::GetCurrentPos) GetCurrentPos = nullptr;
    decltype(&::GetLength) GetLength = nullptr;
    decltype(&::GetBitrate) GetBitrate = nullptr;
    decltype(&::GetFrequency) GetFrequency = nullptr;
    decltype(&::GetPlayerMode) GetPlayerMode = nullptr;
    decltype(&::GetLayer) GetLayer = nullptr;
    decltype(&::ResetPlayerMode) ResetPlayerMode = nullptr;
    decltype(&::LastError) LastError = nullptr;
    // optional: without it the timer polls the end byte
    decltype(&::SetEndCallback) SetEndCallback = nullptr;
    // optional: without it the library is taken for version 1.0
    decltype(&::GetInterfaceVersion) GetInterfaceVersion = nullptr;
    // optional: without it every track plays at the level it was made at
    decltype(&::SetGain) SetGain = nullptr;
    // optional, together: without them Play waits for the sound output
    decltype(&::SetAsyncOpen) SetAsyncOpen = nullptr;
    decltype(&::GetEndError) GetEndError = nullptr;
    // optional: without it everything plays through the sound server
    decltype(&::SetStreamOutput) SetStreamOutput = nullptr;

    // Looks up all 19 entries by name; false if any is missing or the
    // library offers another major version of the interface.
    bool bind(platform::LibraryHandle library)
    {
        bool all = true;
        auto get = [&](auto &entry, const char *name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(
                platform::GetProcAddress(library, name));
            all = all && entry != nullptr;
        };
        get(init, "init");
        get(deinit, "deinit");
        get(Open, "Open");
        get(Play, "Play");
        get(Pause, "Pause");
        get(Stop, "Stop");
        get(Restart, "Restart");
        get(Close, "Close");
        get(SetPriority, "SetPriority");
        get(SetOutputDevice, "SetOutputDevice");
        get(Seek, "Seek");
        get(GetCurrentPos, "GetCurrentPos");
        get(GetLength, "GetLength");
        get(GetBitrate, "GetBitrate");
        get(GetFrequency, "GetFrequency");
        get(GetPlayerMode, "GetPlayerMode");
        get(GetLayer, "GetLayer");
        get(ResetPlayerMode, "ResetPlayerMode");
        get(LastError, "LastError");
        SetEndCallback = reinterpret_cast<decltype(SetEndCallback)>(platform::GetProcAddress(library, "SetEndCallback"));
        SetGain = reinterpret_cast<decltype(SetGain)>(platform::GetProcAddress(library, "SetGain"));
        SetAsyncOpen = reinterpret_cast<decltype(SetAsyncOpen)>(platform::GetProcAddress(library, "SetAsyncOpen"));
        GetEndError = reinterpret_cast<decltype(GetEndError)>(platform::GetProcAddress(library, "GetEndError"));
        SetStreamOutput =
            reinterpret_cast<decltype(SetStreamOutput)>(platform::GetProcAddress(library, "SetStreamOutput"));
        if (!SetAsyncOpen || !GetEndError) {
            SetAsyncOpen = nullptr;
            GetEndError = nullptr;
        }
        GetInterfaceVersion = reinterpret_cast<decltype(GetInterfaceVersion)>(
            platform::GetProcAddress(library, "GetInterfaceVersion"));
        // Entries of another major version mean something else.
        if (GetInterfaceVersion && GetInterfaceVersion() / 0x10000 != MPEGDLL_INTERFACE_MAJOR)
            return false;
        return all;
    }
};

TMPEGPlayer::TMPEGPlayer(QObject *parent) : QObject(parent) {}

TMPEGPlayer::~TMPEGPlayer()
{
    // The library's thread writes m_ended; it must be stopped before this
    // object's memory goes, even when the owner forgot to unbind.
    if (IsLoaded()) {
        try {
            UnloadDecoder();
        } catch (const std::exception &) {
            forgetLibrary();
        }
    }
    delete m_entries;
}

std::string TMPEGPlayer::MPEGErrorText(int code)
{
    static const char *const texts[] = {
        kNotLoaded,           "Internal decoder error",       "Incorrect mode",
        "Input stream error", "Input stream is non-seekable", "Output device failure",
    };
    if (code >= 0 && code < static_cast<int>(std::size(texts)))
        return texts[code];
    return "MPEG library error " + std::to_string(code);
}

void TMPEGPlayer::guard() const
{
    if (!m_library)
        throw TMPEGError(kNotLoaded, 0);
}

void TMPEGPlayer::check()
{
    m_lastError = (m_entries && m_entries->LastError) ? m_entries->LastError() : 0;
    if (m_lastError > 0)
        raiseCode(m_lastError);
}

void TMPEGPlayer::modeError() const { throw TMPEGError(MPEGErrorText(kModeError), kModeError); }

void TMPEGPlayer::raiseCode(int code) const
{
    throw TMPEGError(MPEGErrorText(code), static_cast<uint8_t>(code));
}

bool TMPEGPlayer::ended() const
{
    return std::atomic_ref<unsigned char>(const_cast<unsigned char &>(m_ended)).load(std::memory_order_acquire)
        != 0;
}

void TMPEGPlayer::setEnded(bool value)
{
    std::atomic_ref<unsigned char>(m_ended).store(value ? 1 : 0, std::memory_order_release);
}

void TMPEGPlayer::forgetLibrary()
{
    if (m_library)
        platform::FreeLibrary(m_library);
    m_library = nullptr;
    delete m_entries;
    m_entries = nullptr;
    m_endPushed = false;
}

void TMPEGPlayer::LoadDecoder()
{
    platform::LibraryHandle library = nullptr;
    if (m_pathToDLL.empty()) {
        // dlopen never looks beside the program by itself, and the working
        // directory follows the music: try the program's folder first.
        if (QCoreApplication::instance()) {
            const std::string own = QCoreApplication::applicationDirPath().toStdString() + "/";
            library = platform::LoadLibrary(own + kLibraryName);
            // Installed, it has a folder of its own. The run path names it too, but a
            // sanitizer's dlopen searches its own run path instead of the program's.
            if (!library)
                library = platform::LoadLibrary(own + JUBILO_PKGLIB_FROM_BIN "/" + kLibraryName);
        }
        if (!library)
            library = platform::LoadLibrary(kLibraryName);
    } else {
        std::string path = m_pathToDLL;
        if (path.back() != '/')
            path += '/';
        library = platform::LoadLibrary(path + kLibraryName);
    }
    if (!library)
        throw TMPEGError(kCantLoad, 0);

    auto *entries = new Entries;
    if (!entries->bind(library)) {
        delete entries;
        platform::FreeLibrary(library);
        throw TMPEGError(kNotLoaded, 0);
    }
    if (!entries->init()) {
        m_lastError = entries->LastError();
        delete entries;
        platform::FreeLibrary(library);
        raiseCode(m_lastError);
    }

    // A second LoadDecoder binds anew; the old handle's reference goes.
    if (m_library)
        platform::FreeLibrary(m_library);
    delete m_entries;
    m_entries = entries;
    m_library = library;

    if (!m_timer) {
        m_timer = new QTimer(this);
        // Nothing may be thrown into Qt's event loop.
        connect(m_timer, &QTimer::timeout, this, [this] { guarded([this] { TimerTick(); }); });
    }
    m_timer->stop();
    // TimerFreq is what was asked for; a window timer runs no faster than its floor.
    m_timerInterval = m_useTimer ? m_timerFreq : 0;
    if (m_timerInterval != 0)
        platform::setWindowTimerInterval(m_timer, m_timerInterval);
    // Without a timer nothing is reported, the end included.
    m_endPushed = m_timerInterval != 0 && m_entries->SetEndCallback;
    if (m_entries->SetEndCallback)
        m_entries->SetEndCallback(m_endPushed ? libraryEnded : nullptr, this);
    applyGain();
    applyStreamOutput();
    m_trackLength = 0;
}

void TMPEGPlayer::SetGain(double gainDb)
{
    m_gainDb = gainDb;
    applyGain();
}

bool TMPEGPlayer::CanSetGain() const { return m_entries && m_entries->SetGain; }

void TMPEGPlayer::applyGain()
{
    if (m_entries && m_entries->SetGain)
        m_entries->SetGain(static_cast<int32_t>(std::lround(std::clamp(m_gainDb, -60.0, 60.0) * 100)));
}

void TMPEGPlayer::SetStreamOutput(const std::string &address, int rate)
{
    m_streamAddress = address;
    m_streamRate = rate;
    applyStreamOutput();
}

bool TMPEGPlayer::CanStream() const { return m_entries && m_entries->SetStreamOutput; }

void TMPEGPlayer::applyStreamOutput()
{
    if (m_entries && m_entries->SetStreamOutput)
        m_entries->SetStreamOutput(m_streamAddress.c_str(), m_streamRate);
}

void TMPEGPlayer::chooseOutputWait()
{
    // Without a handler for it, a failing output is Play's own error, as
    // it always was; the library must then wait for the server.
    if (m_entries->SetAsyncOpen)
        m_entries->SetAsyncOpen(isSignalConnected(QMetaMethod::fromSignal(&TMPEGPlayer::OnPlayError)) ? 1 : 0);
}

void TMPEGPlayer::UnloadDecoder()
{
    guard();
    if (m_opened)
        CloseStream();
    if (m_timer)
        m_timer->stop();
    m_entries->deinit();
    forgetLibrary();
}

void TMPEGPlayer::OpenStream()
{
    guard();
    if (m_opened)
        CloseStream();
    m_opened = false;
    // An end left over from the last track must not skip this one.
    setEnded(false);
    if (m_fromStream) {
        m_entries->Open(nullptr, 1, streamOpen, streamClose, streamRestart, streamRead, streamSeek, streamSize,
                        this);
    } else {
        if (m_streamName.empty())
            throw TMPEGError(kNoStream, kNoStreamCode);
        // The whole name goes to the library: cut short, it would name
        // another file.
        m_entries->Open(m_streamName.c_str(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    check();
    m_opened = true;
    m_playedXTimes = 1;
    m_trackLength = GetLength();
    if (m_autoPlay)
        Play();
}

void TMPEGPlayer::Play()
{
    guard();
    if (m_paused) {
        SetPaused(false);
        return;
    }
    if (m_playing)
        return;
    if (!m_opened)
        OpenStream();
    if (!m_opened)
        return;
    if (m_playedXTimes > 1) {
        Restart();
        return;
    }
    m_entries->SetPriority(m_priorityValue);
    check();
    m_entries->SetOutputDevice(m_deviceCode, m_outFilename.c_str());
    check();
    chooseOutputWait();
    const int32_t failed = m_entries->Play(m_startPos, m_endPos, &m_ended);
    m_lastError = m_entries->LastError();
    if (m_lastError > 0 || failed != 0)
        raiseCode(m_lastError);
    m_playing = true;
    ++m_playedXTimes;
    startTimer();
}

void TMPEGPlayer::SetPaused(bool value)
{
    guard();
    if (!m_playing || ended()) {
        m_paused = false;
        if (value)
            modeError();
        return;
    }
    m_entries->Pause(value ? 0 : 1);
    check();
    m_paused = value;
    // A paused track's position cannot change: the timer rests meanwhile.
    if (value) {
        if (m_timer)
            m_timer->stop();
    } else {
        startTimer();
    }
}

void TMPEGPlayer::Stop()
{
    if (!m_playing || ended())
        modeError();
    guard();
    m_entries->Stop();
    check();
    m_playing = false;
    m_paused = false;
    if (m_timer)
        m_timer->stop();
}

void TMPEGPlayer::Restart()
{
    guard();
    if (!m_opened)
        modeError();
    setEnded(false);
    chooseOutputWait();
    m_entries->Restart();
    check();
    m_playing = true;
    // The library plays again from the start, whatever it did before.
    m_paused = false;
    ++m_playedXTimes;
    startTimer();
}

void TMPEGPlayer::CloseStream()
{
    guard();
    m_opened = false;
    m_paused = false;
    m_playing = false;
    m_playedXTimes = 0;
    m_entries->Close();
    check();
}

void TMPEGPlayer::Seek(int ms)
{
    guard();
    m_entries->Seek(ms);
    check();
}

int TMPEGPlayer::GetFrequency()
{
    guard();
    const int value = m_entries->GetFrequency();
    check();
    return value;
}

int TMPEGPlayer::GetBitrate()
{
    guard();
    const int value = m_entries->GetBitrate();
    check();
    return value;
}

int TMPEGPlayer::GetPlayerMode()
{
    guard();
    const int value = m_entries->GetPlayerMode();
    check();
    return value;
}

int TMPEGPlayer::GetCurrentPos()
{
    guard();
    const int value = m_entries->GetCurrentPos();
    check();
    return value;
}

int TMPEGPlayer::GetLength()
{
    guard();
    const int value = m_entries->GetLength();
    check();
    return value;
}

bool TMPEGPlayer::needsTicks() const
{
    // The library says when a track ends; only position reports need ticks.
    return !m_endPushed || isSignalConnected(QMetaMethod::fromSignal(&TMPEGPlayer::OnPosUpdate));
}

void TMPEGPlayer::startTimer()
{
    if (!m_useTimer || !m_timer || m_timerInterval == 0)
        return;
    if (needsTicks())
        m_timer->start();
    TimerTick();
}

void TMPEGPlayer::connectNotify(const QMetaMethod &signal)
{
    // A position handler connected while playing gets its ticks from now on.
    if (signal == QMetaMethod::fromSignal(&TMPEGPlayer::OnPosUpdate) && m_timer && m_useTimer
        && m_timerInterval != 0 && m_opened && m_playing && !m_paused && !m_timer->isActive())
        m_timer->start();
}

void TMPEGPlayer::TimerTick()
{
    if (!m_opened || !m_playing) {
        if (m_timer)
            m_timer->stop();
        return;
    }
    int pos = GetCurrentPos();
    if (pos > m_trackLength)
        pos = 0;
    if (isSignalConnected(QMetaMethod::fromSignal(&TMPEGPlayer::OnPosUpdate)))
        emit OnPosUpdate(pos, m_trackLength);
    if (m_timer && m_timer->isActive() && !needsTicks())
        m_timer->stop();
    if (ended()) {
        if (m_timer)
            m_timer->stop();
        m_playing = false;
        const int error = m_entries->GetEndError ? m_entries->GetEndError() : 0;
        if (error != 0 && isSignalConnected(QMetaMethod::fromSignal(&TMPEGPlayer::OnPlayError))) {
            setEnded(false);
            emit OnPlayError(this, error);
        } else if (isSignalConnected(QMetaMethod::fromSignal(&TMPEGPlayer::OnPlayEnd))) {
            setEnded(false);
            emit OnPlayEnd(this);
        }
    }
}

TPlayPriority TMPEGPlayer::PlayerPriority() const
{
    for (const auto &p : kPriorities)
        if (p.number == m_priorityValue)
            return p.value;
    return TPlayPriority::Normal;
}

void TMPEGPlayer::setPlayerPriority(TPlayPriority value)
{
    for (const auto &p : kPriorities)
        if (p.value == value)
            m_priorityValue = p.number;
    if (m_library) {
        m_entries->SetPriority(m_priorityValue);
        check();
    }
}

void TMPEGPlayer::setTimerFreq(int value)
{
    m_timerFreq = value;
    if (value == 0)
        m_useTimer = false;
}

void TMPEGPlayer::setStreamName(const std::string &value)
{
    m_streamName = value;
    if (m_opened)
        CloseStream();
}

TOutputDevice TMPEGPlayer::OutputDevice() const
{
    return m_deviceCode != 0 ? TOutputDevice::pcmfile : TOutputDevice::wavemapper;
}

void TMPEGPlayer::setOutputDevice(TOutputDevice value)
{
    m_deviceCode = (value == TOutputDevice::pcmfile && !m_outFilename.empty()) ? MPEGDLL_DEVICE_PCMFILE
                                                                                 : MPEGDLL_DEVICE_DEFAULT;
}
