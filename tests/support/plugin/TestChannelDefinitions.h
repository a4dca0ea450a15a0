#pragma once
// The channel-definition test plug-ins: the definitions they answer with and
// the trace of the calls they receive. Shared by the plug-ins and the tests.
#include <map>
#include <string>
#include <vector>

#include "Config/qelChannelLib.h"

namespace TestPlugin {

// The definitions answered by slot 4, by URN. Add one here and every variant
// of the plug-in answers with it.
const std::vector<ChannelDefinition>& ChannelDefinitions();
// The texts answered by slots 5 to 7, by type name.
const std::map<std::string, std::string>& ChannelTypeDefinitions();
const std::map<std::string, std::string>& DatapointTypeDefinitions();
const std::map<std::string, std::string>& ValueTypeDefinitions();

// One call the plug-in received: its entry point or operation, the text it
// was given and where that text lay.
struct Call {
    std::string what;
    std::string text;
    const void* pointer = nullptr;

    bool operator==(const Call&) const = default;
};

struct Trace {
    std::vector<Call> calls;
    const void* loggingConfig = nullptr;  // what "InitLogging" received
};

// Exported by every variant: the trace of the plug-in as loaded now.
using TraceFunction = const Trace* (*)();
inline constexpr const char* TraceEntry = "TestPluginTrace";

}  // namespace TestPlugin
