/*
 * Turns the symbols of a loaded plug-in library into typed function pointers and makes its
 * start-up calls. LookUp only collects them; Initialise calls init without a null test, so
 * HasInitAndExit has to be checked in between.
 */
#include "Config/qelPluginEntries.h"

#include "PAL/qelDynamicLibraryLoader.h"
#include "PAL/qelLog.h"

namespace {

template <class Function>
Function EntryOf(void* handle, const char* name) {
    return reinterpret_cast<Function>(qelDynamicLibraryLoader::qelGetProcAddr(handle, name));
}

}  // namespace

QelPluginEntries QelPluginEntries::LookUp(void* handle) {
    QelPluginEntries entries;
    entries.Init = EntryOf<InitFunction>(handle, "Init");
    entries.Exit = EntryOf<ExitFunction>(handle, "Exit");
    entries.InitLogging = EntryOf<InitLoggingFunction>(handle, "InitLogging");
    return entries;
}

void* QelPluginEntries::Initialise(InitFunction init, InitLoggingFunction initLogging, const char* argument) {
    if (initLogging != nullptr) initLogging(&g_sc);
    return init(argument);
}
