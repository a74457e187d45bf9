#include "jukebox/LoudnessWorker.h"

#include <algorithm>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

LoudnessWorker::LoudnessWorker(Measure measure, QObject *parent)
    : QObject(parent)
    , m_measure(std::move(measure))
{
}

LoudnessWorker::~LoudnessWorker()
{
    {
        std::lock_guard lk(m_mu);
        m_quit = true;
        m_queue.clear();
    }
    m_cancel.store(true);
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void LoudnessWorker::request(const std::string &path, bool first)
{
    {
        std::lock_guard lk(m_mu);
        if (path == m_current)
            return;
        const auto it = std::find(m_queue.begin(), m_queue.end(), path);
        if (it != m_queue.end()) {
            if (!first)
                return;
            m_queue.erase(it);
        }
        if (first)
            m_queue.push_front(path);
        else
            m_queue.push_back(path);
    }
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    m_cv.notify_all();
}

void LoudnessWorker::promote(const std::string &path)
{
    std::lock_guard lk(m_mu);
    const auto it = std::find(m_queue.begin(), m_queue.end(), path);
    if (it == m_queue.end())
        return;
    m_queue.erase(it);
    m_queue.push_front(path);
}

void LoudnessWorker::dropQueued()
{
    std::lock_guard lk(m_mu);
    m_queue.clear();
}

void LoudnessWorker::run()
{
    // Below the playback thread and the windows: measuring is never urgent
    // enough to make a track stutter. Without the right to lower itself the
    // thread stays at the normal level.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
    std::unique_lock lk(m_mu);
    for (;;) {
        m_cv.wait(lk, [this] { return m_quit || !m_queue.empty(); });
        if (m_quit)
            return;
        m_current = m_queue.front();
        m_queue.pop_front();
        const std::string path = m_current;
        lk.unlock();
        std::optional<double> lufs;
        try {
            lufs = m_measure(path, m_cancel);
        } catch (...) {
            // no memory for the decoder: the track counts as not measurable
        }
        lk.lock();
        m_current.clear();
        if (m_quit)
            return;
        // Told on the worker's thread; dropped if the worker is gone by then.
        QMetaObject::invokeMethod(this, [this, path, lufs] { emit measured(path, lufs); }, Qt::QueuedConnection);
    }
}
