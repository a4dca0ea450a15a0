#pragma once
// The entry points that both plug-in loaders look up in a plug-in library.

class QelSysConfig;

struct QelPluginEntries {
    // Gives the plug-in's object (instance or context); null means failure.
    using InitFunction = void* (*)(const char* argument);
    // Takes that object back; nonzero means success.
    using ExitFunction = int (*)(void* object);
    // Optional: receives the process's logging configuration before Init.
    using InitLoggingFunction = void (*)(QelSysConfig* config);

    InitFunction Init = nullptr;
    ExitFunction Exit = nullptr;
    InitLoggingFunction InitLogging = nullptr;

    bool HasInitAndExit() const { return Init != nullptr && Exit != nullptr; }

    // "Init", "Exit" and "InitLogging", looked up in this order; a missing
    // entry stays empty.
    static QelPluginEntries LookUp(void* handle);
    // Hands the plug-in the address of g_sc when it has an InitLogging entry,
    // then calls Init with the argument unchanged.
    static void* Initialise(InitFunction init, InitLoggingFunction initLogging, const char* argument);
};
