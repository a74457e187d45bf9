#pragma once
// What the controller needs of a player. TMPEGPlayer is the real one (through
// MpegPlayerPort); tests hand in a scripted stand-in. Failures are thrown as
// TMPEGError, whose code says whether the track or the output failed.

#include <string>

#include "audio/PlayerState.h"

class TMPEGPlayer;

class Player {
public:
    virtual ~Player() = default;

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
    virtual std::string streamName() const = 0;
};

class MpegPlayerPort : public Player {
public:
    explicit MpegPlayerPort(TMPEGPlayer &player) : m_player(player) {}

    PlayerMode mode() override;
    void start(const std::string &path) override;
    void play() override;
    void stop() override;
    void restart() override;
    void setPaused(bool paused) override;
    void seek(int ms) override;
    int position() override;
    int length() override;
    int bitrate() override;
    int frequency() override;
    std::string streamName() const override;

private:
    TMPEGPlayer &m_player;
};
