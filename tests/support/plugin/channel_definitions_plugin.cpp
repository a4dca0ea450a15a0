// A channel-definition plug-in for the loader tests. Built once per variant:
//   TEST_PLUGIN_NOINITLOGGING  exports no "InitLogging"
//   TEST_PLUGIN_NOEXIT         exports no "Exit"
//   TEST_PLUGIN_NULLINIT       "Init" returns null
//   TEST_PLUGIN_FAILINGEXIT    "Exit" returns 0
// Every variant records the calls it receives (TestPluginTrace). Built in the
// library's own CMake build: its records have the library's layout.
#include <algorithm>
#include <string>
#include <string_view>

#include "support/plugin/TestChannelDefinitions.h"

#define TEST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using TestPlugin::Call;

TestPlugin::Trace g_trace;
unsigned int g_vanishingRequests = 0;  // since the last "Init"

void Record(std::string what, const char* text = nullptr) {
    g_trace.calls.push_back(Call{std::move(what), text != nullptr ? text : "", text});
}

bool Answer(const std::map<std::string, std::string>& texts, const char* name, std::string& text) {
    const auto found = texts.find(name);
    if (found == texts.end()) {
        text.clear();
        return false;
    }
    text = found->second;
    return true;
}

class Definitions final : public IQelChannelDefinitions {
public:
    // The plug-in's own slots: the library must never reach them.
    void Reserved0() override { Record("Reserved0"); }
    void Reserved1() override { Record("Reserved1"); }
    void Reserved2() override { Record("Reserved2"); }
    void Reserved3() override { Record("Reserved3"); }

    const ChannelDefinition* GetChannelDefinition(const char* urn) override {
        Record("GetChannelDefinition", urn);
        if (std::string_view(urn) == TestPlugin::VanishingUrn && ++g_vanishingRequests > 1) return nullptr;
        const auto& all = TestPlugin::ChannelDefinitions();
        const auto found =
            std::find_if(all.begin(), all.end(), [urn](const ChannelDefinition& d) { return d.urn == urn; });
        return found != all.end() ? &*found : nullptr;
    }
    bool GetChannelTypeDefinition(const char* name, std::string& text) override {
        Record("GetChannelTypeDefinition", name);
        return Answer(TestPlugin::ChannelTypeDefinitions(), name, text);
    }
    bool GetDatapointTypeDefinition(const char* name, std::string& text) override {
        Record("GetDatapointTypeDefinition", name);
        return Answer(TestPlugin::DatapointTypeDefinitions(), name, text);
    }
    bool GetValueTypeDefinition(const char* name, std::string& text) override {
        Record("GetValueTypeDefinition", name);
        return Answer(TestPlugin::ValueTypeDefinitions(), name, text);
    }
};

Definitions g_instance;

}  // namespace

TEST_PLUGIN_EXPORT const TestPlugin::Trace* TestPluginTrace() { return &g_trace; }

TEST_PLUGIN_EXPORT void* Init(const char* argument) {
    Record("Init", argument);
    g_vanishingRequests = 0;
#ifdef TEST_PLUGIN_NULLINIT
    return nullptr;
#else
    return static_cast<IQelChannelDefinitions*>(&g_instance);
#endif
}

#ifndef TEST_PLUGIN_NOEXIT
// Succeeds only for the instance that Init gave out.
TEST_PLUGIN_EXPORT int Exit(void* instance) {
    Record("Exit");
#ifdef TEST_PLUGIN_FAILINGEXIT
    static_cast<void>(instance);
    return 0;
#else
    return instance == static_cast<IQelChannelDefinitions*>(&g_instance) ? 1 : 0;
#endif
}
#endif

#ifndef TEST_PLUGIN_NOINITLOGGING
TEST_PLUGIN_EXPORT void InitLogging(void* config) {
    Record("InitLogging");
    g_trace.loggingConfig = config;
}
#endif
