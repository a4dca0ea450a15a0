#pragma once
// The end-to-end harness of the runtime: a project of KNX datapoints in a
// channel under the test hub, the host's KNX write hook recording every
// write, and a runtime started as a host starts it.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Config/HubTestUtil.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMdpKnx.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMmisc.h"
#include "Runtime/RuntimeTestUtil.h"
#include "Runtime/qelRT.h"

namespace RuntimeE2E {

using namespace std::chrono_literals;
constexpr unsigned int NoId = 0xFFFFFFFF;

// One call of the KNX write hook.
struct Write {
    DWORD id;
    QELVALUE value;
    DWORD triggerId;
    std::string thread;
    QELVALUE storedBefore;  // the datapoint's value when its hook ran
    std::string source;     // of a stored change
};

// The host's KNX stack: records each group write; `onWrite` runs inside the
// hook (to slow or hold it), `result` is its answer.
class KnxBus {
public:
    KnxBus() {
        QelKnxDP::sm_pwriteParameter = this;
        QelKnxDP::sm_writeHandler = &Hook;
    }
    ~KnxBus() {
        QelKnxDP::sm_writeHandler = nullptr;
        QelKnxDP::sm_pwriteParameter = nullptr;
    }
    KnxBus(const KnxBus&) = delete;
    KnxBus& operator=(const KnxBus&) = delete;

    std::vector<Write> Writes() const { return m_writes.Items(); }
    std::size_t Count() const { return m_writes.Items().size(); }
    bool WaitForCount(std::size_t n, std::chrono::milliseconds limit = 10s) const {
        return RuntimeTest::WaitUntil([&] { return Count() >= n; }, limit);
    }

    std::function<void()> onWrite;
    bool result = true;

private:
    static bool Hook(void* parameter, QelKnxDP& dp, const QELVALUE& value, unsigned int triggerId) {
        auto& bus = *static_cast<KnxBus*>(parameter);
        bus.m_writes.Add({dp.GetID(), value, triggerId, RuntimeTest::ThreadName(), dp.GetValue(), {}});
        if (bus.onWrite) bus.onWrite();
        return bus.result;
    }

    RuntimeTest::LockedList<Write> m_writes;
};

template <class T>
QELVALUE Make(QelValueType type, T x) {
    QELVALUE v(type);
    v = x;
    return v;
}
inline QELVALUE Binary(bool on) { return Make(QelValueType::Binary, on ? 1 : 0); }

// Runs the runtime, waits until its writer and scheduler take work, then
// reports the timers initialised (as the host does after Run) until the
// program thread's start-up update has returned: the update marks the
// project modified when it ends.
inline void RunAndReportTimers(QelRT& rt, QelDOM& dom) {
    dom.m_bModified = false;
    ASSERT_TRUE(rt.Run());
    // The writer and the scheduler register with the hub from their threads:
    // probes for an id that names nothing are taken once they have.
    constexpr unsigned int Probe = 0xFFFFFFFE;
    ASSERT_TRUE(RuntimeTest::WaitUntil([&] { return dom.AddDPAsyncValueWriter(Probe, QELVALUE(), 0); }));
    if (dom.m_RuntimeConfig.m_bStartScheduler) {
        ASSERT_TRUE(RuntimeTest::WaitUntil([&] { return dom.AddSchedulerEntry(Probe, Probe, QELVALUE(), 3600, 0, ""); }));
        ASSERT_TRUE(dom.RemoveSchedulerEntry(Probe, NoId));
    }
    if (!dom.m_RuntimeConfig.m_bStartProgramThread) return;
    ASSERT_TRUE(RuntimeTest::WaitUntil([&] {
        rt.GetTimerThread().FinishedDPInit();
        return dom.m_bModified.load();
    }));
}

// A hub with a channel of KNX datapoints and a runtime that starts without
// the pause and stops each thread after 300 ms at the latest.
class Project {
public:
    Project() { channel = hub.container.CreateObject_ptr<QelChannel>(QelObjectHandler::Managed, std::string("Room"), NoId); }

    std::shared_ptr<QelKnxDP> Knx(const std::string& name, QelValueType type, const std::string& address) {
        auto dp = DOM::AddKnxDP(*hub.dom, NoId);
        dp->SetName(name);
        dp->SetValueType(type);
        dp->SetWriteAddress(QelKnxDP::AddressFromString(address));
        channel->GetDataPointIds().Add(*dp);
        dp->SetChannel_ptr(channel);
        return dp;
    }
    // An enabled link from `source` to `target` in 301.
    std::shared_ptr<QelMapDP> Link(const std::string& name, const QelDP& source, const QelDP& target) {
        auto link = DOM::AddMapDP(*hub.dom, NoId, false);
        link->SetName(name);
        link->SetMappingType(QelMapDP::Type::Link);
        link->SetValueType(source.GetValueType());
        link->AddSourceDP(source.GetID());
        link->AddDestinationDP(target.GetID());
        auto links = std::dynamic_pointer_cast<QelEnum>(hub.container.GetObject_ptr(QelRoot::LinksId));
        links->Add(link.get(), link->GetType());
        return link;
    }

    // Runs the runtime as a host does, reports the timers initialised and
    // waits until the value-event thread has read its table: `sources` have
    // targets.
    void Run(const std::vector<DWORD>& sources = {}) {
        rt = std::make_unique<QelRT>(hub.dom);
        rt->SetStartPause(0ms);
        rt->SetJoinTimeout(300ms);
        RunAndReportTimers(*rt, *hub.dom);
        ASSERT_TRUE(WaitForTable(sources));
    }
    bool WaitForTable(const std::vector<DWORD>& sources) const {
        return RuntimeTest::WaitUntil([&] {
            for (DWORD id : sources) {
                DWORD index = 0;
                if (!hub.dom->m_ValueEventing.BSearch(id, index)) return false;
            }
            return true;
        });
    }

    HubTest::Hub hub;
    std::shared_ptr<QelChannel> channel;
    std::unique_ptr<QelRT> rt;
};

// The names of every runtime thread.
inline const std::vector<std::string>& RuntimeThreadNames() {
    static const std::vector<std::string> names = {
        "EventThread",    "ValEventThread", "QelEvNtfyHndlr", "TimerThread",    "SchedulerThread",
        "QelRTPrgThread", "QelRTPrgNotify", "DpAsyncWriter",  "DPPollingThread"};
    return names;
}
inline bool NoRuntimeThreadLeft() {
    for (const std::string& name : RuntimeThreadNames())
        if (!RuntimeTest::NoThreadNamed(name)) return false;
    return true;
}

}  // namespace RuntimeE2E
