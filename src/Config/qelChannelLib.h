#pragma once
// QelChannelDefLib: loader of the channel-definition plug-in, with the
// records and the instance interface that cross the boundary to it.
//
// A plug-in must be built with the same compiler, the same standard library
// and the same _GLIBCXX_USE_CXX11_ABI setting as this library: the records
// cross the boundary as std::string and std::vector objects, and the library
// calls the instance's virtual operations by their position.
//
// Path and name of a plug-in must come from the host's own configuration,
// never from a project file or a request: loading a library runs its code.
#include <string>
#include <vector>

#include "Config/qelPluginEntries.h"

// One datapoint of a channel definition.
struct DataPoint {
    unsigned int position = 0;  // a position already taken updates that datapoint
    std::string urn;            // extended type URN of the datapoint
    std::string name;
    std::string Read;  // "M" or "O" grants the operation, other texts remove it
    std::string Write;
    std::string Event;
    std::string EventAlways;  // "true" or "false"
    std::string text8;        // text8 and text10 to text20 are the plug-in's own
    std::string ist;          // name of the value sub-type
    std::string text10;
    std::string text11;
    std::string text12;
    std::string text13;
    std::string text14;
    std::string ivt;  // name of the value type, possibly behind dotted qualifiers
    std::string text16;
    std::string text17;
    std::string text18;
    std::string text19;
    std::string text20;
};

// A channel definition addressed by URN; an empty urn means not found.
struct ChannelDefinition {
    std::string urn;
    std::string name;
    std::string baseUrn;  // empty without a base definition
    unsigned int defaultReadIndex = 0;   // into datapoints
    unsigned int defaultWriteIndex = 0;  // into datapoints
    std::vector<DataPoint> datapoints;   // in creation order
};

// The object the channel-definition plug-in's "Init" returns. The library
// calls slots 4 to 7 by position; slots 0 to 3 belong to the plug-in. The
// instance belongs to the plug-in too: the library never deletes it, it hands
// it back to "Exit".
class IQelChannelDefinitions {
public:
    // Slots 0 to 3: never called by the library.
    virtual void Reserved0() {}
    virtual void Reserved1() {}
    virtual void Reserved2() {}
    virtual void Reserved3() {}

    // Slot 4: the record for the URN, or null. It stays valid until the next
    // call on the instance.
    virtual const ChannelDefinition* GetChannelDefinition(const char* urn) = 0;
    // Slots 5 to 7: write the definition text of the named type.
    virtual bool GetChannelTypeDefinition(const char* name, std::string& text) = 0;
    virtual bool GetDatapointTypeDefinition(const char* name, std::string& text) = 0;
    virtual bool GetValueTypeDefinition(const char* name, std::string& text) = 0;

protected:
    ~IQelChannelDefinitions() = default;
};

// Loads, initialises, exits and unloads one channel-definition plug-in step by
// step; the file opened is the path followed by the name, joined without a
// separator (a directory path therefore ends with "/").
//
// No lock: the instance is read without one by the definition lookups, so
// Init, Exit and UnloadLibrary must run only while no model code looks
// definitions up (start-up and shut-down).
class QelChannelDefLib {
public:
    QelChannelDefLib() = default;
    // Exit: a plug-in that exits successfully is unloaded, otherwise it stays loaded.
    virtual ~QelChannelDefLib();
    QelChannelDefLib(const QelChannelDefLib&) = delete;
    QelChannelDefLib& operator=(const QelChannelDefLib&) = delete;

    // A null text counts as empty.
    bool SetLibraryPath(const char* path);
    bool SetLibraryName(const char* name);
    const std::string& GetLibraryName() const { return m_LibraryName; }
    const std::string& GetLibraryPath() const { return m_LibraryPath; }
    bool IsLoaded() const { return m_bLoaded; }
    // What "Init" returned; null when no plug-in is initialised.
    IQelChannelDefinitions* GetInstance() const { return m_pInstance; }

    bool LoadLibrary();
    bool GetFunctionPointerFromLib();
    // Calls the plug-in's "Init" without keeping its result.
    IQelChannelDefinitions* InitLibrary(const char* argument) const;
    // The whole start: load, look the entry points up, initialise. A plug-in
    // already initialised is exited first.
    IQelChannelDefinitions* Init(const char* argument);
    // The whole stop: the plug-in's "Exit", then the unload. A failed "Exit"
    // keeps the plug-in loaded and initialised.
    bool Exit();
    // Also forgets the instance: its code goes with the library.
    bool UnloadLibrary();

private:
    bool m_bLoaded = false;
    void* m_hLibrary = nullptr;
    std::string m_LibraryName;
    std::string m_LibraryPath;
    QelPluginEntries m_Entries;
    IQelChannelDefinitions* m_pInstance = nullptr;
};
