#pragma once
// What the controller needs of a player, and what a player tells it. The
// real one is the decoding library's player component, wired in at start-up
// (app/MpegPlayerPort.h); tests hand in a scripted stand-in. Failures are
// thrown as PlayerError, whose kind says whether the track or the output
// failed.

#include <QObject>

#include <stdexcept>
#include <string>

enum class PlayerMode { Idle, Stopped, Playing, Paused };

// What a player error means for the jukebox.
enum class PlayerErrorKind {
    NotLoaded, // no decoder bound
    Decoder,   // the decoder failed inside
    Mode,      // the call does not fit the player's mode
    Input,     // the track cannot be read or decoded
    NonSeekable,
    Output, // the sound output failed
    Other,
};

class PlayerError : public std::runtime_error {
public:
    PlayerError(const std::string &message, PlayerErrorKind kind)
        : std::runtime_error(message)
        , m_kind(kind)
    {
    }
    PlayerErrorKind kind() const { return m_kind; }

private:
    PlayerErrorKind m_kind;
};

class Player : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Player() override = default;

    virtual PlayerMode mode() = 0;
    // Points the player at path, opens it and plays it.
    virtual void start(const std::string &path) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual void restart() = 0;
    virtual void setPaused(bool paused) = 0;
    virtual void seek(int ms) = 0;

    virtual int position() = 0;
    virtual int length() = 0;
    // Bit/s and Hz of the open track.
    virtual int bitrate() = 0;
    virtual int frequency() = 0;
    virtual const std::string &streamName() const = 0;
    // The gain in dB that the playing track and the next ones play at (0:
    // as they were made). Takes effect at once.
    virtual void setGain(double gainDb) = 0;

signals:
    // The playing track reached its end by itself: once per track started.
    void ended();
    // The mode changed without a call of the controller (a track's end).
    void modeChanged(PlayerMode mode);
    // A failure while playing, after start() returned.
    void failed(PlayerErrorKind kind, const QString &message);
};
