#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Include/qelDOMcnt.h"

namespace {

using List = FunctionList<void(int)>;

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
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "B"}));
    calls.clear();
    list.CallAll(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"A"}));
}

TEST(FunctionList, AThrowingCallbackEndsThePassOnly) {
    List list;
    std::vector<std::string> calls;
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
