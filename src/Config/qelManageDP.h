#pragma once
// QelManageDP: management operations on datapoints, and the deletion context
// through which every deletion of a datapoint in the library goes.
//
// No lock of its own: each step relies on the lock of the container,
// collection or id list it touches, and a deletion as a whole is not atomic.
#include <memory>
#include <string>
#include <vector>

#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMobj.h"
#include "PAL/qelTypes.h"

class QelDOM;
class QelDomContainer;
class QelDP;
class QelEnum;
class QelIdArray;
class QelMapDP;

class QelManageDP {
public:
    // Creates a datapoint of the class the type code names through the
    // container's factory and, when inCollection is set, enters it into the
    // root collection of its kind: 301 for a link, 401 for a scene or scene
    // manager, none for another map type, 34 for a calendar, 15 for a
    // program, 5 for the rest; an absent collection is skipped. The map type
    // is stored whenever the code is a map datapoint's. Empty, with an Error
    // line, when the code names no datapoint class; an object of another
    // class made for the code is unregistered again first. The unnamed flag
    // has no effect.
    static std::shared_ptr<QelDP> CreateDP_ptr(QelDOM& dom, QelObjectHandler::ContainerManaged mode, std::string name,
                                               unsigned int typeCode, QelMapDP::Type mapType, unsigned int id,
                                               bool, bool inCollection);
    // Registration mode 0 (created and owned through the container).
    static std::shared_ptr<QelDP> CreateDP_ptr(QelDOM& dom, std::string name, unsigned int typeCode,
                                               QelMapDP::Type mapType, unsigned int id, bool first, bool inCollection);
    // The default "MIN", "MAX" and "UNIT" metadata of the datapoint's value
    // type and sub-type; a datapoint with an extended type URN is left alone.
    // False only for a null pointer.
    static bool SetDatapointMetadata(QelDP* dataPoint);

    // Takes the datapoint's id out of the datapoint list of every channel of
    // root collection 4 and clears its channel link; the channels' cached
    // default datapoints stay.
    static void ClearFromAllChannels(QelDOM& dom, QelDP& dataPoint);

    // Usage counts. None resets count; each keeps counting what it can.
    // 1 when the map datapoint reads the datapoint, 1 more when it writes it.
    static bool GetDPUsageCountMapDP(QelDOM& dom, unsigned int id, unsigned int mapId, unsigned int& count);
    // Over the members of "Links", then "Scenes".
    static bool GetDPUsageCountMapDPs(QelDOM& dom, unsigned int id, unsigned int& count);
    // 1 for each counted program whose rule names the datapoint, its id
    // appended to programs. Copies, disabled and hidden programs are not
    // counted.
    static bool GetDPUsageCountPrograms(QelDOM& dom, unsigned int id, unsigned int& count, QelIdArray& programs);
    // The number of ids in programs afterwards, those already there included.
    static unsigned int EnumDPUsagePrograms(QelDOM& dom, unsigned int id, QelIdArray& programs);
    // Sets count to the map-list memberships plus the programs using it.
    static bool GetDPUsageCountCollections(QelDOM& dom, unsigned int id, unsigned int& count);

    class Remove;
};

// A deletion context for one deletion job, used by one thread. Immediate mode
// removes every reference at once; in deferred mode (set DeferredMode before
// the first DeleteDP) the datapoint leaves the registry and its channel at
// once, while the references held by calendar collections are recorded and
// removed in one batch by RunPendingDataPointDeletions. A context destroyed
// without that run leaves those references in place.
class QelManageDP::Remove {
public:
    static constexpr unsigned int InvalidId = 0xFFFFFFFF;

    struct PendingEntry {
        unsigned int id = InvalidId;
        bool calendar = false;  // still to be taken out of the calendar collections
        bool program = false;   // still to be taken out of the programs' rules
    };

    // Looks up "Root Calendars" (34), "Links" (301) and "Scenes" (401) in the
    // container; one that is absent or no collection stays empty and its
    // removals are skipped.
    Remove(QelDOM& dom, QelDomContainer& container);
    Remove(Remove&&) = default;
    Remove(const Remove&) = delete;
    Remove& operator=(const Remove&) = delete;
    Remove& operator=(Remove&&) = delete;
    // Pending entries are discarded.
    ~Remove();

    // Unlinks (unless the container is being destroyed) and unregisters the
    // datapoint. Unregistering only removes the entry that holds this very
    // object; the datapoint may be destroyed by it, so callers hold a
    // shared pointer when they use it afterwards. Root collection 5 is left
    // to the datapoint's destructor.
    bool DeleteDP(const QelDP& dataPoint);
    // The context's last use: performs the recorded removals, empties the list.
    void RunPendingDataPointDeletions() &&;

    // The unlinking steps of DeleteDP, also usable alone.
    bool RemoveDPFromCollections(const QelDP& dataPoint);
    // Takes the id out of the lists of every map datapoint of "Links" and
    // "Scenes", then out of those two collections.
    void RemoveDPFromMapDPs(unsigned int id);
    // Source list, then destination list with its records.
    void RemoveDPFromMapDP(unsigned int id, QelMapDP& map);
    void RunPendingDeletionFromMapDPs(const std::vector<unsigned int>& ids);
    void RunPendingDeletionFromMapDP(const std::vector<unsigned int>& ids, QelMapDP& map);
    // Takes the id out of every member collection of "Root Calendars", then
    // out of "Root Calendars"; the result of that last removal.
    bool RemoveDPFromCalendars(unsigned int id);
    void RunPendingDeletionFromCalendars(const std::vector<unsigned int>& ids);
    // Takes the ids out of the rule chain of every program of "Root
    // Programs", each under its program's rule lock.
    void RemoveDPFromPrograms(unsigned int id);
    void RunPendingDeletionFromPrograms(const std::vector<unsigned int>& ids);

    bool DeferredMode = false;

protected:
    QelDomContainer& m_container;
    std::shared_ptr<QelEnum> m_calendars;
    std::shared_ptr<QelEnum> m_links;
    std::shared_ptr<QelEnum> m_scenes;
    QelEnum& m_programs;

private:
    PendingEntry m_current;
    std::vector<PendingEntry> m_pending;
};
