#include "support/plugin/TestChannelDefinitions.h"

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
    };
    return definitions;
}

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
