// A plug-in library with the entry points the library's loaders look up.
extern "C" {

__attribute__((visibility("default"))) void* Init(const char* argument) {
    static int instance = 0;
    return argument != nullptr ? &instance : nullptr;
}

__attribute__((visibility("default"))) int Exit(void* instance) { return instance != nullptr ? 1 : 0; }

__attribute__((visibility("default"))) void InitLogging(void*) {}
}
