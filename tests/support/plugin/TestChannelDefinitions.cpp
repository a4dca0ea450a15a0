#include "support/plugin/TestChannelDefinitions.h"

#include <functional>
#include <string>
#include <utility>

// The records name only the fields a definition sets; the rest stay empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace TestPlugin {

const std::vector<ChannelDefinition>& ChannelDefinitions() {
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
    static const std::vector<ChannelDefinition> all = [] {
        std::vector<ChannelDefinition> result = definitions;
        for (const auto& [name, point] : SingleDataPointCases()) {
            result.push_back({.urn = "urn:test:dp:" + name, .name = name, .datapoints = {point}});
        }
        // A chain of DeepestLevel levels, "deep:1" the outermost.
        for (unsigned int level = 1; level <= DeepestLevel; ++level) {
            ChannelDefinition chained{.urn = DeepUrn(level), .name = "Deep " + std::to_string(level)};
            if (level < DeepestLevel) chained.baseUrn = DeepUrn(level + 1);
            chained.datapoints = {Case(DeepestLevel - level, "Level " + std::to_string(level))};
            result.push_back(std::move(chained));
        }
        // Two datapoints from the base and 18 of its own.
        ChannelDefinition wide{.urn = WideUrn, .name = "Wide", .baseUrn = "urn:tov:channel:switch"};
        for (unsigned int position = 2; position < 20; ++position)
            wide.datapoints.push_back(Case(position, "Value " + std::to_string(position)));
        result.push_back(std::move(wide));
        return result;
    }();
    return all;
}

DataPoint Case(unsigned int position, std::string name, const std::function<void(DataPoint&)>& change) {
    DataPoint point{.position = position, .urn = "urn:tov:dp:case", .name = std::move(name), .Read = "M",
                    .Write = "M", .Event = "M", .EventAlways = "false", .ist = "Switch", .ivt = "Binary"};
    if (change) change(point);
    return point;
}

const std::vector<std::pair<std::string, DataPoint>>& SingleDataPointCases() {
    const auto with = [](const std::function<void(DataPoint&)>& change) { return Case(0, "Value", change); };
    static const std::vector<std::pair<std::string, DataPoint>> cases{
        {"ivt-percent", with([](DataPoint& p) { p.ivt = "x.y.Percent"; })},
        {"ivt-percentage", with([](DataPoint& p) { p.ivt = "Percentage"; })},
        {"ivt-temperature", with([](DataPoint& p) { p.ivt = "tov.Temperature"; })},
        {"ivt-by-name", with([](DataPoint& p) { p.ivt = "tov.type.String"; })},
        {"ivt-percentages", with([](DataPoint& p) { p.ivt = "Percentages"; })},
        {"ivt-empty", with([](DataPoint& p) { p.ivt.clear(); })},
        {"ivt-empty-remainder", with([](DataPoint& p) { p.ivt = "tov."; })},
        {"ist-empty", with([](DataPoint& p) { p.ist.clear(); })},
        {"ist-unknown", with([](DataPoint& p) { p.ist = "NoSuchSubType"; })},
        {"ops-m-o-n", with([](DataPoint& p) { p.Write = "O", p.Event = "N"; })},
        {"ops-mandatory", with([](DataPoint& p) { p.Read = "Mandatory"; })},
        {"ops-no-event", with([](DataPoint& p) { p.Event.clear(); })},
        {"ops-no-read", with([](DataPoint& p) { p.Read.clear(); })},
        {"event-always-true", with([](DataPoint& p) { p.EventAlways = "true"; })},
        {"event-always-yes", with([](DataPoint& p) { p.EventAlways = "yes"; })},
        {"event-always-empty", with([](DataPoint& p) { p.EventAlways.clear(); })},
    };
    return cases;
}

std::string DeepUrn(unsigned int level) { return "urn:test:chn:deep:" + std::to_string(level); }

const std::map<std::string, std::string>& ChannelTypeDefinitions() {
    static const std::map<std::string, std::string> texts{{"Switch", "<channelType name=\"Switch\"/>"},
                                                          {"Dimmer", "<channelType name=\"Dimmer\"/>"}};
    return texts;
}

const std::map<std::string, std::string>& DatapointTypeDefinitions() {
    static const std::map<std::string, std::string> texts{{"Switch", "<datapointType name=\"Switch\"/>"}};
    return texts;
}

const std::map<std::string, std::string>& ValueTypeDefinitions() {
    static const std::map<std::string, std::string> texts{{"Switch", "<valueType name=\"Switch\"/>"},
                                                          {"Percent", "<valueType name=\"Percent\"/>"}};
    return texts;
}

}  // namespace TestPlugin
