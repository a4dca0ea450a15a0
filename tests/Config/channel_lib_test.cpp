/*
 * Drives QelChannelDefLib, which loads a channel definition plug-in, finds its entry points and
 * keeps the instance that the plug-in's Init returns. Small test plug-ins with different entries
 * and results take the loader through its states, and a table of steps checks the return value,
 * the loaded flag, the instance and the log after each one. Further tests read the trace that a
 * plug-in records, to see which calls arrive, in which order and with which texts. The interface
 * test pins the vtable positions that both sides have to agree on.
 */
#include <cstdint>
#include <cstring>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "Config/PluginTestUtil.h"
#include "Config/qelChannelLib.h"

namespace {

using PluginTest::Called;
using PluginTest::Enter;
using PluginTest::IsMapped;
using PluginTest::LoadedPlugin;
using PluginTest::LoaderLines;
using PluginTest::PluginFile;
using Lines = std::vector<std::string>;

const PluginFile kFull(TARNWICK_CHANNELDEF_PLUGIN_FULL);
// InitLogging is an optional entry. Without it Init still returns an instance, and the logging
// configuration is simply not handed over.
const PluginFile kNoInitLogging(TARNWICK_CHANNELDEF_PLUGIN_NOINITLOGGING);
// Exit is a required entry. Without it the look-up of the entry points fails and so does Init, but
// the library stays loaded until UnloadLibrary is called.
const PluginFile kNoExit(TARNWICK_CHANNELDEF_PLUGIN_NOEXIT);
const PluginFile kNullInit(TARNWICK_CHANNELDEF_PLUGIN_NULLINIT);
// When the plug-in reports a failed exit, the loader keeps both the library and the instance.
// UnloadLibrary is then the way to get rid of them.
const PluginFile kFailingExit(TARNWICK_CHANNELDEF_PLUGIN_FAILINGEXIT);

// The vtable slot of a virtual member function, from the Itanium member
// pointer: byte offset + 1 in the pointer, or on ARM the offset in the pointer
// and the virtual flag in the adjustment.
template <class Member>
std::size_t SlotOf(Member member) {
    // Mirrors the two words of an Itanium member function pointer. The size check below stops the
    // build where member pointers have another size.
    struct {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } rep;
    static_assert(sizeof member == sizeof rep);
    // The bytes are copied because reading a member pointer through a pointer to another type
    // would be undefined behaviour.
    std::memcpy(&rep, &member, sizeof rep);
#if defined(__arm__)
    // Here the low bit of adj marks a virtual function and ptr is the plain byte offset. With
    // four-byte pointers slot 4 has offset 16, and 16 / 4 is 4.
    return (rep.adj & 1) != 0 ? rep.ptr / sizeof(void*) : SIZE_MAX;
#else
    // The low bit of ptr is the virtual mark. With eight-byte pointers slot 4 has offset 32,
    // stored as 33, and (33 - 1) / 8 is 4. A non-virtual function gives SIZE_MAX, which matches no
    // slot in the table.
    return (rep.ptr & 1) != 0 ? (rep.ptr - 1) / sizeof(void*) : SIZE_MAX;
#endif
}

TEST(ChannelDefinitionsInterface, LibraryCallsSlotsFourToSeven) {
    using I = IQelChannelDefinitions;
    const std::pair<const char*, std::size_t> slots[] = {
        {"Reserved0", SlotOf(&I::Reserved0)},
        {"Reserved1", SlotOf(&I::Reserved1)},
        {"Reserved2", SlotOf(&I::Reserved2)},
        {"Reserved3", SlotOf(&I::Reserved3)},
        {"GetChannelDefinition", SlotOf(&I::GetChannelDefinition)},
        {"GetChannelTypeDefinition", SlotOf(&I::GetChannelTypeDefinition)},
        {"GetDatapointTypeDefinition", SlotOf(&I::GetDatapointTypeDefinition)},
        {"GetValueTypeDefinition", SlotOf(&I::GetValueTypeDefinition)},
    };
    // The array index is the expected slot, so the rows must stay in vtable order. A virtual
    // function declared ahead of these would move the look-ups, and a plug-in built against the
    // old layout would then be called at the wrong entry. A virtual destructor placed first would
    // even move them by two.
    for (std::size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i].second, i) << slots[i].first;
}

// One step of the loader's lifecycle and what it must leave behind.
struct Step {
    const char* what;
    std::function<bool(QelChannelDefLib&)> run;
    bool result;
    // Loaded and instance are separate because a library can be loaded without having an instance,
    // for example after its Init returned null.
    bool loaded;
    bool instance;
    // The exact loader lines of this step alone, in order. An empty list means that the step must
    // log nothing.
    Lines lines;
};

std::function<bool(QelChannelDefLib&)> InitFrom(const std::string& path, const std::string& name) {
    // Path and name are captured by value, since the returned function runs long after the
    // arguments of this call are gone.
    return [path, name](QelChannelDefLib& lib) {
        lib.SetLibraryPath(path.c_str());
        lib.SetLibraryName(name.c_str());
        return lib.Init("argument") != nullptr;
    };
}
// Uses the path and name that an earlier step left in the loader, so its outcome depends on its
// place in the scenario. InitFrom sets them first.
bool Init(QelChannelDefLib& lib) { return lib.Init("argument") != nullptr; }
bool Exit(QelChannelDefLib& lib) { return lib.Exit(); }
bool Unload(QelChannelDefLib& lib) { return lib.UnloadLibrary(); }
bool Load(QelChannelDefLib& lib) { return lib.LoadLibrary(); }
bool LookUp(QelChannelDefLib& lib) { return lib.GetFunctionPointerFromLib(); }
// Runs the last stage of Init alone. It needs the Init entry from an earlier look-up, and it
// returns the instance without storing it in the loader.
bool InitLibrary(QelChannelDefLib& lib) { return lib.InitLibrary("argument") != nullptr; }

// The first list is taken by value, so the shared constants below are not changed. Both operands
// are types from std, so argument-dependent lookup would not find this operator, and it has to be
// visible where it is used.
Lines operator+(Lines first, const Lines& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The order in which a successful Init works: load the file, find the entries, then call the
// plug-in. A failure at one stage ends the chain, so its log is a shorter start of this list plus
// the errors.
const Lines kStarted = {Enter("Init"), Enter("LoadLibrary"), Enter("GetFunctionPointerFromLib"), Enter("InitLibrary")};
const Lines kNotLoaded = {Enter("Exit"), "Info Library not loaded! [Exit]"};
const Lines kNoHandle = {Enter("GetFunctionPointerFromLib"), "Error No valid library handle! [GetFunctionPointerFromLib]"};
const Lines kAlreadyLoaded = {Enter("LoadLibrary"), "Error Library already loaded! [LoadLibrary]"};
// Init logs this when it finds an instance, after it has tried Exit. A library that is loaded
// without an instance does not trigger it; there LoadLibrary refuses instead.
const std::string kOneAtATime =
    "Info A library is already loaded! No support for multiple libraries implemented at the moment, so unload this "
    "first. [Init]";

// Init adds this line after LoadLibrary has logged the actual cause. The quotes stay even if the
// name is empty.
Lines CantLoad(const std::string& name) { return {"Error Can't load library '" + name + "'! [Init]"}; }

TEST(ChannelDefLib, LifecycleTable) {
    // The loader joins path and name without adding a separator. A path ending in "/lib" plus the
    // rest of the file name must therefore load the same file as the usual split at the slash.
    const std::string shortName = kFull.name.substr(3);  // "lib" moves into the path
    ASSERT_EQ(kFull.name.substr(0, 3), "lib");
    // The steps of a scenario share one loader, and each starts in the state the previous one
    // left, so they cannot be reordered or removed singly. In the failing exit scenario, for
    // instance, a second Init tries Exit again, fails, and then meets the library that is still
    // loaded.
    const std::vector<std::pair<const PluginFile*, std::vector<Step>>> scenarios = {
        {&kFull,
         {
             {"Exit never loaded", Exit, false, false, false, kNotLoaded},
             {"UnloadLibrary never loaded", Unload, false, false, false,
              {Enter("UnloadLibrary"), "Warning Can't unload library: Library not loaded! [UnloadLibrary]"}},
             {"GetFunctionPointerFromLib without a handle", LookUp, false, false, false, kNoHandle},
             {"InitLibrary without an Init entry", InitLibrary, false, false, false,
              {Enter("InitLibrary"), "Error Can't init library: No init function found! [InitLibrary]"}},
             {"Init with an empty name", Init, false, false, false,
              Lines{Enter("Init"), Enter("LoadLibrary"), "Error No library name set! [LoadLibrary]"} + CantLoad("")},
             {"a path without a trailing slash is joined as it is", InitFrom(kFull.directory, kFull.name), false, false,
              false,
              Lines{Enter("Init"), Enter("LoadLibrary"),
                    "Error Load library failed! Lib: " + kFull.directory + kFull.name + " [LoadLibrary]"} +
                  CantLoad(kFull.name)},
             {"LoadLibrary from a prefix that ends inside the file name",
              [&](QelChannelDefLib& lib) {
                  // Only LoadLibrary is called here, so the library becomes loaded while no
                  // instance exists. The next steps depend on this state, and shortName stays set
                  // for the later Init calls.
                  lib.SetLibraryPath((kFull.directory + "/lib").c_str());
                  lib.SetLibraryName(shortName.c_str());
                  return lib.LoadLibrary();
              },
              true, true, false, {Enter("LoadLibrary")}},
             {"LoadLibrary twice", Load, false, true, false, kAlreadyLoaded},
             {"GetFunctionPointerFromLib", LookUp, true, true, false, {Enter("GetFunctionPointerFromLib")}},
             {"InitLibrary keeps no instance", InitLibrary, true, true, false, {Enter("InitLibrary")}},
             {"Init while loaded without an instance", Init, false, true, false,
              Lines{Enter("Init")} + kAlreadyLoaded + CantLoad(shortName)},
             {"UnloadLibrary", Unload, true, false, false, {Enter("UnloadLibrary")}},
             {"GetFunctionPointerFromLib after the unload", LookUp, false, false, false, kNoHandle},
             {"Init", Init, true, true, true, kStarted},
             {"Init twice exits the first plug-in", Init, true, true, true,
              Lines{Enter("Init"), Enter("Exit"), Enter("UnloadLibrary"), kOneAtATime, Enter("LoadLibrary"),
                    Enter("GetFunctionPointerFromLib"), Enter("InitLibrary")}},
             {"Exit", Exit, true, false, false, {Enter("Exit"), Enter("UnloadLibrary")}},
             {"Exit twice", Exit, false, false, false, kNotLoaded},
         }},
        {&kFailingExit,
         {
             {"Init", InitFrom(kFailingExit.directory + "/", kFailingExit.name), true, true, true, kStarted},
             {"a failed Exit keeps the plug-in", Exit, false, true, true,
              {Enter("Exit"), "Error Library exit error! [Exit]"}},
             {"definition look-ups keep using the instance",
              [](QelChannelDefLib& lib) {
                  std::string text;
                  // The instance is really called, since a kept pointer alone would not show that
                  // the plug-in's code is still mapped.
                  return lib.GetInstance()->GetChannelTypeDefinition("Switch", text) && !text.empty();
              },
              true, true, true, {}},
             {"Init after a failed Exit", Init, false, true, true,
              Lines{Enter("Init"), Enter("Exit"), "Error Library exit error! [Exit]", kOneAtATime} + kAlreadyLoaded +
                  CantLoad(kFailingExit.name)},
             {"UnloadLibrary after a failed Exit forgets the instance", Unload, true, false, false,
              {Enter("UnloadLibrary")}},
             {"Exit after the unload", Exit, false, false, false, kNotLoaded},
         }},
        {&kNoExit,
         {
             {"Init without Exit", InitFrom(kNoExit.directory + "/", kNoExit.name), false, true, false,
              Lines{Enter("Init"), Enter("LoadLibrary"), Enter("GetFunctionPointerFromLib"),
                    "Error Failed to get function pointers! [GetFunctionPointerFromLib]",
                    "Error Can't get function pointer! [Init]"}},
             {"InitLibrary with the Init entry found", InitLibrary, true, true, false, {Enter("InitLibrary")}},
             {"Exit without an Exit entry", Exit, false, true, false,
              {Enter("Exit"), "Error Can't call library's exit function: No exit function found! [Exit]"}},
             {"UnloadLibrary", Unload, true, false, false, {Enter("UnloadLibrary")}},
         }},
        {&kNullInit,
         {
             {"Init returning null", InitFrom(kNullInit.directory + "/", kNullInit.name), false, true, false,
              kStarted + Lines{"Error Library initialization error! Library's init function returned NULL [InitLibrary]",
                               "Error Can't initialize library! [Init]"}},
             {"Init again", Init, false, true, false, Lines{Enter("Init")} + kAlreadyLoaded + CantLoad(kNullInit.name)},
             {"UnloadLibrary", Unload, true, false, false, {Enter("UnloadLibrary")}},
         }},
    };

    TestSupport::LogCapture capture;
    for (const auto& [plugin, steps] : scenarios) {
        QelChannelDefLib lib;
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(plugin->name) + ": " + step.what);
            // One capture serves the whole table, so the lines of earlier steps have to go before
            // each new step.
            capture.Clear();
            EXPECT_EQ(step.run(lib), step.result);
            EXPECT_EQ(lib.IsLoaded(), step.loaded);
            EXPECT_EQ(lib.GetInstance() != nullptr, step.instance);
            EXPECT_EQ(LoaderLines(capture), step.lines);
        }
        // The loader is still alive at this point. The check thus proves that the steps unloaded
        // the plug-in and does not lean on the destructor.
        EXPECT_FALSE(IsMapped(plugin->path)) << plugin->name;
    }
}

TEST(ChannelDefLib, HandsLoggingConfigurationThenArgumentToPlugin) {
    // The blank, the semicolon and the two-byte UTF-8 character must reach the plug-in unchanged,
    // because the loader passes the argument on and does not interpret it.
    const std::string argument = "devices=/etc/gateway/devices list.xml;\xC3\xBC";
    const struct {
        const PluginFile& plugin;
        bool logging;
        bool instance;
    } rows[] = {{kFull, true, true}, {kNoInitLogging, false, true}, {kNullInit, true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.plugin.name);
        TestSupport::LogCapture capture;
        QelChannelDefLib lib;
        lib.SetLibraryPath((row.plugin.directory + "/").c_str());
        lib.SetLibraryName(row.plugin.name.c_str());
        EXPECT_EQ(lib.Init(argument.c_str()) != nullptr, row.instance);
        {
            // The inner block ends the test's own access to the plug-in before the unload check
            // below. A handle still open there would keep the file mapped.
            const LoadedPlugin loaded(row.plugin.path);
            const TestPlugin::Trace* trace = loaded.Trace();
            ASSERT_NE(trace, nullptr);
            std::vector<TestPlugin::Call> expected;
            // InitLogging has to come before Init, so that the plug-in can already log while it
            // starts. The comparison covers the whole call list, so an extra call fails too.
            if (row.logging) expected.push_back(Called("InitLogging"));
            expected.push_back(Called("Init", argument.c_str()));
            EXPECT_EQ(trace->calls, expected);
            // Compares addresses: the plug-in must get the host's own g_sc and not a copy, or null
            // if it has no entry for it.
            EXPECT_EQ(trace->loggingConfig, row.logging ? &g_sc : nullptr);
        }
        // Without the entry only the platform's own look-up complains.
        EXPECT_EQ(capture.Contains("| Error   | qelGetProcAddr: InitLogging failed!"), !row.logging);
        EXPECT_TRUE(IsMapped(row.plugin.path));
        // A null from the plug-in's Init leaves the library loaded without an instance, so that
        // row is closed with UnloadLibrary. The others go through Exit, which unloads as well.
        EXPECT_EQ(row.instance ? lib.Exit() : lib.UnloadLibrary(), true);
        EXPECT_FALSE(IsMapped(row.plugin.path));
    }
}

auto Fields(const DataPoint& d) {
    // The tuple holds references, so a comparison covers these members without copying them, but
    // it must not outlive the object passed in.
    return std::tie(d.position, d.urn, d.name, d.Read, d.Write, d.Event, d.EventAlways, d.text8, d.ist, d.text10,
                    d.text11, d.text12, d.text13, d.text14, d.ivt, d.text16, d.text17, d.text18, d.text19, d.text20);
}

auto Fields(const ChannelDefinition& c) {
    // The datapoints are left out here. The test compares them one by one, so that a failure names
    // the index.
    return std::tie(c.urn, c.name, c.baseUrn, c.defaultReadIndex, c.defaultWriteIndex);
}

TEST(ChannelDefLib, SlotsReachThePluginWithTheCallersTexts) {
    QelChannelDefLib lib;
    lib.SetLibraryPath((kFull.directory + "/").c_str());
    lib.SetLibraryName(kFull.name.c_str());
    IQelChannelDefinitions* instance = lib.Init("");
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(lib.GetInstance(), instance);
    const LoadedPlugin loaded(kFull.path);
    // The trace belongs to the loaded plug-in and grows with each call, so the same pointer serves
    // the whole test as long as the library stays loaded.
    const TestPlugin::Trace* trace = loaded.Trace();
    ASSERT_NE(trace, nullptr);

    for (const ChannelDefinition& expected : TestPlugin::ChannelDefinitions()) {
        SCOPED_TRACE(expected.urn);
        const std::string urn = expected.urn;
        const ChannelDefinition* definition = instance->GetChannelDefinition(urn.c_str());
        // The newest trace entry must be this very look-up with the same URN. This shows that the
        // call reached the intended slot and that the text arrived intact.
        EXPECT_EQ(trace->calls.back(), Called("GetChannelDefinition", urn.c_str()));
        ASSERT_NE(definition, nullptr);
        EXPECT_EQ(Fields(*definition), Fields(expected));
        // The sizes must match before the loop indexes both lists, so this assertion ends the test
        // instead of letting it read past the shorter one.
        ASSERT_EQ(definition->datapoints.size(), expected.datapoints.size());
        for (std::size_t i = 0; i < expected.datapoints.size(); ++i)
            EXPECT_EQ(Fields(definition->datapoints[i]), Fields(expected.datapoints[i])) << i;
        // An empty base URN means that there is no base. Any other must itself be found, so that a
        // caller can follow the link from a definition to its base.
        if (!expected.baseUrn.empty()) {
            const ChannelDefinition* base = instance->GetChannelDefinition(expected.baseUrn.c_str());
            ASSERT_NE(base, nullptr);
            EXPECT_EQ(base->urn, expected.baseUrn);
        }
    }
    const std::string unknown = "urn:tov:channel:unknown";
    EXPECT_EQ(instance->GetChannelDefinition(unknown.c_str()), nullptr);

    using Lookup = bool (IQelChannelDefinitions::*)(const char*, std::string&);
    // The three text look-ups share one signature, so a member pointer per row is enough. A call
    // through it still goes through the vtable and therefore tests the slot.
    const struct {
        const char* operation;
        Lookup lookup;
        const std::map<std::string, std::string>& texts;
    } slots[] = {
        {"GetChannelTypeDefinition", &IQelChannelDefinitions::GetChannelTypeDefinition,
         TestPlugin::ChannelTypeDefinitions()},
        {"GetDatapointTypeDefinition", &IQelChannelDefinitions::GetDatapointTypeDefinition,
         TestPlugin::DatapointTypeDefinitions()},
        {"GetValueTypeDefinition", &IQelChannelDefinitions::GetValueTypeDefinition,
         TestPlugin::ValueTypeDefinitions()},
    };
    for (const auto& slot : slots) {
        for (const std::string name : {"Switch", "Percent", "Missing"}) {
            SCOPED_TRACE(std::string(slot.operation) + " " + name);
            // A value is put in first so that a failed look-up is seen to clear the text and not
            // just leave it alone.
            std::string text = "stale";
            const auto found = slot.texts.find(name);
            EXPECT_EQ((instance->*slot.lookup)(name.c_str(), text), found != slot.texts.end());
            EXPECT_EQ(text, found != slot.texts.end() ? found->second : "");
            EXPECT_EQ(trace->calls.back(), Called(slot.operation, name.c_str()));
        }
    }
    // rfind with position 0 returns 0 exactly when the text starts with "Reserved". Such an entry
    // would mean that a call landed in one of the first four slots.
    for (const TestPlugin::Call& call : trace->calls) EXPECT_NE(call.what.rfind("Reserved", 0), 0u) << call.what;
}

TEST(ChannelDefLib, DestructorExitsAndUnloads) {
    TestSupport::LogCapture capture;
    {
        QelChannelDefLib lib;
        lib.SetLibraryPath((kFull.directory + "/").c_str());
        lib.SetLibraryName(kFull.name.c_str());
        // A null argument is accepted and Init still returns an instance.
        ASSERT_NE(lib.Init(nullptr), nullptr);
        EXPECT_TRUE(IsMapped(kFull.path));
        // The lines of Init are dropped, so what is left after the block comes from the destructor
        // alone.
        capture.Clear();
    }
    // The destructor takes the same way as an explicit Exit: the plug-in is told to finish first
    // and is unloaded afterwards. In the other order the exit function would no longer be there to
    // call.
    EXPECT_EQ(LoaderLines(capture), (Lines{Enter("Exit"), Enter("UnloadLibrary")}));
    EXPECT_FALSE(IsMapped(kFull.path));
}

TEST(ChannelDefLib, NullTextsCountAsEmpty) {
    TestSupport::LogCapture capture;
    QelChannelDefLib lib;
    // A real name is set first, so the empty result below shows that null replaces the old value
    // and is not ignored.
    EXPECT_TRUE(lib.SetLibraryName("name"));
    EXPECT_TRUE(lib.SetLibraryPath(nullptr));
    EXPECT_TRUE(lib.SetLibraryName(nullptr));
    EXPECT_EQ(lib.GetLibraryName(), "");
    EXPECT_EQ(lib.GetLibraryPath(), "");
    // With the name empty, LoadLibrary gives up with its own message, the same one that an unset
    // name produces in the lifecycle table.
    EXPECT_FALSE(lib.LoadLibrary());
    EXPECT_TRUE(capture.Contains("No library name set!"));
}

}  // namespace
