#pragma once
// A notify handler run as its owner runs it, for benchmarks of stores that
// queue notifications.
#include <future>
#include <memory>

#include "Include/qelNotifyHandler.h"

class RunningNotifyHandler {
public:
    RunningNotifyHandler() {
        m_handler.ResetEvents();
        m_handler.Create();
    }
    ~RunningNotifyHandler() {
        m_handler.GetStopEvent().Set();
        m_handler.DiscardQueuedJobs();
        m_handler.Close();
    }
    RunningNotifyHandler(const RunningNotifyHandler&) = delete;
    RunningNotifyHandler& operator=(const RunningNotifyHandler&) = delete;

    QelEventNotifyHandler& Get() { return m_handler; }
    // Returns once every job queued before has run.
    void Drain() {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        m_handler.InsertEventEntry([done] { done->set_value(); });
        ran.wait();
    }

private:
    QelEventNotifyHandler m_handler;
};
