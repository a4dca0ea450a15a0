#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/RuntimeE2EUtil.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using namespace RuntimeE2E;
using RuntimeTest::WaitUntil;
using VT = QelValueType;

// The value changes a datapoint's container announces, with their threads.
class Announcements {
public:
    explicit Announcements(QelDomContainer& container) : m_container(container) {
        m_cookie = container.RegisterOnValueChangeAll(
            [this](unsigned int id, const QELVALUE& value, const QELVALUE&, bool) {
                std::lock_guard lock(m_lock);
                m_seen.push_back({id, value, 0, RuntimeTest::ThreadName(), {}});
            });
    }
    ~Announcements() { m_container.UnregisterOnValueChangeAll(m_cookie); }
    std::vector<Write> Of(DWORD id) const {
        std::lock_guard lock(m_lock);
        std::vector<Write> out;
        std::copy_if(m_seen.begin(), m_seen.end(), std::back_inserter(out), [id](const Write& w) { return w.id == id; });
        return out;
    }

private:
    QelDomContainer& m_container;
    DWORD m_cookie = 0;
    mutable std::mutex m_lock;
    std::vector<Write> m_seen;
};

// The bus sets a datapoint as the host's KNX stack does on a telegram.
void FromBus(QelKnxDP& dp, const QELVALUE& value) {
    std::thread bus([&] {
        pthread_setname_np(pthread_self(), "KnxBus");
        dp.SetValue(value, false, false, "");
    });
    bus.join();
}

class RuntimePropagation : public testing::Test {
protected:
    KnxBus bus;
};

// One project per test.
class RuntimePropagationProject : public RuntimePropagation {
protected:
    Project project;
};

TEST_F(RuntimePropagation, AChangeReachesTheLinkTargetOnceOnTheThreadItsWritePathNames) {
    struct Case {
        const char* name;
        bool writeScheduler;
        const char* thread;
    };
    for (const Case& c : {Case{"direct write", false, "ValEventThread"}, Case{"write scheduler", true, "DpAsyncWriter"}}) {
        SCOPED_TRACE(c.name);
        Project p;
        auto a = p.Knx("A", VT::Binary, "1/1/1");
        auto b = p.Knx("B", VT::Binary, "1/1/2");
        auto link = p.Link("L", *a, *b);
        b->SetUseWriteScheduler(c.writeScheduler);
        Announcements announced(p.hub.container);
        bus.onWrite = {};
        const std::size_t before = bus.Count();
        p.Run({a->GetID()});

        FromBus(*a, Binary(true));
        ASSERT_TRUE(bus.WaitForCount(before + 1));
        ASSERT_TRUE(WaitUntil([&] { return announced.Of(b->GetID()).size() == 1; }));
        std::this_thread::sleep_for(50ms);  // room for a second write
        const std::vector<Write> writes = bus.Writes();
        ASSERT_EQ(writes.size(), before + 1);
        const Write& w = writes.back();
        EXPECT_EQ(w.id, b->GetID());
        EXPECT_EQ(w.value, Binary(true));
        EXPECT_EQ(w.triggerId, a->GetID());
        EXPECT_EQ(w.thread, c.thread);
        EXPECT_NE(w.storedBefore, Binary(true)) << "stored only after the field write";
        EXPECT_EQ(b->GetValue(), Binary(true));
        EXPECT_EQ(announced.Of(b->GetID())[0].thread, "QelEvNtfyHndlr");
        EXPECT_EQ(announced.Of(b->GetID())[0].value, Binary(true));
        EXPECT_EQ(link->GetValue(), Binary(true));

        EXPECT_TRUE(p.rt->Halt());
        EXPECT_TRUE(NoRuntimeThreadLeft());
    }
}

TEST_F(RuntimePropagationProject, AFailedFieldWriteStoresNothing) {
    auto a = project.Knx("A", VT::Binary, "1/1/1");
    auto b = project.Knx("B", VT::Binary, "1/1/2");
    project.Link("L", *a, *b);
    bus.result = false;
    project.Run({a->GetID()});
    FromBus(*a, Binary(true));
    ASSERT_TRUE(bus.WaitForCount(1));
    std::this_thread::sleep_for(50ms);
    EXPECT_NE(b->GetValue(), Binary(true));
    project.rt->Halt();
}

TEST_F(RuntimePropagationProject, ADisabledLinkWritesNothingOnceTheRuntimeHasBeenUpdated) {
    auto a = project.Knx("A", VT::Binary, "1/1/1");
    auto b = project.Knx("B", VT::Binary, "1/1/2");
    auto link = project.Link("L", *a, *b);
    project.Run({a->GetID()});
    link->SetEnabled(false);
    ASSERT_TRUE(project.hub.dom->RTUpdate(QelDOM::QelRTThread::ValueEvent, true, 0ms));
    ASSERT_TRUE(WaitUntil([&] {
        DWORD index = 0;
        return !project.hub.dom->m_ValueEventing.BSearch(a->GetID(), index);
    }));
    FromBus(*a, Binary(true));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(bus.Count(), 0u);
    EXPECT_NE(b->GetValue(), Binary(true));
    project.rt->Halt();
}

// 1000 changes while the first write is held: the ring keeps the newest,
// every change is either written or counted lost, the last one arrives.
TEST_F(RuntimePropagationProject, ABurstBehindASlowHookLosesNothingUncounted) {
    auto a = project.Knx("A", VT::Integer, "1/1/1");
    auto b = project.Knx("B", VT::Integer, "1/1/2");
    project.Link("L", *a, *b);
    RuntimeTest::Gate gate;
    gate.Close();
    bus.onWrite = [&] {
        gate.Pass();
        std::this_thread::sleep_for(100us);
    };
    project.Run({a->GetID()});
    TestSupport::LogCapture capture(QelLogLevel::Error);
    constexpr int Changes = 1000;
    std::thread burst([&] {
        for (int i = 1; i <= Changes; ++i) a->SetValue(Make(VT::Integer, i), false, false, "");
    });
    ASSERT_TRUE(gate.WaitForCaller());
    burst.join();
    // The notify handler has handed every change to the ring before the gate opens.
    ASSERT_TRUE(WaitUntil([&] { return capture.Contains("LostCounter:500"); }));
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return b->GetValue() == Make(VT::Integer, Changes); }));
    project.rt->Halt();

    int lost = 0;
    for (const std::string& m : capture.Messages()) {
        const std::string prefix = "Lost element of ValueEventRingBuffer! LostCounter:";
        if (m.rfind(prefix, 0) == 0) lost = std::max(lost, std::stoi(m.substr(prefix.size())));
    }
    const std::vector<Write> writes = bus.Writes();
    EXPECT_GE(static_cast<int>(writes.size()) + lost, Changes);
    EXPECT_LE(writes.size(), static_cast<std::size_t>(Changes));
    int last = 0;
    for (const Write& w : writes) {
        EXPECT_EQ(w.id, b->GetID());
        EXPECT_GT(static_cast<int>(w.value.Data.Long), last) << "in the order of the changes";
        last = static_cast<int>(w.value.Data.Long);
    }
    EXPECT_EQ(last, Changes);
    EXPECT_TRUE(NoRuntimeThreadLeft());
}

}  // namespace
