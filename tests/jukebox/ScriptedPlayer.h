#pragma once
// A stand-in for the player: it plays nothing, fails where a test tells it
// to, and records what the controller asked of it.

#include "audio/MPEGPlay.h"
#include "jukebox/Player.h"

#include <map>
#include <string>
#include <vector>

class ScriptedPlayer : public Player {
public:
    // Paths whose start throws the player error with this code.
    std::map<std::string, uint8_t> failing;
    // Every start throws this code when set (a failing output).
    uint8_t failAll = 0;
    std::vector<std::string> started;
    int startCalls = 0;
    PlayerMode current = PlayerMode::Idle;

    // The playing track reaches its end.
    void finish() { current = PlayerMode::Idle; }

    PlayerMode mode() override { return current; }
    void start(const std::string &path) override
    {
        ++startCalls;
        m_name = path;
        const auto it = failing.find(path);
        const uint8_t code = failAll ? failAll : (it == failing.end() ? 0 : it->second);
        if (code) {
            current = PlayerMode::Idle;
            throw TMPEGError(TMPEGPlayer::MPEGErrorText(code), code);
        }
        started.push_back(path);
        current = PlayerMode::Playing;
    }
    void play() override
    {
        if (current == PlayerMode::Paused || current == PlayerMode::Stopped)
            current = PlayerMode::Playing;
    }
    void stop() override { current = PlayerMode::Stopped; }
    void restart() override { current = PlayerMode::Playing; }
    void setPaused(bool paused) override { current = paused ? PlayerMode::Paused : PlayerMode::Playing; }
    void seek(int ms) override { m_position = ms; }
    int position() override { return m_position; }
    int length() override { return 180000; }
    int bitrate() override { return 128000; }
    int frequency() override { return 44100; }
    std::string streamName() const override { return m_name; }

private:
    std::string m_name;
    int m_position = 0;
};
