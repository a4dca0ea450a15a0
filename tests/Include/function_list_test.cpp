/*
 * Checks what FunctionList promises its callers: how cookies are handed out, which callables a
 * pass runs and in what order, and when a removal may return. The first tests stay on one thread,
 * where callbacks append names to a vector and its contents show the order of the calls. The later
 * ones run the pass on a second thread and use Latch to hold a callable in mid-call, so that a
 * removal or a clear happens at a known moment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <stdexcept>
#include <string>
#include <vector>

#include "Include/qelDOMcnt.h"

namespace {

using List = FunctionList<void(int)>;

// The vector is held by reference and must outlive the callable, while the name is copied into it.
std::function<void(int)> Recorder(std::vector<std::string>& calls, std::string name) {
    return [&calls, name](int) { calls.push_back(name); };
}

}  // namespace

TEST(FunctionList, CookiesAreSlotIndexPlusOneAndSlotsAreReused) {
    List list;
    std::vector<std::string> calls;
    EXPECT_EQ(list.Register(Recorder(calls, "A")), 1u);
    EXPECT_EQ(list.Register(Recorder(calls, "B")), 2u);
    EXPECT_TRUE(list.Unregister(1));
    // Unregister(1) emptied the first slot, so C gets cookie 1 again and the list stays at two
    // slots instead of growing to three.
    EXPECT_EQ(list.Register(Recorder(calls, "C")), 1u);
    EXPECT_EQ(list.SlotCount(), 2u);
}

TEST(FunctionList, UnregisterResults) {
    List list;
    std::vector<std::string> calls;
    list.Register(Recorder(calls, "A"));
    list.Register(Recorder(calls, "B"));
    EXPECT_FALSE(list.Unregister(0));
    EXPECT_FALSE(list.Unregister(3));
    EXPECT_TRUE(list.Unregister(1));
    // The result tells whether the cookie lies in the range of slots, not whether a callable was
    // still there, so a repeated removal succeeds too.
    EXPECT_TRUE(list.Unregister(1));
    list.CallAll(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"B"}));
}

TEST(FunctionList, ReusedSlotKeepsItsPlaceInTheOrder) {
    List list;
    std::vector<std::string> calls;
    list.Register(Recorder(calls, "A"));
    list.Register(Recorder(calls, "B"));
    list.Register(Recorder(calls, "C"));
    list.Unregister(2);
    EXPECT_EQ(list.Register(Recorder(calls, "D")), 2u);
    list.CallAll(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "D", "C"}));
}

TEST(FunctionList, ChangesDuringAPassTakeEffectFromTheNextPass) {
    List list;
    std::vector<std::string> calls;
    // The callback reads its cookie through this variable, because the value is known only after
    // Register has returned.
    DWORD self = 0;
    list.Register(Recorder(calls, "A"));
    self = list.Register([&](int) {
        calls.push_back("self");
        list.Unregister(self);
        list.Register(Recorder(calls, "new"));
    });
    list.Register(Recorder(calls, "C"));
    list.CallAll(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "self", "C"}));
    calls.clear();
    list.CallAll(0);
    // The new callback took the freed slot 2.
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "new", "C"}));
}

TEST(FunctionList, UnregisteredAfterThePassCopiedIsStillCalled) {
    List list;
    std::vector<std::string> calls;
    list.Register([&](int) {
        calls.push_back("A");
        list.Unregister(2);
    });
    list.Register(Recorder(calls, "B"));
    list.CallAll(0);
    // B is removed by a callback on the pass's own thread and still runs once; a removal from
    // another thread, tested further down, keeps a callable that has not started from running.
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "B"}));
    calls.clear();
    list.CallAll(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"A"}));
}

TEST(FunctionList, AThrowingCallbackEndsThePassOnly) {
    List list;
    std::vector<std::string> calls;
    // Makes only the first pass throw, so the second can show that B kept its slot and C, skipped
    // before, is reached again.
    bool thrown = false;
    list.Register(Recorder(calls, "A"));
    list.Register([&](int) {
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("boom");
        }
        calls.push_back("B");
    });
    list.Register(Recorder(calls, "C"));
    EXPECT_THROW(list.CallAll(0), std::runtime_error);
    EXPECT_EQ(calls, (std::vector<std::string>{"A"}));
    calls.clear();
    list.CallAll(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "B", "C"}));
}

TEST(FunctionList, PassesTheArguments) {
    FunctionList<void(unsigned int, const std::string&)> list;
    std::vector<std::string> seen;
    list.Register([&](unsigned int id, const std::string& text) { seen.push_back(std::to_string(id) + text); });
    list.CallAll(7u, std::string("x"));
    EXPECT_EQ(seen, (std::vector<std::string>{"7x"}));
}

namespace {

using namespace std::chrono_literals;

// Opened once; waits are bounded so that a fault fails instead of hanging.
class Latch {
public:
    void Open() {
        {
            // Set under the lock, so that Open cannot fall between a waiter's check and its sleep
            // and lose the wake-up.
            std::lock_guard lock(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // Returns false on a time-out; once the latch is open, a later call returns true at once.
    bool Wait(std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, limit, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

}  // namespace

TEST(FunctionList, UnregisterWaitsForTheCallInProgress) {
    for (const bool viaClear : {false, true}) {
        SCOPED_TRACE(viaClear ? "Clear" : "Unregister");
        List list;
        Latch entered;
        Latch release;
        std::atomic<bool> returned{false};
        const DWORD cookie = list.Register([&](int) {
            entered.Open();
            release.Wait();
            // Set as the last step, so a remover that reads true knows the callable ran to its
            // end.
            returned = true;
        });
        std::thread caller([&] { list.CallAll(0); });
        ASSERT_TRUE(entered.Wait());

        std::atomic<bool> unregistered{false};
        std::thread remover([&] {
            if (viaClear)
                list.Clear();
            else
                EXPECT_TRUE(list.Unregister(cookie));
            unregistered = true;
            // The callable has returned by now: what it uses may go.
            EXPECT_TRUE(returned.load());
        });
        // Gives the remover time to get into its wait; a removal that did not wait would have set
        // the flag by now.
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(unregistered.load());
        release.Open();
        remover.join();
        caller.join();
        EXPECT_TRUE(unregistered.load());
    }
}

TEST(FunctionList, APassUnderWayDoesNotStartACallableUnregisteredElsewhere) {
    List list;
    Latch entered;
    Latch release;
    std::atomic<int> laterCalls{0};
    // Holds the pass in the first slot, so the second callable is registered but not yet started
    // when it is removed.
    list.Register([&](int) {
        entered.Open();
        release.Wait();
    });
    const DWORD later = list.Register([&](int) { ++laterCalls; });
    std::thread caller([&] { list.CallAll(0); });
    ASSERT_TRUE(entered.Wait());
    EXPECT_TRUE(list.Unregister(later));  // not in progress: returns at once
    release.Open();
    caller.join();
    EXPECT_EQ(laterCalls.load(), 0);
}

TEST(FunctionList, ACallableThatUnregistersItselfOrClearsItsListReturns) {
    for (const bool viaClear : {false, true}) {
        SCOPED_TRACE(viaClear ? "Clear" : "Unregister");
        List list;
        DWORD self = 0;
        int calls = 0;
        self = list.Register([&](int) {
            ++calls;
            if (viaClear)
                list.Clear();
            else
                EXPECT_TRUE(list.Unregister(self));
        });
        std::thread caller([&] { list.CallAll(0); });
        caller.join();  // a wait for itself would hang here
        list.CallAll(0);
        EXPECT_EQ(calls, 1);
    }
}
