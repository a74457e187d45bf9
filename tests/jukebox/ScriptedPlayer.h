#pragma once
// A stand-in for the player: it plays nothing, fails where a test tells it
// to, and records what the controller asked of it.

#include "jukebox/Player.h"

#include <map>
#include <string>
#include <vector>

class ScriptedPlayer : public Player {
public:
    // Paths whose start throws a player error of this kind.
    std::map<std::string, PlayerErrorKind> failing;
    // Every start fails so when set (a failing output).
    bool outputFails = false;
    // The failing output is told after start() has returned, once events
    // are processed, as a player that does not wait for its output tells it.
    bool outputFailsLater = false;
    std::vector<std::string> started;
    int startCalls = 0;
    PlayerMode current = PlayerMode::Idle;

    // The playing track has run out; its end is not told yet.
    void runOut() { current = PlayerMode::Idle; }
    // The playing track reaches its end and says so.
    void finish()
    {
        runOut();
        emit modeChanged(current);
        emit ended();
    }

    PlayerMode mode() override { return current; }
    void start(const std::string &path) override
    {
        ++startCalls;
        m_name = path;
        const auto it = failing.find(path);
        if (outputFails && outputFailsLater) {
            current = PlayerMode::Playing;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    current = PlayerMode::Idle;
                    emit failed(PlayerErrorKind::Output, "Output device failure");
                },
                Qt::QueuedConnection);
            return;
        }
        if (outputFails || it != failing.end()) {
            current = PlayerMode::Idle;
            if (outputFails)
                throw PlayerError("Output device failure", PlayerErrorKind::Output);
            throw PlayerError("Input stream error", it->second);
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
    void restart() override
    {
        ++restarts;
        current = PlayerMode::Playing;
    }
    int restarts = 0;
    void setPaused(bool paused) override { current = paused ? PlayerMode::Paused : PlayerMode::Playing; }
    void seek(int ms) override { m_position = ms; }
    int position() override { return m_position; }
    int length() override { return 180000; }
    int bitrate() override { return 128000; }
    int frequency() override { return 44100; }
    const std::string &streamName() const override { return m_name; }
    // Every gain asked for, with the track the player held then.
    struct GainSet {
        std::string path;
        double gainDb;
    };
    std::vector<GainSet> gains;
    void setGain(double gainDb) override { gains.push_back({m_name, gainDb}); }

private:
    std::string m_name;
    int m_position = 0;
};
