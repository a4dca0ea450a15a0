/*
 * Loads one plug-in library in the constructor and undoes that in the destructor. The members
 * record how far set-up came: a handle means a library to free, an Exit pointer means a context to
 * hand back first.
 */
#include "Config/qelProjectLib.h"

#include <utility>

#include "PAL/qelDynamicLibraryLoader.h"
#include "PAL/qelLog.h"

QelProjectHandlingLib::QelProjectHandlingLib(std::string name, std::string path, const char* argument)
    : m_LibraryPath(std::move(path)), m_LibraryName(std::move(name)) {
    if (m_LibraryName.empty()) {
        QEL_LOG(Error, "No library name set!");
        return;
    }
    const std::string file = m_LibraryPath + m_LibraryName;
    m_hLibrary = qelDynamicLibraryLoader::qelLoadLibrary(file);
    if (m_hLibrary == nullptr) {
        QEL_LOG(Error, "Load library failed! Lib: {}", file);
        return;
    }
    const QelPluginEntries entries = QelPluginEntries::LookUp(m_hLibrary);
    if (!entries.HasInitAndExit()) {
        QEL_LOG(Error, "Failed to get function pointers!");
        return;
    }
    void* context = QelPluginEntries::Initialise(entries.Init, entries.InitLogging, argument);
    if (context == nullptr) {
        QEL_LOG(Error, "Library initialization error! Library's init function returned NULL");
        return;
    }
    // Stored only after Init gave a context, so the destructor does not call Exit for a plug-in
    // that failed to start.
    m_pExit = entries.Exit;
    m_pContext = context;
}

QelProjectHandlingLib::~QelProjectHandlingLib() {
    if (m_hLibrary == nullptr) return;
    if (m_pExit != nullptr) {
        if (m_pExit(m_pContext) == 0) QEL_LOG(Error, "Library exit error!");
        m_pContext = nullptr;
        m_pExit = nullptr;
    }
    // Must follow the Exit call, because Exit's code lies in this library.
    if (qelDynamicLibraryLoader::qelFreeLibrary(m_hLibrary))
        m_hLibrary = nullptr;
    else
        QEL_LOG(Error, "Can't free library!");
}
