#pragma once
// Helpers of the runtime-thread tests: a hub in a fresh global container,
// datapoints that record what the runtime threads do to them, and bounded
// waits for what another thread does.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Config/HubTestUtil.h"
#include "Config/qelDOMdp.h"
#include "Config/qelValue.h"
#include "PAL/qelClock.h"
#include "support/TestSupport.h"

namespace RuntimeTest {

using namespace std::chrono_literals;

inline std::string ThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Polls the condition until it holds or the limit has passed.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// No thread of that name is left. A joined thread can stay listed in /proc
// for a moment (seen under the emulator), so the listing gets a few seconds.
inline bool NoThreadNamed(const std::string& name) {
    return WaitUntil([&] { return TestSupport::ThreadsNamed(name) == 0; }, 5s);
}

inline QELVALUE Int(int x) {
    QELVALUE v(QelValueType::Integer);
    v = x;
    return v;
}

// Holds the calls of a datapoint until it is opened (open at first).
class Gate {
public:
    void Close() {
        std::lock_guard lock(m_lock);
        m_open = false;
    }
    void Open() {
        {
            std::lock_guard lock(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void Pass() {
        std::unique_lock lock(m_lock);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        --m_waiting;
    }
    // True once a call waits at the closed gate.
    bool WaitForCaller(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, limit, [this] { return m_waiting > 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = true;
    int m_waiting = 0;
};

// Items that other threads add, read as a copy.
template <class T>
class LockedList {
public:
    void Add(T item) {
        std::lock_guard lock(m_lock);
        m_items.push_back(std::move(item));
    }
    std::vector<T> Items() const {
        std::lock_guard lock(m_lock);
        return m_items;
    }

private:
    mutable std::mutex m_lock;
    std::vector<T> m_items;
};

// The default write hook records the running-state writes of programs.
class RunningStateWrites {
public:
    RunningStateWrites() { QelDP::SetDefaultWriteHandler(&Write, this); }
    ~RunningStateWrites() { QelDP::SetDefaultWriteHandler(nullptr, nullptr); }

    struct Entry {
        DWORD id;
        bool running;
        std::string thread;
    };
    std::vector<Entry> Entries() const { return m_entries.Items(); }

private:
    static bool Write(void* instance, std::string_view, const QelDP& dp, const QELVALUE& value, unsigned int,
                      std::string_view) {
        static_cast<RunningStateWrites*>(instance)->m_entries.Add(
            {dp.GetID(), value.Data.Byte != 0, ThreadName()});
        return true;
    }

    LockedList<Entry> m_entries;
};

// One call that a runtime thread made on a datapoint.
struct Call {
    std::string what;  // "SetState", "WriteValue", "GetState"
    DWORD id;          // the datapoint called
    QELVALUE value;
    DWORD triggerId;
    std::string thread;
    std::int64_t clock;  // the library's clock at the call
    std::string user;    // the user text of SetState
};

// The calls of every recording datapoint of a test, in call order.
class CallLog {
public:
    void Add(Call call) { m_calls.Add(std::move(call)); }
    std::vector<Call> Calls() const { return m_calls.Items(); }
    std::size_t Count() const { return m_calls.Items().size(); }
    bool WaitForCount(std::size_t n, std::chrono::milliseconds limit = 10s) const {
        return WaitUntil([&] { return Count() >= n; }, limit);
    }

private:
    LockedList<Call> m_calls;
};

// A datapoint that records the runtime's SetState, WriteValue and GetState
// calls in a shared log; each passes the gate first.
class RecordingDP : public QelDP {
public:
    RecordingDP(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id, CallLog& log)
        : QelDP(mode, container, std::move(name), id), m_log(log) {}

    bool SetState(const QELVALUE& value, unsigned int triggerId) override {
        return SetState(value, triggerId, std::string_view{});
    }
    bool SetState(const QELVALUE& value, unsigned int triggerId, std::string_view user) override {
        if (baseSetState) return QelDP::SetState(value, triggerId, user);
        Record("SetState", value, triggerId, user);
        return true;
    }
    bool WriteValue(const QELVALUE& value, unsigned int triggerId) override {
        Record("WriteValue", value, triggerId);
        if (onWrite) onWrite();
        return writeResult;
    }
    bool GetState(QELVALUE& value) override {
        Record("GetState", value, 0);
        return readResult;
    }
    using QelDP::GetState;
    using QelDP::SetState;
    using QelDP::WriteValue;

    Gate gate;
    bool baseSetState = false;  // SetState is the datapoint's own
    bool writeResult = true;
    bool readResult = true;
    std::function<void()> onWrite;

private:
    void Record(const char* what, const QELVALUE& value, DWORD triggerId, std::string_view user = {}) {
        gate.Pass();
        m_log.Add({what, GetID(), value, triggerId, ThreadName(), QEL::Clock::NowSeconds(), std::string(user)});
    }

    CallLog& m_log;
};

// A hub in a fresh global container with recording datapoints in root
// collection 5.
class HubFixture : public testing::Test {
protected:
    std::shared_ptr<RecordingDP> MakeDP(const std::string& name = "DP") {
        auto dp = hub.container.CreateObject_ptr<RecordingDP>(QelObjectHandler::Managed, name, 0xFFFFFFFFu, log);
        EXPECT_TRUE(dp);
        if (dp) {
            dp->SetValueType(QelValueType::Integer);
            hub.dom->m_Root.m_DataPoints.Add(dp.get(), 0);
        }
        return dp;
    }

    HubTest::Hub hub;
    CallLog log;
};

}  // namespace RuntimeTest
