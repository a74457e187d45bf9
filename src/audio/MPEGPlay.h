#pragma once
// TMPEGPlayer: the player component between the windows and the decoding
// library libmpegdll.so, which it binds at run time. It keeps the playback
// state, turns the library's error codes into TMPEGError, reports the
// position on a timer and the end of the track as the library tells it.

#include <QObject>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/DynamicLibrary.h"

class QTimer;

class TMPEGError : public std::runtime_error {
public:
    TMPEGError(const std::string &message, uint8_t code);
    uint8_t ErrorCode() const { return m_code; }

private:
    uint8_t m_code;
};

enum class TPlayPriority { Idle, Lowest, BelowNormal, Normal, AboveNormal, Highest, TimeCritical };
enum class TOutputDevice { wavemapper, pcmfile };

// Stream events; the library calls them on its own thread.
using TOpenStreamEvent = std::function<void(bool &Nonseekable, void *&Context)>;
using TCloseStreamEvent = std::function<void(void *Context)>;
using TRestartStreamEvent = std::function<void(void *Context, bool &res)>;
using TReadStreamEvent = std::function<void(void *Context, void *read_buffer, int nNumberOfBytesToRead,
                                            int &nNumberOfBytesRead, bool &res)>;
using TSeekStreamEvent = std::function<void(void *Context, int numbytes, int MoveMethod, int &res)>;
using TGetStreamSizeEvent = std::function<void(void *Context, int &res)>;

class TMPEGPlayer : public QObject {
    Q_OBJECT

public:
    explicit TMPEGPlayer(QObject *parent);
    ~TMPEGPlayer() override;

    // The library's file name, looked for beside the program and then
    // through the platform's search when PathToDLL is empty.
    static constexpr const char *kLibraryName = "libmpegdll.so";

    void LoadDecoder();
    void UnloadDecoder();
    bool IsLoaded() const { return m_library != nullptr; }
    void OpenStream();
    void CloseStream();
    void Play();
    void Stop();
    void Restart();
    void SetPaused(bool value);
    void Seek(int ms);
    int GetFrequency();
    int GetBitrate();
    int GetPlayerMode();
    int GetCurrentPos();
    int GetLength();
    int TrackLength() const { return m_trackLength; }
    // A gain in dB for what plays from now on, this track and the next ones,
    // kept across LoadDecoder. A library without the gain entry ignores it.
    void SetGain(double gainDb);
    double Gain() const { return m_gainDb; }
    bool CanSetGain() const;
    // What plays from the next track on goes as raw PCM to the server at
    // address (HOST:PORT, a Snapcast tcp source) at `rate` (0: each track's
    // own) in place of the sound server; an empty address goes back to the
    // sound server. Kept across LoadDecoder; a library without the entry
    // ignores it (CanStream).
    void SetStreamOutput(const std::string &address, int rate);
    const std::string &StreamOutput() const { return m_streamAddress; }
    bool CanStream() const;
    int PlayedXTimes() const { return m_playedXTimes; }

    // The timer's handler: position report and end-of-track detection.
    virtual void TimerTick();

    void setSeekable(bool value) { m_seekable = value; }
    void setFromStream(bool value) { m_fromStream = value; }
    TPlayPriority PlayerPriority() const;
    void setPlayerPriority(TPlayPriority value);
    bool UseTimer() const { return m_useTimer; }
    void setUseTimer(bool value) { m_useTimer = value; }
    int TimerFreq() const { return m_timerFreq; }
    void setTimerFreq(int value);
    void setAutoPlay(bool value) { m_autoPlay = value; }
    const std::string &StreamName() const { return m_streamName; }
    void setStreamName(const std::string &value);
    TOutputDevice OutputDevice() const;
    void setOutputDevice(TOutputDevice value);
    void setOutFilename(const std::string &value) { m_outFilename = value; }
    void setPathToDLL(const std::string &value) { m_pathToDLL = value; }
    void setStartPos(int value) { m_startPos = value; }
    void setEndPos(int value) { m_endPos = value; }

    TOpenStreamEvent OnOpenStream;
    TCloseStreamEvent OnCloseStream;
    TRestartStreamEvent OnRestartStream;
    TGetStreamSizeEvent OnGetStreamSize;
    TSeekStreamEvent OnSeekStream;
    TReadStreamEvent OnReadStream;

    // The error texts by code.
    static std::string MPEGErrorText(int code);

protected:
    void connectNotify(const QMetaMethod &signal) override;

signals:
    void OnPlayEnd(TMPEGPlayer *sender);
    // In place of OnPlayEnd, for a track that ended because its output
    // failed (code 5), after Play returned. While this is connected, Play
    // and Restart leave the opening of the sound output to the library's
    // thread when the library can, and do not wait for the sound server.
    void OnPlayError(TMPEGPlayer *sender, int code);
    void OnPosUpdate(int Pos, int Len);

private:
    struct Entries;

    void guard() const;
    void check();
    [[noreturn]] void modeError() const;
    [[noreturn]] void raiseCode(int code) const;
    void startTimer();
    bool needsTicks() const;
    bool ended() const;
    void setEnded(bool value);
    void forgetLibrary();
    void applyGain();
    void applyStreamOutput();
    void chooseOutputWait();

    platform::LibraryHandle m_library = nullptr;
    Entries *m_entries = nullptr;
    QTimer *m_timer = nullptr;
    // the interval the timer took at LoadDecoder, 0 for none
    int m_timerInterval = 0;
    // the library reports the end of a track by itself
    bool m_endPushed = false;

    bool m_opened = false;
    bool m_playing = false;
    bool m_paused = false;
    // Written by the library's playback thread: always accessed atomically.
    unsigned char m_ended = 0;
    int m_deviceCode = 0;
    int m_priorityValue = 0;
    int m_lastError = 0;
    int m_trackLength = 0;
    int m_playedXTimes = 0;
    double m_gainDb = 0;
    std::string m_streamAddress;
    int m_streamRate = 0;

    bool m_seekable = false;
    bool m_fromStream = false;
    bool m_useTimer = false;
    int m_timerFreq = 0;
    bool m_autoPlay = false;
    std::string m_streamName;
    std::string m_outFilename;
    std::string m_pathToDLL;
    int m_startPos = 0;
    int m_endPos = 0;
};
