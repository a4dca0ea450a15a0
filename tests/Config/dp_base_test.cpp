/*
 * Checks the configuration side of datapoints: defaults, name conversions, setter limits, type
 * changes, field handlers, metadata, copying and clean-up. The fixture supplies the container, the
 * root collection and the helpers that make datapoints and channels and join them. Two links
 * recur: a datapoint falls back on its channel for handler settings and parent rights, and
 * datapoints and channels of one container share a table of handler names. Where an object has to
 * disappear, both the container's entry and the test's own pointer must go, and its ID is saved
 * first.
 */
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Config/qelDOMchn.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMdpVar.h"
#include "DataPointTestUtil.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using DataPointTest::FieldDP;
using DataPointTest::Make;
using TestSupport::LogCapture;
using VT = QelValueType;
using ST = QelValueState;
using SubType = QelDP::QelValueSubType;
using Policy = QelDP::DEFAULT_VALUE_INIT;

namespace {

// Adds nothing of its own; it gives these tests a suite name while the container, root and helper
// functions come from the shared fixture.
class DataPointBase : public DataPointTest::Fixture {};

// Shows type and state but not the data, so a Float default of 2.5 becomes "Float/Default". Tests
// that care about the number compare it separately.
std::string Show(const QELVALUE& v) {
    return fmt::format("{}/{}", QELVALUE::GetNameFromValueType(v.Type), QELVALUE::GetNameFromValueState(v.State));
}

}  // namespace

TEST_F(DataPointBase, NewDataPointDefaults) {
    // Built directly and unregistered, so it receives no ID and still reports 0xFFFFFFFF at the
    // end.
    QelDP dp(QelObjectHandler::Unregistered, *container, "DP", 0);
    // Every property is turned into text so that fields of different types fit one table. The
    // label is printed when a row fails.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"type code", fmt::format("{:#x}", dp.GetType())},
        {"value type", std::string(QELVALUE::GetNameFromValueType(dp.GetValueType()))},
        {"sub-type", std::to_string(static_cast<int>(dp.GetValueSubType()))},
        {"operations", std::to_string(dp.GetOperations())},
        {"ValueEventAlways", std::to_string(dp.GetValueEventAlways())},
        {"policy", std::string(QelDP::GetNameFromDefaultValueInit(dp.GetDefaultValueInitType()))},
        {"cache timeout", std::to_string(dp.GetCacheTimeout().count())},
        {"polling time", std::to_string(dp.GetPollingTime().count())},
        {"own field handler", std::string(dp.GetFieldHandler(true))},
        {"flags", fmt::format("{}{}{}{}", dp.GetWriteChangedValueOnly(), dp.UseScheduler(), dp.PermitReadFromBus(),
                              dp.SaveValue())},
        {"timestamps", fmt::format("{} {}", dp.GetTimestamp(), dp.GetLastTimestamp())},
        {"last trigger", fmt::format("{:#x} {}", dp.GetLastTriggeredDpID(), dp.GetLastTriggeredDpTime())},
        {"current value", Show(dp.GetValue())},
        {"last value", Show(dp.GetLastValue())},
        {"default value", Show(dp.GetDefaultValue())},
        {"extended type", dp.GetExtendedTypeUrn()},
        {"proxies", std::to_string(dp.GetProxyDataPoints().size())},
        {"IsTypeOf 0x41 0x1 0x3", fmt::format("{}{}{}", dp.IsTypeOf(0x41), dp.IsTypeOf(0x1), dp.IsTypeOf(0x3))},
    };
    // Matched to the rows by position, so a new row needs its expected text at the same place.
    // Booleans appear in two forms: std::to_string gives "1", while fmt writes "false", four of
    // them in a row without separators for the flags.
    const std::vector<std::string> expected = {
        "0x41", "Empty", "0", "7", "1", "None", "0", "0", "", "falsefalsefalsefalse", "0 0", "0xffffffff 0",
        "Empty/Missing", "Empty/Missing", "Empty/Default", "", "0", "truetruefalse"};
    // Must stop the test on a mismatch, since the loop indexes both lists with one counter.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].second, expected[i]) << rows[i].first;
    EXPECT_EQ(dp.GetID(), 0xFFFFFFFFu);
}

TEST(DataPointNames, OperationFlags) {
    // Covers the eight combinations of three bits, each of which must survive the trip to a name
    // and back.
    for (unsigned flags = 0; flags <= 7; ++flags) {
        const std::string name = QelDP::GetNameFromOperationFlags(static_cast<unsigned char>(flags));
        EXPECT_EQ(QelDP::GetOperationFlagsFromName(name), flags) << name;
    }
    // 0 and 7 have words of their own, and other values are spelled bit by bit. Bits above the
    // lowest three are ignored in the spelling, so 8 gives "-/-/-" rather than "NONE", and 9 (8 +
    // 1) gives "READ/-/-".
    const std::vector<std::pair<unsigned char, std::string>> names = {
        {0, "NONE"}, {7, "ALL"}, {3, "READ/WRITE/-"}, {5, "READ/-/EVENT"}, {2, "-/WRITE/-"}, {4, "-/-/EVENT"},
        {8, "-/-/-"}, {9, "READ/-/-"}};
    for (const auto& [flags, name] : names) EXPECT_EQ(QelDP::GetNameFromOperationFlags(flags), name);

    // Parsing ignores case and looks for the flag words anywhere in the text: "READWRITE" gives 1
    // + 2 = 3 and "events" gives 4. "none" does not cancel a flag word that follows it, so "  none
    // of read" gives 1. Text without a complete flag word, such as "rea", gives 0.
    const std::vector<std::pair<std::string, unsigned char>> texts = {
        {"  read, event \t", 5}, {"all", 7},      {" ALL\n", 7},      {"none", 0},     {"rea", 0},
        {"READWRITE", 3},        {"read/write", 3}, {"write read", 3}, {"READ/-/EVENT", 5}, {"events", 4},
        {"anything", 0},         {"", 0},         {"  none of read", 1}};
    for (const auto& [text, flags] : texts) EXPECT_EQ(QelDP::GetOperationFlagsFromName(text), flags) << text;
}

TEST(DataPointNames, SubTypesAndPolicies) {
    const std::vector<std::pair<std::string_view, std::uint32_t>> subTypes = {
        {"Generic", 0},  {"Bool", 2001},  {"Temperature", 3003}, {"Scene", 4001}, {"Json", 8006},
        {"Enable", 3},   {"Lux", 3005},   {"EMail", 21},         {"Enum", 29},    {"Rotate", 36}};
    for (const auto& [name, code] : subTypes) {
        EXPECT_EQ(static_cast<std::uint32_t>(QelDP::GetValueSubTypeFromName(name)), code) << name;
        EXPECT_EQ(QelDP::GetNameFromValueSubType(static_cast<SubType>(code)), name);
    }
    // Sub-type names must match exactly. Case and a trailing blank matter here, unlike for the
    // operation flags, and a miss falls back to Generic without any signal to the caller.
    for (std::string_view unknown : {"temperature", "", "Scene "})
        EXPECT_EQ(QelDP::GetValueSubTypeFromName(unknown), SubType::Generic) << unknown;
    // Codes inside a gap, such as 5, are as unknown as those beyond the end. The placeholder text
    // does not lead back to the code.
    for (std::uint32_t unknown : {5u, 2000u, 0xFFFFFFFFu})
        EXPECT_EQ(QelDP::GetNameFromValueSubType(static_cast<SubType>(unknown)), "<unknown>");

    const std::vector<std::pair<std::string_view, Policy>> policies = {{"None", Policy::None},
                                                                       {"Value", Policy::Value},
                                                                       {"ReadOnStart", Policy::ReadOnStart},
                                                                       {"Always", Policy::Always},
                                                                       {"FirstChangeEvent", Policy::FirstChangeEvent}};
    for (const auto& [name, policy] : policies) {
        EXPECT_EQ(QelDP::GetDefaultValueInitFromName(name), policy);
        EXPECT_EQ(QelDP::GetNameFromDefaultValueInit(policy), name);
    }
    // Policy names are case-sensitive too, so "always" quietly becomes None.
    EXPECT_EQ(QelDP::GetDefaultValueInitFromName("always"), Policy::None);
    EXPECT_EQ(QelDP::GetNameFromDefaultValueInit(static_cast<Policy>(5)), "None");
}

TEST_F(DataPointBase, SettersRefuseOutOfRangeCodes) {
    auto dp = MakeDP();
    EXPECT_TRUE(dp->SetOperations(5));
    // 8 is the first value outside the three operation bits. A refused call leaves the earlier
    // setting, 5, in place.
    EXPECT_FALSE(dp->SetOperations(8));
    EXPECT_EQ(dp->GetOperations(), 5);
    EXPECT_TRUE(dp->SetDefaultValueInitType(Policy::FirstChangeEvent));
    EXPECT_FALSE(dp->SetDefaultValueInitType(static_cast<Policy>(5)));
    EXPECT_EQ(dp->GetDefaultValueInitType(), Policy::FirstChangeEvent);
    // Sub-types are not checked against the known codes: 12345 is accepted and read back
    // unchanged.
    EXPECT_TRUE(dp->SetValueSubType(static_cast<SubType>(12345)));
    EXPECT_EQ(static_cast<std::uint32_t>(dp->GetValueSubType()), 12345u);
    // A negative timeout is stored as given, so code that uses it cannot assume zero or more.
    dp->SetCacheTimeout(-3s);
    EXPECT_EQ(dp->GetCacheTimeout(), -3s);
}

TEST_F(DataPointBase, SetValueTypeResetsValuesOfAnotherType) {
    // With a controlled clock, the timestamps can be compared for equality instead of within a
    // tolerance.
    TestSupport::FakeClock clock;
    struct Case {
        VT stored;    // type of the current value (and, after a second store, of the last value)
        VT newType;
        bool reset;
    };
    // A stored value survives if it is Empty or already has the new type. Null does not count as
    // Empty: a Null value is reset although it carries no number.
    const std::vector<Case> cases = {{VT::Integer, VT::Float, true},
                                     {VT::Integer, VT::Integer, false},
                                     {VT::Empty, VT::Float, false},
                                     {VT::Null, VT::Float, true},
                                     {VT::String, VT::Binary, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} -> {}", QELVALUE::GetNameFromValueType(c.stored),
                                 QELVALUE::GetNameFromValueType(c.newType)));
        // Null and Empty describe what a value holds, so those cases use an Integer datapoint to
        // hold them.
        auto dp = MakeDP("DP", c.stored == VT::Null || c.stored == VT::Empty ? VT::Integer : c.stored);
        QELVALUE stored(c.stored);
        ASSERT_TRUE(dp->SetValue(stored, ""));
        // Storing the same value again gives the last value and its timestamp something to lose in
        // the type change.
        ASSERT_TRUE(dp->SetValue(stored, ""));
        ASSERT_EQ(dp->GetTimestamp(), clock.NowSeconds());
        ASSERT_TRUE(dp->SetDefaultValue(Make(dp->GetValueType(), 0)));

        dp->SetValueType(c.newType);
        EXPECT_EQ(dp->GetValueType(), c.newType);
        const QELVALUE current = dp->GetValue();
        const QELVALUE last = dp->GetLastValue();
        EXPECT_EQ(current.Type, c.reset ? VT::Empty : c.stored);
        EXPECT_EQ(last.Type, c.reset ? VT::Empty : c.stored);
        if (c.reset) {
            EXPECT_EQ(current.State, ST::Missing);
            EXPECT_TRUE(current.Data.Time.Local) << "cleared as a local time";
        }
        // A reset puts both timestamps back to 0, the figure a new datapoint starts with, so old
        // times do not stay beside a cleared value.
        EXPECT_EQ(dp->GetTimestamp(), c.reset ? 0 : clock.NowSeconds());
        EXPECT_EQ(dp->GetLastTimestamp(), c.reset ? 0 : clock.NowSeconds());
        EXPECT_EQ(dp->GetDefaultValue().State, ST::Default) << "the default value is not touched";
    }
}

TEST_F(DataPointBase, DefaultValueTakesEmptyOrItsOwnType) {
    for (VT type : {VT::Binary, VT::Float, VT::String, VT::DateTime}) {
        auto dp = MakeDP("DP", type);
        // An Empty default is accepted whatever the datapoint's type is, which gives callers a way
        // to clear a default.
        EXPECT_TRUE(dp->SetDefaultValue(QELVALUE()));
        EXPECT_EQ(Show(dp->GetDefaultValue()), "Empty/Default");
    }
    auto dp = MakeDP("DP", VT::Float);
    // No conversion takes place: an Integer 3 is refused for a Float datapoint even though it
    // could be represented exactly.
    EXPECT_FALSE(dp->SetDefaultValue(Make(VT::Integer, 3)));
    EXPECT_TRUE(dp->SetDefaultValue(Make(VT::Float, 2.5)));
    const QELVALUE stored = dp->GetDefaultValue();
    EXPECT_EQ(Show(stored), "Float/Default");
    EXPECT_DOUBLE_EQ(stored.Data.Double, 2.5);
}

TEST_F(DataPointBase, FieldHandlerNamesAreSharedAndInherited) {
    auto a = MakeDP("A");
    auto b = MakeDP("B");
    auto channel = MakeChannel();
    auto table = container->GetFieldHandlerTable_ptr();
    ASSERT_EQ(table, container->GetFieldHandlerTable_ptr());

    // Comes before any handler is named, because parameters are accepted only beside a handler
    // name of the object's own.
    EXPECT_FALSE(b->SetFieldHandlerParams({{"p", "1"}})) << "no handler of its own";
    a->SetFieldHandler("knx");
    b->SetFieldHandler("knx");
    channel->SetFieldHandler("tov");
    EXPECT_EQ(table->Size(), 2u) << "one entry per name for datapoints and channels alike";
    // Compares addresses, not text: both views must point at the same stored characters. Equal
    // strings alone would not show that the entry is shared.
    EXPECT_EQ(a->GetFieldHandler(true).data(), b->GetFieldHandler(true).data());

    Join(*channel, b);
    // An empty name drops b's own handler. Asking with false then falls back to the channel's,
    // while asking with true still reports just b's own, which is empty.
    b->SetFieldHandler("");
    EXPECT_EQ(b->GetFieldHandler(false), "tov");
    EXPECT_EQ(b->GetFieldHandler(true), "");
    EXPECT_FALSE(b->SetFieldHandlerParams({{"p", "1"}}));
    ASSERT_TRUE(channel->SetFieldHandlerParams({{"HandleValue", "true"}, {"port", "3671"}}));
    // Fetched as a separate copy and checked again after the channel has gone.
    const QelFieldHandlerParams inherited = b->GetFieldHandlerParams();
    EXPECT_EQ(inherited, (QelFieldHandlerParams{{"HandleValue", "true"}, {"port", "3671"}}));

    // Naming a handler again ends the inheritance for the parameters as well, so the channel's
    // list no longer shows through.
    b->SetFieldHandler("knx");
    EXPECT_TRUE(b->GetFieldHandlerParams().empty()) << "an own handler brings its own (empty) list";
    EXPECT_TRUE(b->SetFieldHandlerParams({{"ga", "1/2/3"}}));
    EXPECT_EQ(b->GetFieldHandlerParams(), (QelFieldHandlerParams{{"ga", "1/2/3"}}));

    // The channel must be released by the container and by this test before b's link to it fails.
    container->Remove(channel->GetID());
    channel.reset();
    // Clearing the name does not clear the parameter list. With no channel to inherit from, the
    // getter returns the list that b still holds.
    b->SetFieldHandler("");
    EXPECT_EQ(b->GetFieldHandler(false), "") << "the channel is gone";
    EXPECT_EQ(b->GetFieldHandlerParams(), (QelFieldHandlerParams{{"ga", "1/2/3"}})) << "its own list, unused";
    EXPECT_EQ(inherited.size(), 2u) << "the copy outlives the channel";
}

TEST_F(DataPointBase, ObjectsBuiltBeforeTheirNamesShareOneTable) {
    // A datapoint built before any other object (as the root's own
    // datapoint is) names the same entries as one built later.
    QelVarDP early(QelObjectHandler::Unregistered, *container, "Early", 0);
    early.SetFieldHandler("urn:tov:dp:gateway");
    auto late = MakeDP();
    late->SetFieldHandler("urn:tov:dp:gateway");
    EXPECT_EQ(early.GetFieldHandler(true).data(), late->GetFieldHandler(true).data());

    QelDomContainer other;
    // Belongs to the second container, so its name must not raise the first table's count above
    // the one shared entry.
    QelDP foreign(QelObjectHandler::Unregistered, other, "Foreign", 0);
    foreign.SetFieldHandler("other");
    EXPECT_EQ(container->GetFieldHandlerTable_ptr()->Size(), 1u) << "each container keeps its own table";
}

TEST_F(DataPointBase, MetadataProperties) {
    struct Row {
        // The metadata key behind the property; a value set through the property must be readable
        // under it.
        std::string key;
        // Holds a pointer to a member function, which std::function calls with the datapoint as
        // first argument.
        std::function<std::string(const QelDP&)> get;
        std::function<void(QelDP&, std::string)> set;
        // Expected in the log when the key has not been set at all.
        std::string absentLine;
        // What the getter returns for a property that exists but is empty. The binary names fall
        // back to "0" and "1" here, while an absent one reads as an empty string.
        std::string whenEmpty;
    };
    const std::vector<Row> rows = {
        {"MIN", &QelDP::GetMinProperty, &QelDP::SetMinProperty, "GetMinProperty: min value does not exist.", ""},
        {"MAX", &QelDP::GetMaxProperty, &QelDP::SetMaxProperty, "GetMaxProperty: max value does not exist.", ""},
        {"RANGE", &QelDP::GetRangeProperty, &QelDP::SetRangeProperty, "GetRangeProperty: range value does not exist.",
         ""},
        {"RESOLUTION", &QelDP::GetResolutionProperty, &QelDP::SetResolutionProperty,
         "GetResolutionProperty: resolution value", ""},
        {"UNIT", &QelDP::GetUnitProperty, &QelDP::SetUnitProperty, "GetUnitProperty: unit value not exists.", ""},
        {"VALUE_LIST", &QelDP::GetValueListProperty, &QelDP::SetValueListProperty,
         "GetValueListProperty: value list", ""},
        {"BV0", &QelDP::GetBinValueName0, &QelDP::SetBinValueName0, "GetBinValueName0: value not exists.", "0"},
        {"BV1", &QelDP::GetBinValueName1, &QelDP::SetBinValueName1, "GetBinValueName1: value name", "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        auto dp = MakeDP();
        {
            // Kept in a scope of its own so that the capture covers the absent case and ends
            // before the setter runs.
            LogCapture capture(QelLogLevel::Info);
            EXPECT_EQ(row.get(*dp), "");
            EXPECT_TRUE(capture.Contains(row.absentLine));
        }
        row.set(*dp, "");
        EXPECT_EQ(row.get(*dp), row.whenEmpty);
        row.set(*dp, "on");
        EXPECT_EQ(row.get(*dp), "on");
        EXPECT_EQ(dp->GetMetaData(row.key), "on");
    }

    auto binary = MakeDP("Binary", VT::Binary);
    binary->SetBinValueName0("off");
    binary->SetBinValueName1("on");
    // No value has been stored yet, and the name for 0 is chosen. Storing true switches to the
    // name for 1.
    EXPECT_EQ(binary->GetCurrentBinValueName(), "off");
    binary->SetBinary(true, "");
    EXPECT_EQ(binary->GetCurrentBinValueName(), "on");
    auto number = MakeDP("Number", VT::Integer);
    number->SetBinValueName1("on");
    // The current name applies to Binary datapoints; an Integer one gives an empty string even
    // when a name is set.
    EXPECT_EQ(number->GetCurrentBinValueName(), "");
}

TEST_F(DataPointBase, CopyContentsTakesTheConfigurationOfTheSameKind) {
    TestSupport::FakeClock clock;
    auto channel = MakeChannel();
    auto source = MakeDP("Source", VT::Float);
    Join(*channel, source);
    // The settings from here on differ from a new datapoint's defaults, for example READ instead
    // of 7 for the operations, so a field that was not copied shows up as a default.
    source->SetValueSubType(SubType::Temperature);
    source->SetExtendedTypeUrn("urn:x");
    source->SetValueEventAlways(false);
    source->SetCacheTimeout(9s);
    source->SetDefaultValueInitType(Policy::Value);
    source->SetOperations(QelDP::READ);
    source->SetDefaultValue(Make(VT::Float, 4.5));
    source->SetPollingTime(60s);
    source->SetWriteChangedValueOnly(true);
    source->SetUseWriteScheduler(true);
    source->SaveValue(true);
    source->SetFieldHandler("knx");
    source->SetFieldHandlerParams({{"p", "1"}});
    source->AddProxyDataPoint(77);
    source->SetValue(Make(VT::Float, 1.5), "");
    source->SetMetaData(std::string_view("UNIT"), "C");

    // Starts as Integer so that the value type has to change as part of the copy.
    auto copy = MakeDP("Copy", VT::Integer);
    copy->CopyContents(*source);
    EXPECT_EQ(copy->GetName(), "Source");
    EXPECT_EQ(copy->GetUnitProperty(), "C");
    EXPECT_EQ(copy->GetChannel_ptr(), channel);
    EXPECT_EQ(copy->GetValueType(), VT::Float);
    EXPECT_EQ(copy->GetValueSubType(), SubType::Temperature);
    EXPECT_EQ(copy->GetExtendedTypeUrn(), "urn:x");
    EXPECT_FALSE(copy->GetValueEventAlways());
    EXPECT_EQ(copy->GetCacheTimeout(), 9s);
    EXPECT_EQ(copy->GetDefaultValueInitType(), Policy::Value);
    EXPECT_EQ(copy->GetOperations(), QelDP::READ);
    EXPECT_DOUBLE_EQ(copy->GetDefaultValue().Data.Double, 4.5);
    EXPECT_EQ(copy->GetPollingTime(), 60s);
    EXPECT_TRUE(copy->GetWriteChangedValueOnly());
    // The handler name is copied but its parameters are not, so a copy that needs them must be
    // given its own list afterwards.
    EXPECT_EQ(copy->GetFieldHandler(true), "knx");
    // Not copied.
    EXPECT_NE(copy->GetID(), source->GetID());
    EXPECT_FALSE(copy->UseScheduler());
    EXPECT_FALSE(copy->SaveValue());
    EXPECT_TRUE(copy->GetFieldHandlerParams().empty());
    EXPECT_TRUE(copy->GetProxyDataPoints().empty());
    // The copy takes over configuration, not history: no last value and no timestamp arrive from
    // the source.
    EXPECT_EQ(copy->GetLastValue().Type, VT::Empty);
    EXPECT_EQ(copy->GetTimestamp(), 0);

    // The target is a different datapoint class, and the whole copy is then skipped rather than
    // done in part.
    auto other = MakeDP<QelVarDP>("Variable", VT::Binary);
    other->CopyContents(*source);
    EXPECT_EQ(other->GetName(), "Variable") << "another kind changes nothing, not even the object part";
    EXPECT_EQ(other->GetValueType(), VT::Binary);
    EXPECT_FALSE(other->GetChannel_ptr());
}

TEST_F(DataPointBase, DestructionLeavesTheChannelAndRootCollection) {
    auto channel = MakeChannel();
    auto dp = MakeDP();
    auto orphan = MakeDP("Orphan");
    Join(*channel, dp);
    // Joined to the same channel so that the checks can tell removal of one ID from clearing the
    // whole list.
    Join(*channel, orphan);
    // Both IDs are read while the objects exist, because they are needed for the checks after
    // destruction.
    const DWORD id = dp->GetID();
    const DWORD orphanId = orphan->GetID();
    ASSERT_TRUE(root->ExistsObject(id));
    ASSERT_TRUE(channel->GetDataPointIds().Contains(id));

    // The test's pointer goes first, so the container's entry is the one left to release. Once the
    // object is destroyed, its ID must be gone from the root collection and from the channel's
    // list.
    dp.reset();
    container->Remove(id);
    EXPECT_FALSE(root->ExistsObject(id));
    EXPECT_FALSE(channel->GetDataPointIds().Contains(id));
    EXPECT_TRUE(channel->GetDataPointIds().Contains(orphanId));

    // The channel dies first: the datapoint skips it and still leaves collection 5.
    container->Remove(channel->GetID());
    channel.reset();
    // Confirms that the link is already dead; otherwise the lines below would repeat the earlier
    // case with a living channel.
    ASSERT_FALSE(orphan->GetChannel_ptr());
    orphan.reset();
    container->Remove(orphanId);
    EXPECT_FALSE(root->ExistsObject(orphanId));
    EXPECT_EQ(root->GetSize(), 0u);
}

TEST_F(DataPointBase, ParentRightsComeFromTheChannel) {
    auto dp = MakeDP();
    // Null is a regular result, so callers have to test for it before they use the rights.
    EXPECT_EQ(dp->GetParentObjectRights(), nullptr) << "no channel and no hub";
    auto channel = MakeChannel();
    Join(*channel, dp);
    const auto rights = dp->GetParentObjectRights();
    // The parent rights are the channel object itself, not a copy. The cast is needed because the
    // address of a base part can differ from that of the whole object.
    EXPECT_EQ(rights.get(), static_cast<const Auth::ObjectRights*>(channel.get()));
}

TEST_F(DataPointBase, ProxyListKeepsOrderWithoutDuplicates) {
    auto dp = MakeDP();
    // The repeated 5 reports success as well, although the list keeps its first position and gains
    // no entry.
    for (unsigned int id : {5u, 3u, 5u, 9u}) EXPECT_TRUE(dp->AddProxyDataPoint(id));
    EXPECT_EQ(dp->GetProxyDataPoints(), (std::vector<unsigned int>{5, 3, 9}));
    EXPECT_TRUE(dp->RemoveProxyDataPoint(3));
    // 4 is not in the list and removal still returns true, so the result does not tell whether an
    // entry was removed.
    EXPECT_TRUE(dp->RemoveProxyDataPoint(4));
    EXPECT_EQ(dp->GetProxyDataPoints(), (std::vector<unsigned int>{5, 9}));
}
