// A switching-time channel publishes the fired switching time's index and
// trigger value to its datapoints through the hub's asynchronous writer.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/TimerDPTestUtil.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMdpKnx.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDOMmisc.h"

using namespace TimerDPTest;
using QEL::Timer::Settings;

namespace {

// The value stands for "no id": passed on creation it requests no particular id, and passed to the
// channel logic it means that no timer or no settings were named.
constexpr unsigned int NoId = 0xFFFFFFFF;

// One call of the asynchronous writer, flattened into plain members so that whole sequences can be
// compared. The defaulted comparison covers every member, so a wrong type, state or trigger fails
// a test just as a wrong number does, and so do a changed order and an extra write.
struct Write {
    unsigned int id;
    QelValueType type;
    QelValueState state;
    long long number;
    unsigned int trigger;
    bool operator==(const Write&) const = default;
};

// Lets a failed comparison print the recorded writes in readable form; the two enum members are
// shown as their numbers.
std::ostream& operator<<(std::ostream& os, const Write& w) {
    return os << "{dp " << w.id << " type " << static_cast<int>(w.type) << " state " << static_cast<int>(w.state)
              << " number " << w.number << " trigger " << w.trigger << "}";
}

// Builds the on or off value that a fired switching time hands to the channel logic.
QELVALUE Binary(bool on) {
    QELVALUE v(QelValueType::Binary);
    v = on;
    return v;
}

// Stands in for a datapoint that rejects values. The override would hide the other WriteValue
// overloads of the base class, so the using declaration brings them back into scope.
class RefusingVarDP : public QelVarDP {
public:
    using QelVarDP::QelVarDP;
    bool WriteValue(const QELVALUE&, unsigned int) override { return false; }
    using QelVarDP::WriteValue;
};

// The channel as the management API builds a switching-time-set channel:
// timer 0, TimeIndex 1, TriggerValue 2, two spares, scene manager 5.
class TimerLogic : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        dom = std::make_shared<QelDOM>(*container);
        channel = dom->m_Root.m_Channels.AddChannel_ptr(NoId);
        ASSERT_TRUE(channel);
        // The channel logic looks for key words inside this text; "SwitchTimeSet" selects the kind
        // that publishes index, trigger value and scene.
        channel->SetExtendedTypeUrn("urn:tarnwick:channel:SwitchTimeSet:1");
        timer = DOM::AddTimerDP(*dom, NoId, true);
        ASSERT_TRUE(timer);
        // The order of the Join calls from here on matters, because the channel logic finds its
        // datapoints by position in the list and not by name or type.
        Join(timer);
        timeIndex = Var(QelValueType::Word);
        triggerValue = Var(QelValueType::Integer);
        // The two spares occupy positions 3 and 4 so that the scene manager lands on position 5,
        // where the logic looks for it.
        Join(Var(QelValueType::Integer));
        Join(Var(QelValueType::Integer));
        sceneManager = DOM::AddMapDP(*dom, NoId, false);
        ASSERT_TRUE(sceneManager);
        sceneManager->SetMappingType(QelMapDP::Type::SceneManager);
        Join(sceneManager);
        // Settings id 4 is the one most tests fire. The index published for it is 5, one more than
        // the id.
        ASSERT_TRUE(timer->SetDefaultTimerSettings(4));
        ASSERT_TRUE(timer->SetTriggerValue(7, 4));
    }
    void TearDown() override {
        // The registration is removed by its number, which RecordWrites has asserted to be 1. The
        // recording callback captures this fixture, so it has to go before the fixture does; the
        // objects are then released ahead of the DOM and the base fixture.
        dom->UnregisterOnAddAsyncValueWriter(1);
        channel.reset();
        timer.reset();
        timeIndex.reset();
        triggerValue.reset();
        sceneManager.reset();
        dom.reset();
        Fixture::TearDown();
    }

    // Creates a datapoint and appends it to the channel at once, so the sequence of calls decides
    // the position each one gets.
    std::shared_ptr<QelVarDP> Var(QelValueType type) {
        auto dp = DOM::AddVarDP(*dom, NoId);
        EXPECT_TRUE(dp);
        dp->SetValueType(type);
        Join(dp);
        return dp;
    }
    // Links both ways: the channel lists the datapoint's id, and the datapoint gets a pointer back
    // to its channel.
    void Join(const std::shared_ptr<QelDP>& dp) {
        channel->GetDataPointIds().Add(*dp);
        dp->SetChannel_ptr(channel);
    }
    void RecordWrites() {
        // Returning true tells the hub that the write was accepted, so the value is not written to
        // the datapoint as well. The tests can thus see the request while the target stays empty.
        // The expected result 1 is the number TearDown uses to unregister.
        ASSERT_EQ(dom->RegisterOnAddAsyncValueWriter([this](unsigned int id, const QELVALUE& v, unsigned int trigger) {
            writes.push_back({id, v.Type, v.State, static_cast<long long>(v), trigger});
            return true;
        }),
                  1u);
    }
    // The trigger of an expected write is the timer datapoint's id, not the channel's and not the
    // settings id.
    Write IndexWrite(long long index) const {
        return {timeIndex->GetID(), QelValueType::Word, QelValueState::Missing, index, timer->GetID()};
    }
    // Lists the writes in the order the logic issues them: index, trigger value, scene manager.
    // The scene write repeats the trigger value's number, type and state and differs only in the
    // target id.
    std::vector<Write> SetWrites(long long index, long long trigger, QelValueState state) const {
        const Write value{triggerValue->GetID(), QelValueType::Integer, state, trigger, timer->GetID()};
        Write scene = value;
        scene.id = sceneManager->GetID();
        return {IndexWrite(index), value, scene};
    }

    std::shared_ptr<QelDOM> dom;
    std::shared_ptr<QelChannel> channel;
    std::shared_ptr<QelTimerDP> timer;
    std::shared_ptr<QelVarDP> timeIndex, triggerValue;
    std::shared_ptr<QelMapDP> sceneManager;
    std::vector<Write> writes;
};

TEST_F(TimerLogic, FiredSwitchingTimeGoesToTheWriterWithTheSchedulerOn) {
    RecordWrites();
    struct Case {
        const char* what;
        int triggerValue;
        bool on;
        std::vector<Write> expected;
    };
    // On and off differ in the state of the value and not in its number: 7 is sent with state
    // Missing for on and Internal for off. The index write is the same for both. A trigger value
    // of 0 is a real value, whereas -1 suppresses the trigger and scene writes and leaves the
    // index alone.
    const std::vector<Case> cases = {
        {"switching on", 7, true, SetWrites(5, 7, QelValueState::Missing)},
        {"switching off", 7, false, SetWrites(5, 7, QelValueState::Internal)},
        {"trigger value 0 is sent", 0, true, SetWrites(5, 0, QelValueState::Missing)},
        {"no trigger value", -1, false, {IndexWrite(5)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writes.clear();
        ASSERT_TRUE(timer->SetTriggerValue(c.triggerValue, 4));
        EXPECT_TRUE(channel->HandleLogicSwitchTimeSet(timer->GetID(), 4, Binary(c.on)));
        EXPECT_EQ(writes, c.expected);
    }
    EXPECT_TRUE(timeIndex->GetUseWriteScheduler());
    EXPECT_TRUE(triggerValue->GetUseWriteScheduler());
    EXPECT_TRUE(sceneManager->GetUseWriteScheduler());
    EXPECT_EQ(timeIndex->GetValue().Type, QelValueType::Empty) << "the writer stores it later";
    // The triggering id is recorded on the datapoint at once, although its value is still empty
    // because the writer has merely been handed the request.
    EXPECT_EQ(timeIndex->GetLastTriggeredDpID(), timer->GetID());
}

TEST_F(TimerLogic, WithoutAWriterTheValuesAreWrittenDirectly) {
    TestSupport::LogCapture capture(QelLogLevel::Warning);
    // RecordWrites is not called here, so the hub has no writer to accept the value. The logic
    // then logs a warning and writes to the datapoint itself: settings id 4 arrives as index 5,
    // next to trigger value 7.
    channel->HandleLogicSwitchTimeSet(timer->GetID(), 4, Binary(false));
    EXPECT_EQ(static_cast<unsigned int>(timeIndex->GetValue()), 5u);
    EXPECT_EQ(timeIndex->GetValue().Type, QelValueType::Word);
    EXPECT_EQ(static_cast<int>(triggerValue->GetValue()), 7);
    EXPECT_TRUE(capture.Contains("(ID = " + std::to_string(timeIndex->GetID()) +
                                 ") to asynchronous scheduler. Trying to write value instead."));
}

TEST_F(TimerLogic, TheUrnSelectsTheKind) {
    RecordWrites();
    struct Case {
        const char* urn;
        std::size_t writes;
    };
    // Matching is a case-sensitive search for parts of the text. "FunctionTimer" and
    // "SwitchTimeSet" lead to three writes and "SwitchTime" alone to one. Since "SwitchTimeSet"
    // contains "SwitchTime", the longer word has to take precedence, or "xSwitchTimeSetx" would
    // give one write. Likewise "FunctionTimer" wins when both words occur.
    const Case cases[] = {
        {"urn:x:FunctionTimer:SwitchTime", 3},
        {"urn:x:FunctionTimer", 3},
        {"urn:x:SwitchTime:1", 1},
        {"SwitchTime.SwitchTimeSet", 3},
        {"xSwitchTimeSetx", 3},
        {"urn:x:switchtimeset", 0},
        {"urn:x:Dimmer", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.urn);
        writes.clear();
        channel->SetExtendedTypeUrn(c.urn);
        // The result is true even for a text that selects no kind, so it does not tell whether
        // something was written.
        EXPECT_TRUE(channel->HandleTimerChannelLogic(timer->GetID(), 4, Binary(true)));
        EXPECT_EQ(writes.size(), c.writes);
        if (!writes.empty()) {
            EXPECT_EQ(writes[0], IndexWrite(5));
        }
    }
}

TEST_F(TimerLogic, TimerAndSettingsLookups) {
    RecordWrites();
    const unsigned int id = timer->GetID();
    const std::string noSettings = "No data point (ID=" + std::to_string(id) + ") settings found at position = 9";
    struct Case {
        const char* what;
        unsigned int timerId;
        unsigned int settingsId;
        bool result;
        std::string line;  // empty: no line at Verbose or above
    };
    // The result does not simply follow from whether something was found. A missing timer id fails
    // silently, but an id that leads to no timer is logged and still counts as success. A missing
    // settings id succeeds silently, while an id without settings, such as 9, is logged and fails.
    const std::vector<Case> cases = {
        {"no timer id", NoId, 4, false, ""},
        {"no such object", 987654u, 4, true, "No timer data point object found with ID = 987654"},
        {"not a timer", timeIndex->GetID(), 4,  true,
         "No timer data point object found with ID = " + std::to_string(timeIndex->GetID())},
        {"no settings id", id, NoId, true, ""},
        {"no such settings", id, 9, false, noSettings},
    };
    using Logic = bool (QelChannel::*)(unsigned int, unsigned int, const QELVALUE&) const;
    // Both kinds must treat these lookups alike, so the same table runs through a pointer to each
    // member function.
    for (const Logic logic : {&QelChannel::HandleLogicSwitchTime, &QelChannel::HandleLogicSwitchTimeSet}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            TestSupport::LogCapture capture(QelLogLevel::Verbose);
            EXPECT_EQ(((*channel).*logic)(c.timerId, c.settingsId, Binary(true)), c.result);
            // An empty line demands silence, so a message that appears at Verbose level or above
            // fails the case.
            if (c.line.empty())
                EXPECT_TRUE(capture.Messages().empty()) << capture.Text();
            else
                EXPECT_TRUE(capture.Contains(c.line)) << capture.Text();
        }
    }
    EXPECT_TRUE(writes.empty());

    EXPECT_TRUE(channel->HandleLogicSwitchTime(id, 4, Binary(true)));
    EXPECT_EQ(writes, std::vector<Write>{IndexWrite(5)}) << "the switching-time kind writes only the index";
}

TEST_F(TimerLogic, MissingSceneManagerFailsAfterBothWrites) {
    RecordWrites();
    auto shortChannel = dom->m_Root.m_Channels.AddChannel_ptr(NoId);
    ASSERT_TRUE(shortChannel);
    // Copies positions 0 to 4 and leaves position 5 empty, so the index and trigger roles are
    // found and the scene manager is not.
    for (DWORD position = 0; position < 5; ++position)
        shortChannel->GetDataPointIds().Add(channel->GetDataPointIds().GetObjectIDAt(position));
    TestSupport::LogCapture capture(QelLogLevel::Error);
    EXPECT_FALSE(shortChannel->HandleLogicSwitchTimeSet(timer->GetID(), 4, Binary(true)));
    // The expectation is the full set without its last element, the scene write. The two earlier
    // writes have already gone out and are not taken back when the last step fails.
    std::vector<Write> expected = SetWrites(5, 7, QelValueState::Missing);
    expected.pop_back();
    EXPECT_EQ(writes, expected);
    const std::string channelId = std::to_string(shortChannel->GetID());
    // The failure is logged twice: by the lookup that finds no object, and by the caller that
    // names the failed step.
    EXPECT_TRUE(capture.Contains("No Scene manager object found inside channel with ID = " + channelId));
    EXPECT_TRUE(capture.Contains("Set time scene manager failed (Channel ID=" + channelId + ")."));
    EXPECT_FALSE(capture.Contains("Set time index failed"));
}

TEST_F(TimerLogic, RolesThatAreMissingOrOfAnotherClass) {
    RecordWrites();
    const auto knx = DOM::AddKnxDP(*dom, NoId);
    ASSERT_TRUE(knx);
    auto channel2 = dom->m_Root.m_Channels.AddChannel_ptr(NoId);
    ASSERT_TRUE(channel2);
    channel2->GetDataPointIds().Add(timer->GetID());
    channel2->GetDataPointIds().Add(knx->GetID());
    const std::string channelId = std::to_string(channel2->GetID());

    TestSupport::LogCapture capture(QelLogLevel::Error);
    // Position 1 holds a datapoint, but of a class the index step does not write to. That is
    // passed over silently and leaves the scheduler flag unset, whereas the empty position 2 below
    // is an error.
    EXPECT_TRUE(channel2->HandleTimeIndexDp(Binary(true), 1)) << "a datapoint of another class counts as success";
    EXPECT_FALSE(knx->GetUseWriteScheduler());
    EXPECT_TRUE(capture.Messages().empty()) << capture.Text();
    EXPECT_FALSE(channel2->HandleTriggerValueDp(Binary(true), 1));
    EXPECT_TRUE(capture.Contains("No TriggerValue data point object found inside channel with ID = " + channelId));
    // The timer datapoint at position 0 is not a map datapoint.
    channel2->GetDataPointIds().Add(timer->GetID());
    channel2->GetDataPointIds().Add(timer->GetID());
    channel2->GetDataPointIds().Add(timer->GetID());
    channel2->GetDataPointIds().Add(timer->GetID());
    EXPECT_FALSE(channel2->HandleSceneMangerDp(Binary(true), 1));
    EXPECT_TRUE(capture.Contains("No Scene manager object found inside channel with ID = " + channelId));
    EXPECT_TRUE(writes.empty());
}

TEST_F(TimerLogic, RefusedWritesAreReportedAndTheOthersStillRun) {
    // No writer: the writes go to the datapoints, and the TimeIndex one refuses.
    const auto refusing = container->CreateObject_ptr<RefusingVarDP>(QelObjectHandler::Managed,
                                                                      std::string("Refusing"), NoId);
    ASSERT_TRUE(refusing);
    auto channel2 = dom->m_Root.m_Channels.AddChannel_ptr(NoId);
    ASSERT_TRUE(channel2);
    // Swaps the datapoint at position 1 and shares the others with the fixture's channel, so the
    // trigger value of this run arrives at the fixture's own triggerValue.
    for (DWORD position = 0; position < 6; ++position)
        channel2->GetDataPointIds().Add(position == 1 ? refusing->GetID()
                                                      : channel->GetDataPointIds().GetObjectIDAt(position));
    TestSupport::LogCapture capture(QelLogLevel::Error);
    // One refused step makes the overall result false, but the steps after it are still carried
    // out.
    EXPECT_FALSE(channel2->HandleLogicSwitchTimeSet(timer->GetID(), 4, Binary(true)));
    EXPECT_TRUE(capture.Contains("Failed set value at TimeIndex data point with ID = " +
                                 std::to_string(refusing->GetID())));
    EXPECT_TRUE(capture.Contains("Set time index failed (Channel ID=" + std::to_string(channel2->GetID()) + ")."));
    EXPECT_EQ(static_cast<int>(triggerValue->GetValue()), 7) << "the trigger value is written all the same";
    // The scheduler flag is set on the datapoint even though the write itself is refused.
    EXPECT_TRUE(refusing->GetUseWriteScheduler());
}

TEST_F(TimerLogic, AFiredSwitchingTimeRunsTheLogicEndToEnd) {
    RecordWrites();
    Settings s;
    ASSERT_TRUE(QelCalendarDP::ConfigureTimePart(s, ConfigurationType::TimeRange, "07:30:00", "08:00:00", "", false,
                                                 "", false, "", ""));
    s.timerType = TimerType::CalDaily;
    // Index and trigger value are both 3 in this test, for different reasons: the index is
    // settings id 2 plus one, the trigger value is the 3 set here.
    s.triggerValue = 3;
    ASSERT_TRUE(timer->SetTimerSettings({{2, s}}));
    // The clock runs past both ends of the range, so the timer fires on at 07:30 and off at 08:00,
    // and each edge passes through the channel logic.
    const auto fired = RunTimerDP(*timer, clock, At(2024, 3, 4, 9, 0));
    EXPECT_EQ(fired, (std::vector<std::string>{"2 on 2024-03-04 07:30:00 +0100", "2 off 2024-03-04 08:00:00 +0100"}));
    // Six writes are expected, three for on followed by three for off. The two halves differ in
    // the state of the trigger and scene values.
    std::vector<Write> expected = SetWrites(3, 3, QelValueState::Missing);
    const std::vector<Write> off = SetWrites(3, 3, QelValueState::Internal);
    expected.insert(expected.end(), off.begin(), off.end());
    EXPECT_EQ(writes, expected);
}

}  // namespace
