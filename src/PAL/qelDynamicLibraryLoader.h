#pragma once
#include <string>

// Thin wrappers of the system's dynamic loader that log every outcome. The
// caller owns a handle and gives it back to qelFreeLibrary.
class qelDynamicLibraryLoader {
public:
    static void* qelLoadLibrary(const std::string& path);
    static void* qelLoadLibraryEx(const std::string& path, int flags);
    // A null handle gives null (dlsym would search the whole process).
    static void* qelGetProcAddr(void* handle, const std::string& name);
    // A null handle gives false (dlclose would crash).
    static bool qelFreeLibrary(void* handle);
};
