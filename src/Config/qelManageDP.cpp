/*
 * Answers where a datapoint is used and removes it from those places when it is deleted. The
 * counting functions add to a caller's counter, from map datapoints and from program rules, and
 * GetDPUsageCountCollections combines the two. A deletion enters through DeleteDP, which unlinks
 * the datapoint and then unregisters it. In immediate mode the references in maps, calendars and
 * programs go during that call; in deferred mode they are noted in m_current, queued in m_pending
 * and removed together by RunPendingDataPointDeletions.
 */
#include "Config/qelManageDP.h"

#include <utility>

#include "Config/qelDOM.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMenum.h"
#include "Config/qelIdArray.h"
#include "Config/qelRule.h"
#include "PAL/qelLog.h"

namespace {

constexpr unsigned int kCalendarsId = 34;
constexpr DWORD kCalendarDPType = 0x40141;
constexpr DWORD kProgramType = 0x50041;
constexpr QelObject::QelUIFlags kHiddenFlag = 0x2;

// Null both for an id that is not registered and for an object that is no QelEnum, so callers need
// a single check.
std::shared_ptr<QelEnum> CollectionOf(const QelDomContainer& container, DWORD id) {
    return std::dynamic_pointer_cast<QelEnum>(container.GetObject_ptr(id));
}

// Resets each of the channel's cached default datapoints that names the id.
// The caches are read as they stand: filling an empty one would scan the
// whole list and look each member up, for every datapoint deleted.
void ForgetDefault(QelChannel& channel, unsigned int id) {
    if (channel.CachedDefaultDPRead() == id) channel.SetDefaultDPRead(QelManageDP::Remove::InvalidId);
    if (channel.CachedDefaultDPEvent() == id) channel.SetDefaultDPEvent(QelManageDP::Remove::InvalidId);
    if (channel.CachedDefaultDPWrite() == id) channel.SetDefaultDPWrite(QelManageDP::Remove::InvalidId);
}

}  // namespace

void QelManageDP::ClearFromAllChannels(QelDOM& dom, QelDP& dataPoint) {
    const unsigned int id = dataPoint.GetID();
    // Walks all channels, not just the linked one, so the id also leaves lists of channels the
    // datapoint does not point to.
    for (const auto& channel : dom.m_Root.m_Channels.GetObjects_ptr<QelChannel>())
        if (channel) channel->GetDataPointIds().Remove(id);
    dataPoint.SetChannel_ptr({});
}

bool QelManageDP::GetDPUsageCountMapDP(QelDOM& dom, unsigned int id, unsigned int mapId, unsigned int& count) {
    if (id == Remove::InvalidId || mapId == Remove::InvalidId) {
        QEL_LOG(Error, "invalid ID");
        return false;
    }
    const auto map = std::dynamic_pointer_cast<QelMapDP>(dom.GetContainer().GetObject_ptr(mapId));
    if (!map) {
        QEL_LOG(Error, "null pointer");
        return false;
    }
    // Reading and writing count separately: a map with the id in both lists raises a count of 3 to
    // 5.
    if (map->GetSourceDPs().Contains(id)) ++count;
    if (map->GetDestinationDPs().Contains(id)) ++count;
    return true;
}

bool QelManageDP::GetDPUsageCountMapDPs(QelDOM& dom, unsigned int id, unsigned int& count) {
    if (id == Remove::InvalidId) {
        QEL_LOG(Error, "invalid dp ID");
        return false;
    }
    bool result = true;
    for (const unsigned int collectionId : {QelRoot::LinksId, QelRoot::ScenesId}) {
        const auto collection = CollectionOf(dom.GetContainer(), collectionId);
        if (!collection) {
            QEL_LOG(Error, "null pointer");
            result = false;
            continue;
        }
        const DWORD size = collection->GetSize();
        for (DWORD position = 0; position < size; ++position) {
            const unsigned int mapId = collection->GetObjectIDAt(position);
            // A member that is no map datapoint makes the result false, yet the walk goes on and
            // count keeps what the others add.
            if (mapId != Remove::InvalidId && !GetDPUsageCountMapDP(dom, id, mapId, count)) result = false;
        }
    }
    return result;
}

bool QelManageDP::GetDPUsageCountPrograms(QelDOM& dom, unsigned int id, unsigned int& count, QelIdArray& programs) {
    if (id == Remove::InvalidId) {
        QEL_LOG(Error, "invalid dp ID");
        return false;
    }
    QelEnum& collection = dom.m_Root.m_Programs;
    programs.Reserve(collection.GetSize(), true);
    QelIdArray used;
    for (DWORD position = 0; position < collection.GetSize(); ++position) {
        const auto program = std::dynamic_pointer_cast<QelDOMPrg>(collection.GetObjectAt_ptr(position, kProgramType));
        // These skips happen before anything is gathered into the shared array, so they need no
        // clean-up of it.
        if (!program || program->IsCopy() || !program->IsEnabled() || (program->GetUIFlags() & kHiddenFlag) != 0)
            continue;
        const std::shared_ptr<QelRule> rule = program->GetRule();
        if (!rule) continue;
        // Condition and destination datapoints land in one array, so a program that uses the id on
        // both sides counts once, unlike a map datapoint.
        rule->GetAllConditionDPs(used, false);
        rule->GetAllDestinationDPs(used);
        if (used.Contains(id)) {
            ++count;
            programs.Add(program->GetID());
        }
        // The array is reused for the next program; without emptying it, datapoints of this rule
        // would be credited to later programs as well.
        used.RemoveAll();
    }
    return true;
}

unsigned int QelManageDP::EnumDPUsagePrograms(QelDOM& dom, unsigned int id, QelIdArray& programs) {
    if (id == Remove::InvalidId) {
        QEL_LOG(Error, "invalid DP ID");
        return programs.GetSize();
    }
    // Needed only for the call; the return value comes from the array's size.
    unsigned int count = 0;
    if (!GetDPUsageCountPrograms(dom, id, count, programs))
        QEL_LOG(Error, "GetDPUsageCountPrograms failed; dp id= {}", id);
    return programs.GetSize();
}

bool QelManageDP::GetDPUsageCountCollections(QelDOM& dom, unsigned int id, unsigned int& count) {
    // The helpers only add, so the reset belongs here. A link that both reads and writes the
    // datapoint plus one program using it gives 2 + 1 = 3.
    count = 0;
    if (id == Remove::InvalidId) {
        QEL_LOG(Error, "invalid DP ID");
        return false;
    }
    bool result = true;
    if (!GetDPUsageCountMapDPs(dom, id, count)) {
        QEL_LOG(Error, "GetDPUsageCountMapDPs mapdp failed; dp id= {}", id);
        result = false;
    }
    QelIdArray programs;
    if (!GetDPUsageCountPrograms(dom, id, count, programs)) {
        QEL_LOG(Error, "GetDPUsageCountPrograms failed; dp id= {}", id);
        result = false;
    }
    return result;
}

// The collections are looked up once and held by shared pointer for the context's life, while the
// container and the programs are plain references, so the DOM must outlive the context.
QelManageDP::Remove::Remove(QelDOM& dom, QelDomContainer& container)
    : m_container(container),
      m_calendars(CollectionOf(container, kCalendarsId)),
      m_links(CollectionOf(container, QelRoot::LinksId)),
      m_scenes(CollectionOf(container, QelRoot::ScenesId)),
      m_programs(dom.m_Root.m_Programs) {}

QelManageDP::Remove::~Remove() = default;

bool QelManageDP::Remove::DeleteDP(const QelDP& dataPoint) {
    bool result = true;
    // While the container is being destroyed, the unlinking is skipped and only the registry entry
    // is dealt with.
    if (m_container.State != QelDomContainer::BeingDestroyed) {
        result = RemoveDPFromCollections(dataPoint);
        if (!result)
            QEL_LOG(Error, "QelManageDP::DeleteDP: RemoveDPFromCollections failed; dp id= {}", dataPoint.GetID());
    }
    // Only the entry of this very object goes; it may destroy the datapoint.
    if (m_container.Remove(dataPoint) == InvalidId) result = true;
    // Works from the recorded entry because the datapoint may be gone by now. The exchange also
    // puts a blank entry back: after {7, calendar} is queued, the next datapoint does not inherit
    // the calendar flag.
    if (DeferredMode) m_pending.push_back(std::exchange(m_current, PendingEntry{}));
    return result;
}

bool QelManageDP::Remove::RemoveDPFromCollections(const QelDP& dataPoint) {
    const unsigned int id = dataPoint.GetID();
    if (id == InvalidId) {
        QEL_LOG(Error, "QelManageDP::RemoveDPFromCollections: invalid DP ID");
        return false;
    }
    // Map references are not tied to a datapoint's type, so the entry has no flag for them; the
    // batch run treats every queued id as a possible map reference.
    if (DeferredMode)
        m_current = PendingEntry{id};
    else
        RemoveDPFromMapDPs(id);
    // The channel link is followed in both modes, and the cached defaults are checked only if the
    // id really was in the channel's list.
    if (const auto channel = dataPoint.GetChannel_ptr(); channel && channel->GetDataPointIds().Remove(id))
        ForgetDefault(*channel, id);
    if (dataPoint.IsTypeOf(kCalendarDPType)) {
        if (DeferredMode)
            m_current.calendar = true;
        else
            RemoveDPFromCalendars(id);
    }
    if (dataPoint.IsTypeOf(kProgramType)) {
        if (DeferredMode)
            m_current.program = true;
        else
            RemoveDPFromPrograms(id);
    }
    return true;
}

void QelManageDP::Remove::RemoveDPFromMapDPs(unsigned int id) {
    // The maps' own source and destination lists are cleaned first; the id then leaves the
    // collection itself, which matters when the deleted datapoint is a link or scene.
    for (const std::shared_ptr<QelEnum>& collection : {m_links, m_scenes}) {
        if (!collection) continue;
        for (const auto& map : collection->GetObjects_ptr<QelMapDP>())
            if (map) RemoveDPFromMapDP(id, *map);
        collection->Remove(id);
    }
}

void QelManageDP::Remove::RemoveDPFromMapDP(unsigned int id, QelMapDP& map) {
    if (map.RemoveSourceDP(id))
        QEL_LOG(Verbose, "RemoveDPFromMapDP: removed source dp id= {} mapdp id= {}", id, map.GetID());
    if (map.RemoveDestinationDP(id))
        QEL_LOG(Verbose, "RemoveDPFromMapDP: removed destination dp id= {} mapdp id= {}", id, map.GetID());
}

// Same order as RemoveDPFromMapDPs, but with one pass for all ids: 50 deletions over 200 maps take
// 200 map visits instead of 10,000.
void QelManageDP::Remove::RunPendingDeletionFromMapDPs(const std::vector<unsigned int>& ids) {
    for (const std::shared_ptr<QelEnum>& collection : {m_links, m_scenes}) {
        if (!collection) continue;
        for (const auto& map : collection->GetObjects_ptr<QelMapDP>())
            if (map) RunPendingDeletionFromMapDP(ids, *map);
        collection->Remove(ids);
    }
}

void QelManageDP::Remove::RunPendingDeletionFromMapDP(const std::vector<unsigned int>& ids, QelMapDP& map) {
    map.RemoveSourceDPs(ids);
    map.RemoveDestinationDPs(ids);
}

bool QelManageDP::Remove::RemoveDPFromCalendars(unsigned int id) {
    if (!m_calendars) return false;
    // The size can be read once because the loop only shortens the member collections; the list
    // being indexed loses its own entry after the loop.
    const DWORD size = m_calendars->GetSize();
    for (DWORD position = 0; position < size; ++position) {
        const auto calendar = m_calendars->GetEnumAt_ptr(position);
        if (calendar && calendar->Remove(id))
            QEL_LOG(Info, "QelManageDP::RemoveDPFromCollection: removed dp id= {}", id);
    }
    return m_calendars->Remove(id);
}

void QelManageDP::Remove::RunPendingDeletionFromCalendars(const std::vector<unsigned int>& ids) {
    if (!m_calendars) return;
    const DWORD size = m_calendars->GetSize();
    for (DWORD position = 0; position < size; ++position)
        if (const auto calendar = m_calendars->GetEnumAt_ptr(position)) calendar->Remove(ids);
    m_calendars->Remove(ids);
}

// The && qualifier means the call needs an rvalue, such as std::move(context). Queued entries {7,
// calendar}, {8, program} and {9} send 7, 8 and 9 to the maps, 7 to the calendars and 8 to the
// programs. The calendar and program passes are skipped when no entry asks for them.
void QelManageDP::Remove::RunPendingDataPointDeletions() && {
    std::vector<unsigned int> all;
    all.reserve(m_pending.size());
    for (const PendingEntry& entry : m_pending) all.push_back(entry.id);
    RunPendingDeletionFromMapDPs(all);
    std::vector<unsigned int> calendars;
    for (const PendingEntry& entry : m_pending)
        if (entry.calendar) calendars.push_back(entry.id);
    if (!calendars.empty()) RunPendingDeletionFromCalendars(calendars);
    std::vector<unsigned int> programs;
    for (const PendingEntry& entry : m_pending)
        if (entry.program) programs.push_back(entry.id);
    if (!programs.empty()) RunPendingDeletionFromPrograms(programs);
    m_pending.clear();
}

// The braces build a list with one element, the id, so single and batch removal share one path.
void QelManageDP::Remove::RemoveDPFromPrograms(unsigned int id) { RunPendingDeletionFromPrograms({id}); }

// Has no filter: copies, disabled and hidden programs, which the usage count passes over, lose the
// ids from their rules too.
void QelManageDP::Remove::RunPendingDeletionFromPrograms(const std::vector<unsigned int>& ids) {
    for (const auto& program : m_programs.GetObjects_ptr<QelDOMPrg>())
        if (program) program->RemoveDPsFromRule(ids);
}
