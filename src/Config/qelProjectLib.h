#pragma once
// QelProjectHandlingLib: the project-handling plug-in, loaded and initialised
// for the lifetime of the object.
//
// A plug-in must be built with the same compiler and the same standard
// library as this library. Path and name must come from the host's own
// configuration, never from a project file or a request: loading a library
// runs its code.
#include <string>

#include "Config/qelPluginEntries.h"

class QelProjectHandlingLib {
public:
    // Loads the file path followed by name (joined without a separator), then
    // calls "InitLogging" and "Init" with the argument. Failures are only
    // logged: the object then holds no Exit entry, and no handle when loading
    // failed; a library that loaded stays loaded until the destructor.
    QelProjectHandlingLib(std::string name, std::string path, const char* argument);
    // Calls "Exit" with the context when "Init" succeeded, then unloads the
    // library even when "Exit" reported a failure.
    virtual ~QelProjectHandlingLib();
    QelProjectHandlingLib(const QelProjectHandlingLib&) = delete;
    QelProjectHandlingLib& operator=(const QelProjectHandlingLib&) = delete;

    // What "Init" returned, for the host; null when set-up failed.
    void* GetContext() const { return m_pContext; }

private:
    std::string m_LibraryPath;
    std::string m_LibraryName;
    void* m_hLibrary = nullptr;
    QelPluginEntries::ExitFunction m_pExit = nullptr;
    void* m_pContext = nullptr;
};
