/*
 * Supplies the channel, datapoint and type definitions that the test plugin offers, both
 * well-formed ones and ones with a deliberate flaw. Most datapoints start as the complete one made
 * by Case and differ from it in as little as the test needs. The handwritten channels come first
 * in the combined list, followed by generated ones: one channel per single-datapoint case, a deep
 * chain of bases and a wide channel. Each table is a function-local static, built on first use and
 * then handed out by constant reference, so callers may keep the reference.
 */
#include "support/plugin/TestChannelDefinitions.h"

#include <functional>
#include <string>
#include <utility>

// The records name only the fields a definition sets; the rest stay empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace TestPlugin {

const std::vector<ChannelDefinition>& ChannelDefinitions() {
    // Handwritten channels. A datapoint at a position the base already has updates that one, and
    // another position adds one: the dimmer renames position 0, inherits 1, its default for
    // reading and writing, and adds 2. The flawed ones include defaults 2 and 7 with only
    // positions 0 and 1 present, a middle datapoint with an empty ist, a channel that is its own
    // base, and two channels that are each other's base. Designated initialisers must keep the
    // declaration order of the fields.
    static const std::vector<ChannelDefinition> definitions{
        {
            .urn = "urn:tov:channel:switch",
            .name = "Switch",
            .defaultReadIndex = 0,
            .defaultWriteIndex = 1,
            .datapoints =
                {
                    {.position = 0, .urn = "urn:tov:dp:switch:state", .name = "State", .Read = "M", .Write = "O",
                     .Event = "M", .EventAlways = "false", .ist = "Switch", .ivt = "tov.type.Binary",
                     .text20 = "last text"},
                    {.position = 1, .urn = "urn:tov:dp:switch:command", .name = "Command", .Read = "O",
                     .Write = "M", .Event = "N", .EventAlways = "true", .ist = "Switch", .ivt = "Binary"},
                },
        },
        {
            .urn = "urn:tov:channel:dimmer",
            .name = "Dimmer",
            .baseUrn = "urn:tov:channel:switch",
            .defaultReadIndex = 1,
            .defaultWriteIndex = 1,
            .datapoints =
                {
                    {.position = 0, .name = "Dimmer state"},
                    {.position = 2, .urn = "urn:tov:dp:dimmer:brightness", .name = "Brightness", .Read = "M",
                     .Write = "M", .Event = "M", .EventAlways = "false", .ist = "Percent",
                     .ivt = "tov.type.Percent"},
                },
        },
        {
            // Updates the base's position 1 and creates nothing.
            .urn = "urn:test:chn:override",
            .name = "Override",
            .baseUrn = "urn:tov:channel:switch",
            .defaultReadIndex = 0,
            .defaultWriteIndex = 0,
            .datapoints = {{.position = 1, .name = "Level", .Read = "N", .Event = "M", .EventAlways = "false",
                            .ist = "Percent", .ivt = "x.Percentage"}},
        },
        {
            // The update names a value type that does not exist.
            .urn = "urn:test:chn:bad-update",
            .name = "BadUpdate",
            .baseUrn = "urn:tov:channel:switch",
            .datapoints = {{.position = 0, .name = "Renamed", .ivt = "tov.Nonsense"}},
        },
        {
            .urn = "urn:test:chn:defaults-beyond",
            .name = "Beyond",
            .defaultReadIndex = 2,
            .defaultWriteIndex = 7,
            .datapoints = {Case(0, "First"), Case(1, "Second")},
        },
        {
            .urn = "urn:test:chn:second-fails",
            .name = "SecondFails",
            .datapoints = {Case(0, "First"), Case(1, "Second", [](DataPoint& p) { p.ist.clear(); }),
                           Case(2, "Third")},
        },
        {.urn = "urn:test:chn:self", .name = "Self", .baseUrn = "urn:test:chn:self", .datapoints = {Case(0, "Value")}},
        {.urn = "urn:test:chn:cycle-a", .name = "A", .baseUrn = "urn:test:chn:cycle-b", .datapoints = {Case(0, "Value")}},
        {.urn = "urn:test:chn:cycle-b",
         .name = "B",
         .baseUrn = "urn:test:chn:cycle-a",
         .datapoints = {Case(1, "Value")}},
        {.urn = VanishingUrn, .name = "Vanishing", .baseUrn = "urn:tov:channel:switch", .datapoints = {Case(0, "Value")}},
    };
    // Starts from a copy of the handwritten list. The lambda needs no capture because definitions
    // is static, and it must be declared first so that it is filled by now.
    static const std::vector<ChannelDefinition> all = [] {
        std::vector<ChannelDefinition> result = definitions;
        for (const auto& [name, point] : SingleDataPointCases()) {
            // The case name becomes part of the URN, so "ivt-percent" is found as
            // "urn:test:dp:ivt-percent".
            result.push_back({.urn = "urn:test:dp:" + name, .name = name, .datapoints = {point}});
        }
        // A chain of DeepestLevel levels, "deep:1" the outermost.
        for (unsigned int level = 1; level <= DeepestLevel; ++level) {
            ChannelDefinition chained{.urn = DeepUrn(level), .name = "Deep " + std::to_string(level)};
            // Each level has the next higher number as its base, and the deepest has none, which
            // ends the chain.
            if (level < DeepestLevel) chained.baseUrn = DeepUrn(level + 1);
            // Positions count up from the deepest level, so no two levels share one. With a
            // DeepestLevel of 3, level 3 gets position 0, level 2 gets 1 and level 1 gets 2.
            chained.datapoints = {Case(DeepestLevel - level, "Level " + std::to_string(level))};
            result.push_back(std::move(chained));
        }
        // Two datapoints from the base and 18 of its own.
        ChannelDefinition wide{.urn = WideUrn, .name = "Wide", .baseUrn = "urn:tov:channel:switch"};
        // Positions 2 to 19 follow on from the base's 0 and 1, giving 20 in total without an
        // update.
        for (unsigned int position = 2; position < 20; ++position)
            wide.datapoints.push_back(Case(position, "Value " + std::to_string(position)));
        result.push_back(std::move(wide));
        return result;
    }();
    return all;
}

// Builds a datapoint with every text set, so a test that blanks or alters one field shows the
// effect of that field alone.
DataPoint Case(unsigned int position, std::string name, const std::function<void(DataPoint&)>& change) {
    DataPoint point{.position = position, .urn = "urn:tov:dp:case", .name = std::move(name), .Read = "M",
                    .Write = "M", .Event = "M", .EventAlways = "false", .ist = "Switch", .ivt = "Binary"};
    // Runs last, so it can override any field, the position included. An empty function leaves the
    // datapoint complete.
    if (change) change(point);
    return point;
}

const std::vector<std::pair<std::string, DataPoint>>& SingleDataPointCases() {
    // Texts of the complete datapoint replaced by the case.
    struct Change {
        // A pointer to member lets one table row name whichever text field it replaces.
        std::string DataPoint::*field;
        const char* text;
    };
    // Each row gives the case name and the replaced texts; fields not named keep the values from
    // Case. Adding a row also adds a channel to ChannelDefinitions.
    const struct {
        const char* name;
        std::vector<Change> changes;
    } table[] = {
        {"ivt-percent", {{&DataPoint::ivt, "x.y.Percent"}}},
        {"ivt-percentage", {{&DataPoint::ivt, "Percentage"}}},
        {"ivt-temperature", {{&DataPoint::ivt, "tov.Temperature"}}},
        {"ivt-by-name", {{&DataPoint::ivt, "tov.type.String"}}},
        {"ivt-percentages", {{&DataPoint::ivt, "Percentages"}}},
        {"ivt-empty", {{&DataPoint::ivt, ""}}},
        {"ivt-empty-remainder", {{&DataPoint::ivt, "tov."}}},
        {"ist-empty", {{&DataPoint::ist, ""}}},
        {"ist-unknown", {{&DataPoint::ist, "NoSuchSubType"}}},
        {"ops-m-o-n", {{&DataPoint::Write, "O"}, {&DataPoint::Event, "N"}}},
        {"ops-mandatory", {{&DataPoint::Read, "Mandatory"}}},
        {"ops-no-event", {{&DataPoint::Event, ""}}},
        {"ops-no-read", {{&DataPoint::Read, ""}}},
        {"event-always-true", {{&DataPoint::EventAlways, "true"}}},
        {"event-always-yes", {{&DataPoint::EventAlways, "yes"}}},
        {"event-always-empty", {{&DataPoint::EventAlways, ""}}},
    };
    // Capturing the local table by reference is sound because the lambda runs at once, during the
    // first call, and the result holds its own copies of the texts.
    static const std::vector<std::pair<std::string, DataPoint>> cases = [&table] {
        std::vector<std::pair<std::string, DataPoint>> result;
        for (const auto& entry : table) {
            DataPoint point = Case(0, "Value");
            // For "ops-m-o-n", Write becomes "O" and Event becomes "N" while Read keeps "M", which
            // gives the three letters in the name.
            for (const Change& change : entry.changes) point.*change.field = std::string(change.text);
            result.emplace_back(entry.name, std::move(point));
        }
        return result;
    }();
    return cases;
}

// Used for both a level's own URN and its reference as a base, so the links of the chain match.
// Level 2 gives "urn:test:chn:deep:2".
std::string DeepUrn(unsigned int level) { return "urn:test:chn:deep:" + std::to_string(level); }

// The keys equal the names of the two "urn:tov:channel" definitions; the other channels have no
// text here.
const std::map<std::string, std::string>& ChannelTypeDefinitions() {
    static const std::map<std::string, std::string> texts{{"Switch", "<channelType name=\"Switch\"/>"},
                                                          {"Dimmer", "<channelType name=\"Dimmer\"/>"}};
    return texts;
}

// Only "Switch" has an entry, so looking up "Percent" or "Dimmer" here finds nothing.
const std::map<std::string, std::string>& DatapointTypeDefinitions() {
    static const std::map<std::string, std::string> texts{{"Switch", "<datapointType name=\"Switch\"/>"}};
    return texts;
}

// Has both "Switch" and "Percent", but no entry for "NoSuchSubType" from the "ist-unknown" case.
const std::map<std::string, std::string>& ValueTypeDefinitions() {
    static const std::map<std::string, std::string> texts{{"Switch", "<valueType name=\"Switch\"/>"},
                                                          {"Percent", "<valueType name=\"Percent\"/>"}};
    return texts;
}

}  // namespace TestPlugin
