/*
 * Runs the library loader's constructor and destructor through a table of plug-in builds, from an
 * empty name to an Exit that reports failure. Each row creates a QelProjectHandlingLib, compares
 * its log lines and context, looks at the mapped library to see which entries were called, then
 * destroys the object and checks the destructor's lines and the unloading. The order matters,
 * since the calls can only be read while the object still keeps the library loaded.
 */
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "Config/PluginTestUtil.h"
#include "Config/qelProjectLib.h"

namespace {

using PluginTest::Called;
using PluginTest::IsMapped;
using PluginTest::LoadedPlugin;
using PluginTest::LoaderLines;
using PluginTest::PluginFile;
using Lines = std::vector<std::string>;

TEST(ProjectHandlingLib, ConstructorAndDestructorTable) {
    const PluginFile full(TARNWICK_CHANNELDEF_PLUGIN_FULL);
    const PluginFile noInitLogging(TARNWICK_CHANNELDEF_PLUGIN_NOINITLOGGING);
    const PluginFile noExit(TARNWICK_CHANNELDEF_PLUGIN_NOEXIT);
    const PluginFile nullInit(TARNWICK_CHANNELDEF_PLUGIN_NULLINIT);
    const PluginFile failingExit(TARNWICK_CHANNELDEF_PLUGIN_FAILINGEXIT);
    const std::string argument = "project=/data/gateway/project 1.xml";
    const char* const kConstructor = " [QelProjectHandlingLib]";
    const char* const kDestructor = " [~QelProjectHandlingLib]";

    const struct {
        const char* what;
        std::string name;
        std::string path;
        Lines constructed;
        // True also for rows whose construction failed after loading: without an Exit entry
        // nothing is called, yet the library stays mapped until the destructor runs.
        bool loaded;
        bool context;
        std::optional<std::vector<TestPlugin::Call>> calls;  // set when loaded
        Lines destroyed;
    } rows[] = {
        {"an empty name", "", full.directory + "/", {std::string("Error No library name set!") + kConstructor}, false,
         false, std::nullopt, {}},
        {"a path without a trailing slash", full.name, full.directory,
         {"Error Load library failed! Lib: " + full.directory + full.name + kConstructor}, false, false, std::nullopt,
         {}},
        {"no Exit entry", noExit.name, noExit.directory + "/",
         {std::string("Error Failed to get function pointers!") + kConstructor}, true, false,
         std::vector<TestPlugin::Call>{}, {}},
        {"Init returning null", nullInit.name, nullInit.directory + "/",
         {std::string("Error Library initialization error! Library's init function returned NULL") + kConstructor},
         true, false, std::vector{Called("InitLogging"), Called("Init", argument.c_str())}, {}},
        {"a working plug-in", full.name, full.directory + "/", {}, true, true,
         std::vector{Called("InitLogging"), Called("Init", argument.c_str())}, {}},
        {"no InitLogging entry", noInitLogging.name, noInitLogging.directory + "/", {}, true, true,
         std::vector{Called("Init", argument.c_str())}, {}},
        {"Exit returning 0", failingExit.name, failingExit.directory + "/", {}, true, true,
         std::vector{Called("InitLogging"), Called("Init", argument.c_str())},
         {std::string("Error Library exit error!") + kDestructor}},
    };

    TestSupport::LogCapture capture;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Path and name are joined without a separator, which is why the row with no trailing
        // slash names a file that cannot be loaded.
        const std::string file = row.path + row.name;
        capture.Clear();
        auto lib = std::make_unique<QelProjectHandlingLib>(row.name, row.path, argument.c_str());
        EXPECT_EQ(LoaderLines(capture), row.constructed);
        EXPECT_EQ(lib->GetContext() != nullptr, row.context);
        {
            // Lives in its own scope so that it is gone before lib.reset(); a handle still held
            // here could keep the library mapped and spoil the IsMapped check below.
            const LoadedPlugin loaded(file);
            EXPECT_EQ(loaded.IsLoaded(), row.loaded);
            if (row.calls) {
                const TestPlugin::Trace* trace = loaded.Trace();
                ASSERT_NE(trace, nullptr);
                EXPECT_EQ(trace->calls, *row.calls);
                // Two calls mean InitLogging ran before Init and was given g_sc; with one call or
                // none, no logging configuration was handed over.
                EXPECT_EQ(trace->loggingConfig, trace->calls.size() == 2 ? &g_sc : nullptr);
            }
        }
        // Drops the constructor's lines, so that only the destructor's are compared.
        capture.Clear();
        lib.reset();
        EXPECT_EQ(LoaderLines(capture), row.destroyed);
        if (row.loaded) {
            EXPECT_FALSE(IsMapped(file)) << "unloaded by the destructor";
        }
    }
}

}  // namespace
