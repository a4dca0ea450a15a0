#pragma once
// A scheduler of delayed writes registered with a hub as the runtime's is:
// it keeps each job with its due time on the library's clock, refuses jobs
// when full (or as scripted), and performs the due ones when the test says
// so, as the runtime's scheduler writes: a view stands for its datapoint, a
// datapoint gets SetState(value, trigger, "s:" + source), an object
// reference SetState(value, trigger); other objects are dropped.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Config/qelDOM.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMobjRef.h"
#include "Config/qelValue.h"
#include "PAL/qelClock.h"

namespace SchedulerTest {

struct Job {
    unsigned int entryId;
    unsigned int objectId;
    QELVALUE value;
    unsigned int delay;
    unsigned int triggerId;
    std::string source;
    std::int64_t due;
};

class FakeScheduler {
public:
    explicit FakeScheduler(QelDOM& dom, std::size_t capacity = 64) : m_dom(dom), m_capacity(capacity) {
        m_cookie = dom.RegisterOnScheduler(
            [this](unsigned int entry, unsigned int object, const QELVALUE& value, unsigned int delay,
                   unsigned int trigger, const std::string& source) {
                return Add(entry, object, value, delay, trigger, source);
            },
            [this](unsigned int entry, unsigned int object) { return Remove(entry, object); },
            [this](unsigned int entry) { return Exist(entry); });
    }
    ~FakeScheduler() { m_dom.UnregisterOnScheduler(m_cookie); }
    FakeScheduler(const FakeScheduler&) = delete;
    FakeScheduler& operator=(const FakeScheduler&) = delete;

    bool Registered() const { return m_cookie != 0; }

    // The next answers of Add, before the capacity is looked at.
    void Script(std::vector<bool> answers) {
        std::lock_guard lock(m_lock);
        m_script.assign(answers.begin(), answers.end());
    }

    std::vector<Job> Pending() const {
        std::lock_guard lock(m_lock);
        return m_pending;
    }
    // Every job accepted, in the order filed.
    std::vector<Job> Filed() const {
        std::lock_guard lock(m_lock);
        return m_filed;
    }
    std::size_t RemoveCalls() const {
        std::lock_guard lock(m_lock);
        return m_removeCalls;
    }
    // Ids of jobs dropped because their object was missing or of another kind.
    std::vector<unsigned int> Dropped() const {
        std::lock_guard lock(m_lock);
        return m_dropped;
    }

    // Performs every job due on the clock, in due order (filing order among
    // equals), outside the lock; jobs filed meanwhile wait for the next call.
    std::size_t RunDue() {
        std::vector<Job> due;
        {
            std::lock_guard lock(m_lock);
            const std::int64_t now = QEL::Clock::NowSeconds();
            auto split = std::stable_partition(m_pending.begin(), m_pending.end(),
                                               [now](const Job& job) { return job.due > now; });
            due.assign(split, m_pending.end());
            m_pending.erase(split, m_pending.end());
        }
        std::stable_sort(due.begin(), due.end(), [](const Job& a, const Job& b) { return a.due < b.due; });
        for (const Job& job : due) Execute(job);
        return due.size();
    }

private:
    bool Add(unsigned int entry, unsigned int object, const QELVALUE& value, unsigned int delay, unsigned int trigger,
             const std::string& source) {
        std::lock_guard lock(m_lock);
        if (!m_script.empty()) {
            const bool answer = m_script.front();
            m_script.pop_front();
            if (!answer) return false;
        }
        if (m_pending.size() >= m_capacity) return false;
        Job job{entry, object, value, delay, trigger, source, QEL::Clock::NowSeconds() + delay};
        m_pending.push_back(job);
        m_filed.push_back(std::move(job));
        return true;
    }

    bool Remove(unsigned int entry, unsigned int object) {
        std::lock_guard lock(m_lock);
        ++m_removeCalls;
        std::erase_if(m_pending, [&](const Job& job) {
            return job.entryId == entry && (object == QelObject::InvalidId || job.objectId == object);
        });
        return true;
    }

    bool Exist(unsigned int entry) const {
        std::lock_guard lock(m_lock);
        return std::any_of(m_pending.begin(), m_pending.end(), [entry](const Job& job) { return job.entryId == entry; });
    }

    void Execute(const Job& job) {
        std::shared_ptr<QelObject> target = m_dom.GetContainer().GetObjectFromID_ptr(job.objectId);
        if (const auto view = std::dynamic_pointer_cast<QelDPView>(target)) target = view->GetDataPoint();
        if (const auto dp = std::dynamic_pointer_cast<QelDP>(target)) {
            dp->SetState(job.value, job.triggerId, "s:" + job.source);
        } else if (const auto reference = std::dynamic_pointer_cast<QelObjectRef>(target)) {
            reference->SetState(job.value, job.triggerId);
        } else {
            std::lock_guard lock(m_lock);
            m_dropped.push_back(job.objectId);
        }
    }

    QelDOM& m_dom;
    std::size_t m_capacity;
    DWORD m_cookie = 0;
    mutable std::mutex m_lock;
    std::deque<bool> m_script;
    std::vector<Job> m_pending;
    std::vector<Job> m_filed;
    std::vector<unsigned int> m_dropped;
    std::size_t m_removeCalls = 0;
};

}  // namespace SchedulerTest
