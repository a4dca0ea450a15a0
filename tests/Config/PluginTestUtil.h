#pragma once
// Helpers of the plug-in loader tests: where a test plug-in lies, what the
// loaders logged, and whether a plug-in is loaded and what it was called with.
#include <dlfcn.h>

#include <ostream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "Config/qelChannelLib.h"
#include "support/TestSupport.h"
#include "support/plugin/TestChannelDefinitions.h"

namespace TestPlugin {
inline void PrintTo(const Call& call, std::ostream* out) {
    *out << call.what << "(\"" << call.text << "\" at " << call.pointer << ")";
}
}  // namespace TestPlugin

namespace PluginTest {

// A plug-in file split as the loaders join it: directory + "/" + file name.
struct PluginFile {
    explicit PluginFile(const std::string& path)
        : path(path), directory(path.substr(0, path.rfind('/'))), name(path.substr(path.rfind('/') + 1)) {}
    std::string path;
    std::string directory;  // without a trailing slash
    std::string name;
};

inline std::string Enter(const std::string& function) { return "Verbose Enter [" + function + "]"; }

// The captured lines as "<level> <message> [<function>]", without those of
// the platform's dynamic library loader (its functions start with "qel").
inline std::vector<std::string> LoaderLines(const TestSupport::LogCapture& capture) {
    std::vector<std::string> result;
    const auto lines = capture.Lines();
    const auto messages = capture.Messages();
    for (std::size_t i = 0; i < lines.size() && i < messages.size(); ++i) {
        const std::string& line = lines[i];
        // "<time> | <tid> | <level> | <message> [<function>] (<file>:<line>)"
        const std::size_t levelStart = line.find(" | ", line.find(" | ") + 3) + 3;
        const std::string level = line.substr(levelStart, line.find(' ', levelStart) - levelStart);
        const std::size_t open = line.rfind(" [") + 2;
        const std::string function = line.substr(open, line.find("] (", open) - open);
        if (function.rfind("qel", 0) == 0) continue;
        result.push_back(level + " " + messages[i] + " [" + function + "]");
    }
    return result;
}

// Whether the file is mapped into this process.
inline bool IsMapped(const std::string& path) {
    const std::string file = boost::filesystem::canonical(path).string();
    return TestSupport::ReadFile("/proc/self/maps").find(file) != std::string::npos;
}

// A look into a plug-in that is loaded already; never loads it.
class LoadedPlugin {
public:
    explicit LoadedPlugin(const std::string& path) : m_handle(::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {}
    ~LoadedPlugin() {
        if (m_handle != nullptr) ::dlclose(m_handle);
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    bool IsLoaded() const { return m_handle != nullptr; }
    // The plug-in's trace; null when it is not loaded.
    const TestPlugin::Trace* Trace() const {
        if (m_handle == nullptr) return nullptr;
        const auto trace = reinterpret_cast<TestPlugin::TraceFunction>(::dlsym(m_handle, TestPlugin::TraceEntry));
        return trace != nullptr ? trace() : nullptr;
    }

private:
    void* m_handle;
};

// Makes the plug-in the channel-definition library and starts it.
inline ::testing::AssertionResult StartChannelDefinitions(QelChannelDefLib& lib, const PluginFile& plugin) {
    if (!lib.SetLibraryPath((plugin.directory + "/").c_str())) return ::testing::AssertionFailure() << "path";
    if (!lib.SetLibraryName(plugin.name.c_str())) return ::testing::AssertionFailure() << "name";
    if (lib.Init("arg") == nullptr) return ::testing::AssertionFailure() << "Init";
    return ::testing::AssertionSuccess();
}

inline TestPlugin::Call Called(std::string what, const char* text = nullptr) {
    return {std::move(what), text != nullptr ? text : "", text};
}

}  // namespace PluginTest
