/*
 * Drives one plug-in library through its life: Init loads the file, looks up the entry points and
 * calls the plug-in's init function, while Exit calls its exit function and unloads it. The steps
 * share the handle, the entry points and the instance, and a start step called too early is
 * refused. A failed step returns at once and does not undo the earlier ones.
 */
#include "Config/qelChannelLib.h"

#include "PAL/qelDynamicLibraryLoader.h"
#include "PAL/qelLog.h"

QelChannelDefLib::~QelChannelDefLib() { Exit(); }

bool QelChannelDefLib::SetLibraryPath(const char* path) {
    m_LibraryPath = path != nullptr ? path : "";
    return true;
}

bool QelChannelDefLib::SetLibraryName(const char* name) {
    m_LibraryName = name != nullptr ? name : "";
    return true;
}

bool QelChannelDefLib::LoadLibrary() {
    QEL_LOG(Verbose, "Enter");
    if (m_LibraryName.empty()) {
        QEL_LOG(Error, "No library name set!");
        return false;
    }
    // Loading again would overwrite the stored handle, and the first library could then no longer
    // be freed through it.
    if (m_bLoaded && m_hLibrary != nullptr) {
        QEL_LOG(Error, "Library already loaded!");
        return false;
    }
    // "plugins/" and "defs.so" give "plugins/defs.so"; without the slash the file would be
    // "pluginsdefs.so".
    const std::string file = m_LibraryPath + m_LibraryName;
    m_hLibrary = qelDynamicLibraryLoader::qelLoadLibrary(file);
    m_bLoaded = m_hLibrary != nullptr;
    if (!m_bLoaded) QEL_LOG(Error, "Load library failed! Lib: {}", file);
    return m_bLoaded;
}

bool QelChannelDefLib::GetFunctionPointerFromLib() {
    QEL_LOG(Verbose, "Enter");
    if (m_hLibrary == nullptr) {
        QEL_LOG(Error, "No valid library handle!");
        return false;
    }
    m_Entries = QelPluginEntries::LookUp(m_hLibrary);
    if (m_Entries.HasInitAndExit()) return true;
    QEL_LOG(Error, "Failed to get function pointers!");
    return false;
}

IQelChannelDefinitions* QelChannelDefLib::InitLibrary(const char* argument) const {
    QEL_LOG(Verbose, "Enter");
    if (m_Entries.Init == nullptr) {
        QEL_LOG(Error, "Can't init library: No init function found!");
        return nullptr;
    }
    void* instance = QelPluginEntries::Initialise(m_Entries.Init, m_Entries.InitLogging, argument);
    if (instance == nullptr) {
        QEL_LOG(Error, "Library initialization error! Library's init function returned NULL");
        return nullptr;
    }
    // The instance arrives as a void pointer, so the plug-in must have made it from an
    // IQelChannelDefinitions pointer; this cast adjusts no address.
    return static_cast<IQelChannelDefinitions*>(instance);
}

IQelChannelDefinitions* QelChannelDefLib::Init(const char* argument) {
    QEL_LOG(Verbose, "Enter");
    if (m_pInstance != nullptr) {
        // The result is not tested: if Exit fails, the library stays loaded, LoadLibrary below
        // refuses, and Init returns null.
        Exit();
        QEL_LOG(Info,
                "A library is already loaded! No support for multiple libraries implemented at the moment, so "
                "unload this first.");
    }
    if (!LoadLibrary()) {
        QEL_LOG(Error, "Can't load library '{}'!", m_LibraryName);
        return nullptr;
    }
    if (!GetFunctionPointerFromLib()) {
        QEL_LOG(Error, "Can't get function pointer!");
        return nullptr;
    }
    m_pInstance = InitLibrary(argument);
    if (m_pInstance == nullptr) QEL_LOG(Error, "Can't initialize library!");
    return m_pInstance;
}

bool QelChannelDefLib::Exit() {
    QEL_LOG(Verbose, "Enter");
    if (!m_bLoaded) {
        QEL_LOG(Info, "Library not loaded!");
        return false;
    }
    if (m_Entries.Exit == nullptr) {
        QEL_LOG(Error, "Can't call library's exit function: No exit function found!");
        return false;
    }
    // Zero means failure; the instance and the library are then kept, so Exit can be called again.
    if (m_Entries.Exit(m_pInstance) == 0) {
        QEL_LOG(Error, "Library exit error!");
        return false;
    }
    m_pInstance = nullptr;
    if (!UnloadLibrary()) {
        QEL_LOG(Error, "Can't unload library!");
        return false;
    }
    return true;
}

bool QelChannelDefLib::UnloadLibrary() {
    QEL_LOG(Verbose, "Enter");
    if (!m_bLoaded) {
        QEL_LOG(Warning, "Can't unload library: Library not loaded!");
        return false;
    }
    if (!qelDynamicLibraryLoader::qelFreeLibrary(m_hLibrary)) {
        QEL_LOG(Error, "Can't free library!");
        return false;
    }
    // The entry points lead into code that is gone once the library is freed, so they are cleared
    // with the handle. A failed free has returned above with the state untouched.
    m_Entries = {};
    m_hLibrary = nullptr;
    m_pInstance = nullptr;
    m_bLoaded = false;
    return true;
}
