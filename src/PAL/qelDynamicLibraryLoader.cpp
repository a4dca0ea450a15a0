/*
 * Opens shared libraries, looks up their symbols and closes them through dlopen, dlsym and
 * dlclose, writing one log line per call and turning failures into null or false. The methods keep
 * no state of their own: the handle passes from a load call through the symbol look-ups to
 * qelFreeLibrary, after which neither it nor the addresses found through it may be used.
 */
#include "PAL/qelDynamicLibraryLoader.h"

#include <dlfcn.h>

#include <string_view>

#include "PAL/qelLog.h"

namespace {

constexpr std::string_view kNullHandle = "invalid library handle";

// dlerror hands out its text once and then clears it, so each failure allows one call here; null
// becomes an empty view.
std::string_view LoaderError() {
    const char* text = ::dlerror();
    return text != nullptr ? std::string_view(text) : std::string_view();
}

}  // namespace

void* qelDynamicLibraryLoader::qelLoadLibrary(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY);
    if (handle != nullptr)
        QEL_LOG(Verbose, "qelLoadLibrary: {} succeeded!", path);
    else
        QEL_LOG(Error, "qelLoadLibrary: {} failed! Error: {}", path, LoaderError());
    return handle;
}

void* qelDynamicLibraryLoader::qelLoadLibraryEx(const std::string& path, int flags) {
    void* handle = ::dlopen(path.c_str(), flags);
    if (handle != nullptr)
        QEL_LOG(Verbose, "qelLoadLibraryEx: {} succeeded! Flags: {}", path, flags);
    else
        QEL_LOG(Error, "qelLoadLibraryEx: {} failed! Flags: {} Error: {}", path, flags, LoaderError());
    return handle;
}

void* qelDynamicLibraryLoader::qelGetProcAddr(void* handle, const std::string& name) {
    if (handle == nullptr) {
        QEL_LOG(Error, "qelGetProcAddr: {} failed! Error: {}", name, kNullHandle);
        return nullptr;
    }
    ::dlerror();  // a stale error must not be reported for this call
    void* address = ::dlsym(handle, name.c_str());
    // A symbol whose value is null also counts as failed, with an empty error text.
    if (address != nullptr)
        QEL_LOG(Verbose, "qelGetProcAddr: {} succeeded!", name);
    else
        QEL_LOG(Error, "qelGetProcAddr: {} failed! Error: {}", name, LoaderError());
    return address;
}

bool qelDynamicLibraryLoader::qelFreeLibrary(void* handle) {
    if (handle == nullptr) {
        QEL_LOG(Error, "qelFreeLibrary failed! Error: {}", kNullHandle);
        return false;
    }
    // dlclose drops one reference; the library stays loaded while other dlopen calls still hold
    // it.
    if (::dlclose(handle) == 0) {
        QEL_LOG(Verbose, "qelFreeLibrary succeeded!");
        return true;
    }
    QEL_LOG(Error, "qelFreeLibrary failed! Error: {}", LoaderError());
    return false;
}
