/*
 * Pins down which source GetState answers from. The default under Policy::Always comes first, then
 * a stored value that is young enough, then the field; if the field fails, the stored value steps
 * in, and after it the default under Policy::Value. A fake clock sets the age of the stored value,
 * and the test datapoint records its field reads and answers them from readResult. The sources
 * hold different numbers, so the result shows which one replied.
 */
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Config/qelDOMdp.h"
#include "DataPointTestUtil.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using DataPointTest::FieldDP;
using DataPointTest::Make;
using TestSupport::FakeClock;
using TestSupport::LogCapture;
using VT = QelValueType;
using ST = QelValueState;
using Policy = QelDP::DEFAULT_VALUE_INIT;

namespace {

class DataPointRead : public DataPointTest::Fixture {
protected:
    FakeClock clock;
};

}  // namespace

TEST_F(DataPointRead, PolicyAlwaysAnswersWithTheDefaultValue) {
    // Stored 5, default 9 and field answer 1 all differ, and the cache is fresh, so a 9 can come
    // from the default alone. GetValue follows the same policy and hides the stored 5 too.
    auto dp = MakeDP("Lamp", VT::Integer);
    dp->SetCacheTimeout(60s);
    dp->SetValue(Make(VT::Integer, 5), "");
    dp->SetDefaultValue(Make(VT::Integer, 9));
    dp->SetDefaultValueInitType(Policy::Always);
    dp->readResult = Make(VT::Integer, 1);

    LogCapture capture;
    QELVALUE value;
    ASSERT_TRUE(dp->GetState(value));
    EXPECT_EQ(static_cast<int>(value), 9);
    EXPECT_EQ(value.State, ST::Default);
    EXPECT_TRUE(dp->reads.empty()) << "neither the cache nor the field is asked";
    EXPECT_TRUE(capture.Contains(fmt::format(
        "Data point 'Lamp' (ID = {}) does return default value always (Default Value = 9).", dp->GetID())));
    EXPECT_EQ(static_cast<int>(dp->GetValue()), 9);
}

TEST_F(DataPointRead, CacheAnswersUpToTheTimeout) {
    auto dp = MakeDP();
    dp->SetCacheTimeout(5s);
    dp->readResult = Make(VT::Integer, 2);
    ASSERT_TRUE(dp->SetValue(Make(VT::Integer, 1), ""));
    const long stored = dp->GetTimestamp();
    ASSERT_EQ(stored, clock.NowSeconds());

    // The timeout is inclusive: at 5 seconds the stored 1 is still served, at 6 the field's 2 is.
    // The rounds can share one store time because a field answer is not stored and so does not
    // renew the timestamp.
    for (auto [age, fromCache] : std::vector<std::pair<std::chrono::seconds, bool>>{{0s, true}, {5s, true}, {6s, false}}) {
        SCOPED_TRACE(age.count());
        clock.Set(stored + age.count());
        dp->reads.clear();
        EXPECT_EQ(dp->UseCachedValue(), fromCache);
        QELVALUE value;
        ASSERT_TRUE(dp->GetState(value));
        EXPECT_EQ(static_cast<int>(value), fromCache ? 1 : 2);
        EXPECT_EQ(dp->reads.size(), fromCache ? 0u : 1u);
    }
    EXPECT_EQ(static_cast<int>(dp->GetValue()), 1) << "the read path stores nothing";
}

TEST_F(DataPointRead, CacheNeedsATimeoutAndAValue) {
    struct Case {
        std::chrono::seconds timeout;
        VT stored;
        bool cached;
    };
    // A timeout of zero or less turns the cache off, and Empty or Null count as no value however
    // young they are. The largest timeout covers overflow: adding it to a timestamp would exceed
    // the range, whereas comparing the age with it works.
    for (const Case& c : std::vector<Case>{{0s, VT::Integer, false},
                                           {-1s, VT::Integer, false},
                                           {5s, VT::Empty, false},
                                           {5s, VT::Null, false},
                                           {std::chrono::seconds::max(), VT::Integer, true}}) {
        SCOPED_TRACE(fmt::format("{} {}", c.timeout.count(), QELVALUE::GetNameFromValueType(c.stored)));
        auto dp = MakeDP();
        dp->SetCacheTimeout(c.timeout);
        dp->SetValue(c.stored == VT::Integer ? Make(VT::Integer, 1) : QELVALUE(c.stored), "");
        EXPECT_EQ(dp->UseCachedValue(), c.cached);
        QELVALUE value;
        // The result is ignored because readResult is unset and the field read fails. What counts
        // is whether the field was asked.
        dp->GetState(value);
        EXPECT_EQ(dp->reads.size(), c.cached ? 0u : 1u);
    }
    auto never = MakeDP();
    never->SetCacheTimeout(5s);
    // The timestamp alone makes the age 0, well inside the timeout, though no value was stored.
    never->SetTimestamp(clock.NowSeconds());
    EXPECT_FALSE(never->UseCachedValue()) << "an Empty current value is never served";
}

TEST_F(DataPointRead, AFailedReadFallsBack) {
    struct Case {
        const char* name;
        Policy policy;
        bool stored;
        bool result;
        int expected;  // -1: the value as the caller passed it
        const char* line;
    };
    // With readResult unset, each read fails. The stored 5 wins over the default 9 even under
    // Policy::Value. With nothing stored, None and ReadOnStart ignore the default: GetState
    // returns false and the caller's -1 stays.
    const std::vector<Case> cases = {
        {"stored value", Policy::None, true, true, 5, "does return current value from object model on read value "
                                                       "failure (Current Value = 5)."},
        {"stored value before default", Policy::Value, true, true, 5, "Current Value = 5"},
        {"default value", Policy::Value, false, true, 9, "does return default value on read value failure "
                                                          "(Default Value = 9)."},
        {"nothing", Policy::None, false, false, -1, "Read value on data point 'DP'"},
        {"nothing under ReadOnStart", Policy::ReadOnStart, false, false, -1, "failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dp = MakeDP();
        dp->SetDefaultValue(Make(VT::Integer, 9));
        dp->SetDefaultValueInitType(c.policy);
        if (c.stored) dp->SetValue(Make(VT::Integer, 5), "");

        LogCapture capture;
        QELVALUE value = Make(VT::Integer, -1);
        EXPECT_EQ(dp->GetState(value), c.result);
        EXPECT_EQ(static_cast<int>(value), c.expected);
        EXPECT_TRUE(capture.Contains(c.line)) << capture.Text();
        EXPECT_TRUE(capture.Contains(fmt::format("Read value on data point 'DP' (ID = {}) failed.", dp->GetID())));
        ASSERT_EQ(dp->reads.size(), 1u);
        EXPECT_EQ(dp->reads[0].value.Type, VT::Integer) << "the field reads into a value of the value type";
        EXPECT_EQ(dp->reads[0].value.State, ST::Value);
    }
}

TEST_F(DataPointRead, FieldAnswerAndUserText) {
    auto dp = MakeDP();
    QELVALUE answer = Make(VT::Integer, 42);
    answer.State = ST::Internal;
    dp->readResult = answer;

    QELVALUE value;
    ASSERT_TRUE(dp->GetState(value, "query"));
    EXPECT_EQ(static_cast<int>(value), 42);
    EXPECT_EQ(value.State, ST::Internal) << "the field's answer as it left it";
    ASSERT_TRUE(dp->GetState(value));
    ASSERT_EQ(dp->reads.size(), 2u);
    EXPECT_TRUE(dp->reads[0].withUser);
    EXPECT_EQ(dp->reads[0].user, "query");
    EXPECT_FALSE(dp->reads[1].withUser) << "an empty user text reads without one";

    std::string text;
    std::string state;
    // A string variable as second argument receives the name of the state. The literal "x" below
    // cannot bind to that output, so it is taken as the user text.
    ASSERT_TRUE(dp->GetState(text, state));
    EXPECT_EQ(text, "42");
    EXPECT_EQ(state, "Internal");
    ASSERT_TRUE(dp->GetState(text, "x"));
    EXPECT_EQ(dp->reads.back().user, "x");

    // The earlier reads stored nothing and no default policy was set, so there is no fallback and
    // both texts keep what they held.
    dp->readResult.reset();
    text = "before";
    state = "before";
    EXPECT_FALSE(dp->GetState(text));
    EXPECT_FALSE(dp->GetState(text, state, "y"));
    EXPECT_EQ(text, "before");
    EXPECT_EQ(state, "before");
}

TEST_F(DataPointRead, PlainDataPointAnswersFromItsStore) {
    QelDP dp(QelObjectHandler::Unregistered, *container, "Plain", 0);
    dp.SetValueType(VT::Integer);
    QELVALUE value;
    // A plain QelDP has no field behind it, so reading fails until a value is stored.
    EXPECT_FALSE(dp.GetState(value));
    dp.SetValue(Make(VT::Integer, 3), "");
    ASSERT_TRUE(dp.GetState(value));
    EXPECT_EQ(static_cast<int>(value), 3);
}

TEST_F(DataPointRead, GetValueUnderPolicyValue) {
    auto dp = MakeDP();
    dp->SetDefaultValue(Make(VT::Integer, 9));
    dp->SetDefaultValueInitType(Policy::Value);
    // The default stands in while the stored value is Empty or Null, and its state ST::Default
    // lets callers tell it from a stored one. Once 4 is stored, it takes over with ST::Value.
    QELVALUE value = dp->GetValue();
    EXPECT_EQ(static_cast<int>(value), 9);
    EXPECT_EQ(value.State, ST::Default);
    dp->SetValue(QELVALUE(VT::Null), "");
    EXPECT_EQ(static_cast<int>(dp->GetValue()), 9) << "Null holds nothing either";
    dp->SetValue(Make(VT::Integer, 4), "");
    value = dp->GetValue();
    EXPECT_EQ(static_cast<int>(value), 4);
    EXPECT_EQ(value.State, ST::Value);
}
