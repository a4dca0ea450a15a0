#pragma once
// The notify-handler thread as its owner, the runtime's value-event thread,
// drives it: for tests of everything that queues notifications.
#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "Include/qelNotifyHandler.h"

namespace TestSupport {

// Starts and stops a handler the way its owner does.
class NotifyHandlerOwner {
public:
    explicit NotifyHandlerOwner(QelEventNotifyHandler& handler) : m_handler(handler) {}

    bool Start() {
        if (m_handler.IsOpen()) return true;
        m_handler.ResetEvents();
        return m_handler.Create();
    }
    // Close may find the thread already closed by itself after the stop.
    void Stop() {
        m_handler.GetStopEvent().Set();
        m_handler.DiscardQueuedJobs();
        m_handler.Close();
    }

private:
    QelEventNotifyHandler& m_handler;
};

// A job that holds the handler thread until it is released.
class JobBlocker {
public:
    std::function<void()> Job() {
        return [this] {
            m_started.set_value();
            m_release.get_future().wait();
        };
    }
    void WaitStarted() { ASSERT_EQ(m_started.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready); }
    void Release() { m_release.set_value(); }

private:
    std::promise<void> m_started;
    std::promise<void> m_release;
};

// The process's notify handler ("QelEvNtfyHndlr"), running for the life of
// the object.
class RunningNotifyHandler {
public:
    RunningNotifyHandler() { m_started = m_owner.Start(); }
    ~RunningNotifyHandler() { m_owner.Stop(); }
    RunningNotifyHandler(const RunningNotifyHandler&) = delete;
    RunningNotifyHandler& operator=(const RunningNotifyHandler&) = delete;

    bool Started() const { return m_started; }
    QelEventNotifyHandler& Handler() { return m_handler; }
    // Joins the thread: no job runs after the call.
    void Stop() { m_owner.Stop(); }

    // True once every job queued before the call has run; false after `limit`.
    bool Drain(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        if (!m_handler.InsertEventEntry([done] { done->set_value(); })) return false;
        return ran.wait_for(limit) == std::future_status::ready;
    }

private:
    QelEventNotifyHandler m_handler;
    NotifyHandlerOwner m_owner{m_handler};
    bool m_started = false;
};

}  // namespace TestSupport
