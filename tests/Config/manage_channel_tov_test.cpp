// Channels built from the channel definitions of the test plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Config/ChannelCreateTestUtil.h"
#include "Config/HubTestUtil.h"
#include "Config/PluginTestUtil.h"
#include "Config/qelDOMdpKnx.h"
#include "Config/qelManageChannel.h"
#include "PAL/qelLog.h"

namespace {

using namespace ChannelCreateTest;
using PluginTest::Called;
using PluginTest::LoadedPlugin;
using PluginTest::LoaderLines;
using PluginTest::PluginFile;
// Gives the full path for opening the plug-in directly, and the directory and file name separately
// for the hub's loader.
const PluginFile kPlugin(TARNWICK_CHANNELDEF_PLUGIN_FULL);

// What one datapoint of a built channel is.
struct DP {
    // The first id in a build is the start id handed in; the following datapoints count up from it
    // in the order in which they are made.
    DWORD id;
    std::string name;
    std::string urn;
    unsigned int type;
    VT valueType;
    SubType subType;
    unsigned int operations;
    bool eventAlways;

    // Compares all members, so a field added here is checked by each list comparison without
    // further changes.
    bool operator==(const DP&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it to show a DP when a comparison
// fails. The type is printed in hex; since that setting stays on the stream, it is switched back
// before the other numbers.
void PrintTo(const DP& dp, std::ostream* out) {
    *out << "{" << dp.id << " \"" << dp.name << "\" " << dp.urn << " 0x" << std::hex << dp.type << std::dec << " vt "
         << static_cast<int>(dp.valueType) << " st " << static_cast<unsigned int>(dp.subType) << " ops "
         << dp.operations << (dp.eventAlways ? " always" : "") << "}";
}

// The channel's datapoints in list order; each must be filed in root
// collection 5 and linked to the channel.
std::vector<DP> DataPointsOf(QelDOM& dom, const std::shared_ptr<QelChannel>& channel) {
    std::vector<DP> result;
    // The list order is kept, because the tests rely on it: base datapoints come first, then those
    // of the channel's own level.
    for (const DWORD id : channel->GetDataPointIds().GetIds()) {
        const auto dp = std::dynamic_pointer_cast<QelDP>(dom.GetContainer().GetObjectFromID_ptr(id));
        if (!dp) {
            // An id that resolves to no datapoint fails the test but does not stop the walk. The
            // result is then too short, so the caller's comparison shows the gap as well.
            ADD_FAILURE() << "no datapoint " << id;
            continue;
        }
        // These checks run for each datapoint in each test that calls this helper, so the tests
        // don't repeat them.
        EXPECT_EQ(dp->GetChannel_ptr(), channel) << id;
        EXPECT_TRUE(dom.m_Root.m_DataPoints.ExistsObject(id)) << id;
        result.push_back({id, dp->GetName(), dp->GetExtendedTypeUrn(), dp->GetType(), dp->GetValueType(),
                          dp->GetValueSubType(), dp->GetOperations(), dp->GetValueEventAlways()});
    }
    return result;
}

std::vector<std::string> LinesAt(const TestSupport::LogCapture& log, const std::string& level) {
    std::vector<std::string> result;
    // The search is limited to position 0, which makes it a test for the prefix. The added space
    // ends the level's name.
    for (const std::string& line : LoaderLines(log))
        if (line.rfind(level + " ", 0) == 0) result.push_back(line);
    return result;
}

// What the switch definition yields with start id 7000 and KNX codes. Tests with another start id,
// code or name copy these two and change the copies.
const DP kSwitchState{7000, "State", "urn:tov:dp:switch:state", Knx, VT::Binary, SubType::Switch, R | W | E, false};
const DP kSwitchCommand{7001, "Command", "urn:tov:dp:switch:command", Knx, VT::Binary, SubType::Switch, R | W, true};

class ManageChannelTov : public ::testing::Test {
protected:
    void SetUp() override {
        // The assertion is fatal, so a plug-in that can't be started ends the test before its body
        // runs.
        ASSERT_TRUE(PluginTest::StartChannelDefinitions(dom.m_ChannelDefLib, kPlugin));
    }
    // Runs before the hub member is destroyed, so the plug-in is shut down while its loader still
    // exists, and a failing exit is noticed in each test.
    void TearDown() override { EXPECT_TRUE(dom.m_ChannelDefLib.Exit()); }

    // An empty channel 4000 that names the definition.
    std::shared_ptr<QelChannel> ChannelFor(const std::string& urn) {
        // The id is fixed, so a test that wants a second channel from here has to delete the first
        // one before.
        auto channel = dom.m_Root.m_Channels.AddChannel_ptr(4000);
        if (channel) channel->SetExtendedTypeUrn(urn);
        return channel;
    }
    // The codes are a copy, so the caller doesn't see which were used up. The id counter goes in
    // and out: on return it holds the next id not yet used. The channel must not be null, since
    // its URN is read here.
    bool Build(const std::shared_ptr<QelChannel>& channel, std::deque<unsigned int> codes, unsigned int& next) {
        return QelManageChannel::SetTovChannelAndCreateDPsFromURN(dom, channel, channel->GetExtendedTypeUrn(),
                                                                  CT::GeneralTovChannel, codes, next);
    }

    // Must stay first: members are initialised in the order of declaration, and both references
    // below are bound to parts of the hub.
    HubTest::Hub hub;
    QelDOM& dom = *hub.dom;
    QelDomContainer& container = hub.container;
};

// The base's datapoints first with the first code, then the dimmer's:
// position 0 renames the base's State, position 2 creates Brightness.
TEST_F(ManageChannelTov, BaseFirstThenOwnLevelWithTheNextCode) {
    // The test's own handle on the plug-in, through which it reads the calls the plug-in recorded.
    const LoadedPlugin loaded(kPlugin.path);
    ASSERT_NE(loaded.Trace(), nullptr);
    // With two codes the base takes Knx and the dimmer's own level Tov, and Tov is left in the
    // queue. With a single code both levels use it: the last code is not taken out.
    const struct {
        std::deque<unsigned int> codes;
        std::deque<unsigned int> left;
        unsigned int ownType;
        DWORD first;
    } cases[] = {{{Knx, Tov}, {Tov}, Tov, 7000}, {{Knx}, {Knx}, Knx, 7100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codes.size());
        // The trace goes on growing over both cases, so only the calls after this point belong to
        // the current one.
        const std::size_t calls = loaded.Trace()->calls.size();
        std::deque<unsigned int> codes = c.codes;
        // The channel id is 1000 below the first datapoint id: 6000 with 7000, then 6100 with
        // 7100. The cases don't share ids, so the first channel can stay.
        const auto channel = QelManageChannel::CreateChannel_ptr(dom, "urn:tov:channel:dimmer", codes,
                                                                 CT::GeneralTovChannel, c.first - 1000, c.first);
        ASSERT_TRUE(channel);
        EXPECT_EQ(codes, c.left);
        EXPECT_EQ(channel->GetName(), "Dimmer");
        EXPECT_EQ(channel->GetChannelType(), CT::GeneralTovChannel);
        EXPECT_EQ(channel->GetExtendedTypeUrn(), "urn:tov:channel:dimmer");
        DP state = kSwitchState, command = kSwitchCommand;
        state.name = "Dimmer state";
        state.id = c.first;
        command.id = c.first + 1;
        const DP brightness{c.first + 2, "Brightness", "urn:tov:dp:dimmer:brightness", c.ownType, VT::Scaling,
                            SubType::Percent, 7, false};
        EXPECT_EQ(DataPointsOf(dom, channel), (std::vector<DP>{state, command, brightness}));
        // Both defaults lead to the third datapoint, the one added by the dimmer itself, so the
        // positions in its definition count the base's datapoints too.
        EXPECT_EQ(channel->CachedDefaultDPRead(), c.first + 2);
        EXPECT_EQ(channel->CachedDefaultDPWrite(), c.first + 2);
        // Three ids are used, for instance 7000 to 7002. Renaming the base's State must not have
        // taken a fourth.
        EXPECT_FALSE(container.GetObjectFromID_ptr(c.first + 3));
        std::vector<std::string> lookups;
        const auto& trace = loaded.Trace()->calls;
        for (std::size_t i = calls; i < trace.size(); ++i)
            if (trace[i].what == "GetChannelDefinition") lookups.push_back(trace[i].text);
        // The dimmer is looked up, then its base, then the dimmer again for its own level once the
        // base is done.
        EXPECT_EQ(lookups, (std::vector<std::string>{"urn:tov:channel:dimmer", "urn:tov:channel:switch",
                                                     "urn:tov:channel:dimmer"}));
    }
}

// The override renames Command and applies its settings; empty texts keep
// the base's, the id and URN stay and no id is used.
TEST_F(ManageChannelTov, OverrideUpdatesTheBaseDatapoint) {
    const auto channel = ChannelFor("urn:test:chn:override");
    unsigned int next = 7000;
    ASSERT_TRUE(Build(channel, {Knx}, next));
    // Only the two base datapoints took an id; the override changes 7001 in place.
    EXPECT_EQ(next, 7002u);
    EXPECT_EQ(channel->GetName(), "Override");
    // Against the base's Command the name, value type, sub-type and operations differ, and the
    // always-event setting is switched off. Id, URN and type code are the base's.
    const DP level{7001, "Level", "urn:tov:dp:switch:command", Knx, VT::RelScaling, SubType::Percent, W | E, false};
    EXPECT_EQ(DataPointsOf(dom, channel), (std::vector<DP>{kSwitchState, level}));
    EXPECT_EQ(channel->CachedDefaultDPRead(), 7001u);
    EXPECT_EQ(channel->CachedDefaultDPWrite(), 7001u);
}

// The updated datapoint stays filed until the channel's deletion takes it,
// with the rest, out of the registry and the collections.
TEST_F(ManageChannelTov, UpdateWithUnknownValueTypeFailsTheChannel) {
    // Snapshots of the registry and the datapoint count. Comparing with them afterwards finds
    // leftovers of any kind, not just the ids this test expects.
    const std::set<DWORD> before = RegisteredIds(container);
    const DWORD dataPoints = dom.m_Root.m_DataPoints.GetCount();
    TestSupport::LogCapture log(QelLogLevel::Warning);
    std::deque<unsigned int> codes{Tov};
    // By the time the update fails, the base's datapoints exist already. CreateChannel_ptr has to
    // take them back together with the channel before it returns null.
    EXPECT_FALSE(QelManageChannel::CreateChannel_ptr(dom, "urn:test:chn:bad-update", codes, CT::GeneralTovChannel,
                                                     4000, 7000));
    // The unreadable type is only a warning in the log; the null result is what tells the caller
    // of the failure.
    EXPECT_EQ(LinesAt(log, "Warning"),
              (std::vector<std::string>{"Warning Invalid ivt \"Nonsense\" [CreateTovDPAndSet_ptr]"}));
    EXPECT_EQ(LinesAt(log, "Error"), std::vector<std::string>{});
    EXPECT_EQ(RegisteredIds(container), before);
    EXPECT_EQ(dom.m_Root.m_DataPoints.GetCount(), dataPoints);
}

// One datapoint definition per case, made into datapoint 7000.
TEST_F(ManageChannelTov, DatapointDefinitionTexts) {
    const std::string noOps = "Warning No Read, Write or Event found at datapoint definition [CreateTovDPAndSet_ptr]";
    // The defaults describe the ordinary datapoint, so a row names only what differs. Rows that
    // are not made fill these fields with placeholders, which are not read.
    struct Case {
        std::string name;
        bool made;
        VT valueType = VT::Binary;
        SubType subType = SubType::Switch;
        unsigned int operations = 7;
        bool eventAlways = false;
        std::string warning = "";
    };
    // The value type must match as a whole: percent and percentage give different types, and
    // "Percentages" is refused instead of being taken for one of them. An unknown sub-type is
    // milder and becomes Generic. A missing read or event entry fails the datapoint, while an odd
    // always-event text only warns and still switches it on.
    const Case cases[] = {
        {"ivt-percent", true, VT::Scaling},
        {"ivt-percentage", true, VT::RelScaling},
        {"ivt-temperature", true, VT::Float},
        {"ivt-by-name", true, VT::String},
        {"ivt-percentages", false, {}, {}, 0, false,
         "Warning Invalid ivt \"Percentages\" [CreateTovDPAndSet_ptr]"},
        {"ivt-empty", false, {}, {}, 0, false, "Warning No ivt found at datapoint definition [CreateTovDPAndSet_ptr]"},
        {"ivt-empty-remainder", false, {}, {}, 0, false, "Warning Invalid ivt \"\" [CreateTovDPAndSet_ptr]"},
        {"ist-empty", false, {}, {}, 0, false, "Warning No ist found at datapoint definition [CreateTovDPAndSet_ptr]"},
        {"ist-unknown", true, VT::Binary, SubType::Generic},
        {"ops-m-o-n", true, VT::Binary, SubType::Switch, R | W},
        {"ops-mandatory", true, VT::Binary, SubType::Switch, W | E},
        {"ops-no-event", false, {}, {}, 0, false, noOps},
        {"ops-no-read", false, {}, {}, 0, false, noOps},
        {"event-always-true", true, VT::Binary, SubType::Switch, 7, true},
        {"event-always-yes", true, VT::Binary, SubType::Switch, 7, true,
         "Warning Invalid value for EventAlways: \"yes\" [CreateTovDPAndSet_ptr]"},
        {"event-always-empty", true, VT::Binary, SubType::Switch, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string urn = "urn:test:dp:" + c.name;
        auto channel = dom.m_Root.m_Channels.AddChannel_ptr(4000);
        ASSERT_TRUE(channel);
        channel->SetExtendedTypeUrn(urn);
        TestSupport::LogCapture log(QelLogLevel::Verbose);
        unsigned int next = 7000;
        EXPECT_EQ(Build(channel, {Tov}, next), c.made);
        // The id is used up even when the definition is refused, so the counter moves to 7001 in
        // both outcomes.
        EXPECT_EQ(next, 7001u);
        EXPECT_EQ(LinesAt(log, "Warning"), c.warning.empty() ? std::vector<std::string>{}
                                                               : std::vector<std::string>{c.warning});
        EXPECT_EQ(LinesAt(log, "Error"), std::vector<std::string>{});
        if (c.made) {
            EXPECT_EQ(DataPointsOf(dom, channel), (std::vector<DP>{{7000, "Value", "urn:tov:dp:case", Tov, c.valueType,
                                                                    c.subType, c.operations, c.eventAlways}}));
            EXPECT_EQ(channel->GetName(), c.name);
        } else {
            // A refused datapoint must leave no trace in the registry, the root collection or the
            // channel's list.
            EXPECT_FALSE(container.GetObjectFromID_ptr(7000));
            EXPECT_FALSE(dom.m_Root.m_DataPoints.ExistsObject(7000));
            EXPECT_EQ(channel->GetDataPointIds().GetCount(), 0u);
        }
        // Frees ids 4000 and 7000, which the next case uses again.
        ASSERT_TRUE(QelManageChannel::DeleteChannel(dom, *channel));
    }
}

TEST_F(ManageChannelTov, DefaultIndicesBeyondTheListSetNothing) {
    const auto channel = ChannelFor("urn:test:chn:defaults-beyond");
    unsigned int next = 7000;
    // A default position past the end of the list is no failure: both datapoints are made, the
    // build succeeds, and the two defaults simply stay unset.
    ASSERT_TRUE(Build(channel, {Tov}, next));
    EXPECT_EQ(channel->GetDataPointIds().GetIds(), (std::vector<unsigned int>{7000, 7001}));
    EXPECT_EQ(channel->CachedDefaultDPRead(), None);
    EXPECT_EQ(channel->CachedDefaultDPWrite(), None);
}

// The second definition fails: 7000 stays, 7001 is used up, the third is
// not made.
TEST_F(ManageChannelTov, FailingDefinitionStopsTheWalk) {
    const auto channel = ChannelFor("urn:test:chn:second-fails");
    unsigned int next = 7000;
    // Building into an existing channel does not clean up after a failure, unlike
    // CreateChannel_ptr, which deletes the channel it made. Whoever calls this with their own
    // channel still has the first datapoint in it.
    EXPECT_FALSE(Build(channel, {Tov}, next));
    EXPECT_EQ(next, 7002u);
    EXPECT_EQ(channel->GetDataPointIds().GetIds(), (std::vector<unsigned int>{7000}));
    EXPECT_FALSE(container.GetObjectFromID_ptr(7001));
    EXPECT_FALSE(container.GetObjectFromID_ptr(7002));
}

// Bases that are being expanded already, or too deep a chain, fail before
// any datapoint is made.
TEST_F(ManageChannelTov, BaseChainsEndCleanly) {
    // Errors come from the inside out. In the cycle, b can't use a as its base because a is still
    // being expanded, which logs a; then a fails for want of b, which logs b.
    const struct {
        std::string urn;
        std::vector<std::string> errors;
    } cases[] = {
        {"urn:test:chn:self", {"Base Channel definition URN not found: urn:test:chn:self"}},
        {"urn:test:chn:cycle-a",
         {"Base Channel definition URN not found: urn:test:chn:cycle-a",
          "Base Channel definition URN not found: urn:test:chn:cycle-b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.urn);
        const std::set<DWORD> before = RegisteredIds(container);
        TestSupport::LogCapture log(QelLogLevel::Error);
        std::deque<unsigned int> codes{Tov};
        EXPECT_FALSE(QelManageChannel::CreateChannel_ptr(dom, c.urn, codes, CT::GeneralTovChannel, 4000, 7000));
        std::vector<std::string> expected;
        for (const std::string& error : c.errors)
            expected.push_back("Error " + error + " [SetTovChannelAndCreateDPsFromURN]");
        EXPECT_EQ(LinesAt(log, "Error"), expected);
        // No datapoint and no channel may be left, as the chain is followed to its end before
        // anything of a level is created.
        EXPECT_EQ(RegisteredIds(container), before);
    }
}

TEST_F(ManageChannelTov, ChainsUpToSixteenLevels) {
    // The plug-in's chain must be one level longer than allowed, so that one start fits exactly
    // and the next does not. If the limit changes, the plug-in's chain has to follow.
    ASSERT_EQ(TestPlugin::DeepestLevel, QelManageChannel::MaxDefinitionDepth + 1);
    // Levels 2 to 17 are 16 definitions with one datapoint each, so the ids run from 7000 to 7015
    // and the next is 7016. The deepest base, level 17, comes first in the list.
    const auto channel = ChannelFor(TestPlugin::DeepUrn(2));
    unsigned int next = 7000;
    ASSERT_TRUE(Build(channel, {Tov}, next));
    EXPECT_EQ(next, 7016u);
    EXPECT_EQ(channel->GetName(), "Deep 2");
    const auto dataPoints = DataPointsOf(dom, channel);
    ASSERT_EQ(dataPoints.size(), 16u);
    EXPECT_EQ(dataPoints.front().name, "Level 17");
    EXPECT_EQ(dataPoints.back().name, "Level 2");
    // The channel below is made with the same id.
    ASSERT_TRUE(QelManageChannel::DeleteChannel(dom, *channel));

    TestSupport::LogCapture log(QelLogLevel::Error);
    const auto deeper = ChannelFor(TestPlugin::DeepUrn(1));
    next = 7000;
    // Starting at level 1 makes 17 definitions, one too many. Level 17 is refused, and since each
    // base is expanded before its own level creates anything, the counter stays at 7000.
    EXPECT_FALSE(Build(deeper, {Tov}, next));
    EXPECT_EQ(next, 7000u);
    EXPECT_EQ(deeper->GetDataPointIds().GetCount(), 0u);
    const auto errors = LinesAt(log, "Error");
    // One line from each of levels 16 down to 1, each naming the base it could not get; the first
    // therefore names level 17.
    ASSERT_EQ(errors.size(), 16u);
    EXPECT_EQ(errors.front(),
              "Error Base Channel definition URN not found: " + TestPlugin::DeepUrn(17) +
                  " [SetTovChannelAndCreateDPsFromURN]");
}

// The definition is asked again after its base: no answer then fails.
TEST_F(ManageChannelTov, SecondLookupWithoutAnswerFails) {
    const auto channel = ChannelFor(TestPlugin::VanishingUrn);
    TestSupport::LogCapture log(QelLogLevel::Error);
    unsigned int next = 7000;
    // The first lookup answers and leads to the switch as base; the one for the channel's own
    // level does not. The message lacks the word "Base", which tells this failure from a missing
    // base.
    EXPECT_FALSE(Build(channel, {Knx}, next));
    EXPECT_EQ(LinesAt(log, "Error"), (std::vector<std::string>{"Error Channel definition URN not found: " +
                                                                std::string(TestPlugin::VanishingUrn) +
                                                                " [SetTovChannelAndCreateDPsFromURN]"}));
    // The base was already complete by then, and its two datapoints stay in the channel.
    EXPECT_EQ(DataPointsOf(dom, channel), (std::vector<DP>{kSwitchState, kSwitchCommand}));
}

TEST_F(ManageChannelTov, UnknownUrnAndKnxChannelOfOtherClass) {
    const std::set<DWORD> before = RegisteredIds(container);
    TestSupport::LogCapture log(QelLogLevel::Error);
    EXPECT_FALSE(QelManageChannel::CreateChannel_ptr(dom, "urn:tov:channel:unknown", Tov, CT::GeneralTovChannel,
                                                     4000, 7000));
    EXPECT_EQ(LinesAt(log, "Error"), (std::vector<std::string>{"Error Channel definition URN not found: "
                                                               "urn:tov:channel:unknown [SetTovChannelAndCreateDPsFromURN]"}));
    // A KNX GA channel takes only KNX datapoints.
    EXPECT_FALSE(QelManageChannel::CreateChannel_ptr(dom, "urn:tov:channel:switch", Tov, CT::KnxGaChannel, 4000,
                                                     7000));
    // Checked after both failures. The successful call below uses ids 4000 and 7000 again, which
    // works only because the failed calls gave them back.
    EXPECT_EQ(RegisteredIds(container), before);
    const auto knx = QelManageChannel::CreateChannel_ptr(dom, "urn:tov:channel:switch", Knx, CT::KnxGaChannel,
                                                         4000, 7000);
    ASSERT_TRUE(knx);
    EXPECT_EQ(DataPointsOf(dom, knx), (std::vector<DP>{kSwitchState, kSwitchCommand}));
}

TEST_F(ManageChannelTov, NoChannelGivesNoDatapoints) {
    std::deque<unsigned int> codes{Tov};
    unsigned int next = 7000;
    // Here a null channel counts as nothing to do and gives true, while the two functions below
    // report it as a failure.
    EXPECT_TRUE(QelManageChannel::SetTovChannelAndCreateDPs(dom, nullptr, CT::GeneralTovChannel, codes, 7000));
    EXPECT_FALSE(QelManageChannel::SetTovChannelAndCreateDPsFromURN(dom, nullptr, "urn:tov:channel:switch",
                                                                    CT::GeneralTovChannel, codes, next));
    EXPECT_FALSE(QelManageChannel::CreateTovDPAndSet_ptr(dom, TestPlugin::Case(0, "Value"), nullptr, Tov, next,
                                                         CT::GeneralTovChannel));
    // The null channel is noticed before an id is taken, so the counter has not moved.
    EXPECT_EQ(next, 7000u);
    EXPECT_FALSE(container.GetObjectFromID_ptr(7000));
}

// Without a plug-in the channel goes again, and nothing is logged as an error.
TEST(ManageChannelTovWithoutPlugin, FailsQuietlyAndDeletesTheChannel) {
    // A plain hub instead of the fixture, whose SetUp would start the plug-in.
    HubTest::Hub hub;
    const std::set<DWORD> before = RegisteredIds(hub.container);
    TestSupport::LogCapture log(QelLogLevel::Verbose);
    // Both channel types use the same ids, so the second round also depends on the first having
    // deleted its channel.
    for (const CT type : {CT::GeneralTovChannel, CT::KnxGaChannel}) {
        EXPECT_FALSE(QelManageChannel::CreateChannel_ptr(*hub.dom, "urn:tov:channel:switch", Knx, type, 4000, 7000));
        EXPECT_EQ(RegisteredIds(hub.container), before);
    }
    EXPECT_EQ(LinesAt(log, "Error"), std::vector<std::string>{});
}

// The whole road through the hub's loader: load, initialise, build, look a
// type up, exit.
TEST(ManageChannelTovEndToEnd, ThroughTheHubsLoader) {
    HubTest::Hub hub;
    QelDOM& dom = *hub.dom;
    QelChannelDefLib& lib = dom.m_ChannelDefLib;
    // The loader takes the directory, with a closing slash, and the file name in two separate
    // calls, both before Init.
    ASSERT_TRUE(lib.SetLibraryPath((kPlugin.directory + "/").c_str()));
    ASSERT_TRUE(lib.SetLibraryName(kPlugin.name.c_str()));
    const std::string argument = "arg";
    ASSERT_NE(lib.Init(argument.c_str()), nullptr);
    {
        // This handle keeps the plug-in in memory beyond the hub's exit, so the trace can still be
        // read then. The block ends its life before the check that the plug-in is no longer
        // mapped.
        const LoadedPlugin loaded(kPlugin.path);
        const TestPlugin::Trace* trace = loaded.Trace();
        ASSERT_NE(trace, nullptr);
        // The plug-in must have received the address of the program's own logging configuration,
        // not of a copy.
        EXPECT_EQ(trace->loggingConfig, static_cast<const void*>(&g_sc));
        ASSERT_GE(trace->calls.size(), 2u);
        // Logging is set up before Init, so the plug-in can already log while it initialises; Init
        // then gets the argument given to the loader.
        EXPECT_EQ(trace->calls[0], Called("InitLogging"));
        EXPECT_EQ(trace->calls[1], Called("Init", argument.c_str()));

        std::deque<unsigned int> codes{Tov};
        const auto channel =
            QelManageChannel::CreateChannel_ptr(dom, "urn:tov:channel:dimmer", codes, CT::GeneralTovChannel, 6000, 7000);
        ASSERT_TRUE(channel);
        EXPECT_EQ(channel->GetID(), 6000u);
        DP state = kSwitchState, command = kSwitchCommand;
        state.name = "Dimmer state";
        // With a single code the base's datapoints also get Tov, unlike in the expected values
        // above, which carry Knx.
        state.type = command.type = Tov;
        EXPECT_EQ(DataPointsOf(dom, channel),
                  (std::vector<DP>{state, command,
                                   {7002, "Brightness", "urn:tov:dp:dimmer:brightness", Tov, VT::Scaling,
                                    SubType::Percent, 7, false}}));

        std::string text;
        EXPECT_TRUE(dom.GetChannelTypeDefinition("Dimmer", text));
        EXPECT_EQ(text, TestPlugin::ChannelTypeDefinitions().at("Dimmer"));

        ASSERT_TRUE(lib.Exit());
        // The loader must pass the exit on to the plug-in exactly once.
        EXPECT_EQ(std::count(trace->calls.begin(), trace->calls.end(), Called("Exit")), 1);
    }
    // Both handles are gone now, the loader's and the test's, so a plug-in that is still mapped
    // would mean that one of them was not released.
    EXPECT_FALSE(PluginTest::IsMapped(kPlugin.path));
    EXPECT_FALSE(lib.IsLoaded());
}

}  // namespace
