#pragma once
// The decoding library's player component as the controller's Player: the
// library's mode and error codes become the jukebox's types, and the
// component's end of a track becomes Player::ended, or Player::failed when
// its output failed.

#include "jukebox/Player.h"

#include <cstdint>

class TMPEGPlayer;

// From TMPEGPlayer::GetPlayerMode(); a value the library never gives counts as idle.
PlayerMode playerModeFromCode(int code);
// From TMPEGError::ErrorCode().
PlayerErrorKind playerErrorKindFromCode(uint8_t code);

class MpegPlayerPort : public Player {
    Q_OBJECT
public:
    explicit MpegPlayerPort(TMPEGPlayer &player);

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
    const std::string &streamName() const override;
    void setGain(double gainDb) override;

private:
    TMPEGPlayer &m_player;
};
