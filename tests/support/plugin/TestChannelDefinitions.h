#pragma once
// The channel-definition test plug-ins: the definitions they answer with and
// the trace of the calls they receive. Shared by the plug-ins and the tests.
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "Config/qelChannelLib.h"

namespace TestPlugin {

// The definitions answered by slot 4, by URN. Add one here and every variant
// of the plug-in answers with it.
const std::vector<ChannelDefinition>& ChannelDefinitions();
// A complete datapoint definition (URN "urn:tov:dp:case", Read, Write and
// Event "M", EventAlways "false", ist "Switch", ivt "Binary"), then changed.
DataPoint Case(unsigned int position, std::string name, const std::function<void(DataPoint&)>& change = {});
// Definitions "urn:test:dp:<name>" holding just the case's datapoint.
const std::vector<std::pair<std::string, DataPoint>>& SingleDataPointCases();
// "urn:test:chn:deep:<level>" has the next level as its base, down to
// DeepestLevel; each level adds one datapoint.
inline constexpr unsigned int DeepestLevel = 17;
std::string DeepUrn(unsigned int level);
// The switch as base and 18 datapoints of its own.
inline constexpr const char* WideUrn = "urn:test:chn:wide";
// Answered only by the first request after "Init": a later request for it
// gives null.
inline constexpr const char* VanishingUrn = "urn:test:chn:vanishing";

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
