#pragma once
// Measures tracks' loudness one at a time on a thread of its own, at a low
// priority so that playing never waits for it. The thread starts with the
// first request; results come back on the worker's own thread.

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class LoudnessWorker : public QObject {
    Q_OBJECT
public:
    // Integrated loudness in LUFS, none when it cannot be measured; gives up
    // (none) once cancel turns true.
    using Measure = std::function<std::optional<double>(const std::string &path, const std::atomic<bool> &cancel)>;

    explicit LoudnessWorker(Measure measure, QObject *parent = nullptr);
    // Gives up on the measurement under way and ends the thread.
    ~LoudnessWorker() override;
    LoudnessWorker(const LoudnessWorker &) = delete;
    LoudnessWorker &operator=(const LoudnessWorker &) = delete;

    // Queues path, unless it is queued or being measured already; first puts
    // it ahead of the others (the track that is playing).
    void request(const std::string &path, bool first);
    // Puts path ahead of the others when it is still queued; nothing else.
    void promote(const std::string &path);
    // Drops what is still queued; the measurement under way goes on.
    void dropQueued();

signals:
    void measured(const std::string &path, std::optional<double> lufs);

private:
    void run();

    Measure m_measure;
    std::thread m_thread;
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::deque<std::string> m_queue;
    std::string m_current;
    bool m_quit = false;
    std::atomic<bool> m_cancel{false};
};
