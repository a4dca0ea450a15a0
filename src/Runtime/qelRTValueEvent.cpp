/*
 * Carries each value change from its source datapoint to the targets that depend on it.
 * OnValueChange is the producer: it fills the ring and sets the data bit. Run is the consumer: it
 * wakes on that bit and has Drain look up each change in the source-to-target table, which
 * GenerateValueEventEntries builds from links, scenes and programs. Run builds the table before
 * its first wait and again between drains when re-initialised, so its own rebuilds never overlap a
 * lookup.
 */
#include "Runtime/qelRTValueEvent.h"

#include <memory>
#include <optional>

#include "Config/qelDOM.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMenum.h"
#include "Config/qelIdArray.h"
#include "Config/qelRoot.h"
#include "Config/qelRule.h"
#include "Config/qelValueEventing.h"
#include "PAL/qelLog.h"
#include "PAL/qelSysUtils.h"

ValueEventThread::ValueEventThread() : QelRTWorkerThread("ValEventThread", "ValueEvents", 1) {
    m_events.Reset(m_dataEvent.Mask() | m_stopEvent.Mask() | m_reinitEvent.Mask());
}

ValueEventThread::~ValueEventThread() {
    // The registered callback captures `this`, so both branches remove it before the members go.
    if (IsOpen()) {
        Stop();
        QelSleep(PauseAfterStop);
    } else {
        UnregisterCallback();  // the notify handler stops itself
    }
}

bool ValueEventThread::Start() {
    if (IsOpen()) return true;
    m_stopEvent.Reset();
    if (!m_notifyHandler.IsOpen()) {
        // Stop sets the handler's stop event, so its events are cleared before its thread is
        // created again.
        m_notifyHandler.ResetEvents();
        m_notifyHandler.Create();
    }
    // Drops an earlier registration first; otherwise its cookie would be overwritten and each
    // change would arrive twice.
    UnregisterCallback();
    m_valueChangeCookie = GetGlobalContainer()->RegisterOnValueChangeAll(
        [this](unsigned int id, const QELVALUE& value, const QELVALUE&, bool) { OnValueChange(id, value); });
    // The wait that ended the last run may have consumed the data bit along with the stop bit, so
    // leftover changes need it set again.
    if (!m_ring.IsEmpty()) m_dataEvent.Set();
    return Create();
}

bool ValueEventThread::Stop() {
    // First of all, so that no further change enters the ring while the threads go down.
    UnregisterCallback();
    return StopWith([this] {
        m_notifyHandler.GetStopEvent().Set();
        m_notifyHandler.DiscardQueuedJobs();
        if (m_notifyHandler.IsOpen()) m_notifyHandler.Close();
    });
}

void ValueEventThread::UnregisterCallback() {
    if (m_valueChangeCookie == 0) return;
    GetGlobalContainer()->UnregisterOnValueChangeAll(m_valueChangeCookie);
    // Zero means not registered, which makes a repeated call do nothing.
    m_valueChangeCookie = 0;
}

void ValueEventThread::OnValueChange(unsigned int id, const QELVALUE& value) {
    // Insert comes before the bit: the other way round, the thread could wake, find the ring empty
    // and sleep again with the change left in it.
    m_ring.Insert(id, value);
    m_dataEvent.Set();
}

namespace {

// The collection registered under the id; with a type, only one of that type.
std::shared_ptr<QelEnum> CollectionOf(const QelDomContainer& container, DWORD id,
                                      std::optional<_QelEnumType> type = std::nullopt) {
    auto collection = std::dynamic_pointer_cast<QelEnum>(container.GetObject_ptr(id));
    if (collection && type && collection->EnumType != *type) return {};
    return collection;
}

// Calls `visit` for each enabled, named member that is a T, in collection order.
template <class T, class Visit>
void ForEachActive(const std::shared_ptr<QelEnum>& collection, Visit visit) {
    // A collection that CollectionOf did not find counts as empty.
    if (!collection) return;
    for (DWORD position = 0; position < collection->GetCount(); ++position) {
        const auto member = std::dynamic_pointer_cast<T>(collection->GetObjectAt_ptr(position, T::TypeCode));
        if (member && member->IsEnabled() && !member->GetName().empty()) visit(*member);
    }
}

// One pair per source of each routed map datapoint of the collection.
void AddMapSources(QelValueEventing& table, const std::shared_ptr<QelEnum>& collection) {
    ForEachActive<QelMapDP>(collection, [&table](const QelMapDP& map) {
        const QelIdArray& sources = map.GetSourceDPs();
        // A map with id 40 and sources 7 and 9 yields the pairs 7 -> 40 and 9 -> 40.
        for (DWORD i = 0; i < sources.GetCount(); ++i) table.Add(sources.GetObjectIDAt(i), map.GetID(), true);
    });
}

// One pair per datapoint the program's conditions trigger on.
void AddProgramConditions(QelValueEventing& table, const std::shared_ptr<QelEnum>& collection) {
    ForEachActive<QelDOMPrg>(collection, [&table](QelDOMPrg& program) {
        const std::shared_ptr<QelRule> rule = program.GetRule();
        if (!rule) return;
        QelIdArray ids;
        rule->GetAllConditionDPs(ids, true);
        for (DWORD i = 0; i < ids.GetCount(); ++i) {
            const DWORD id = ids.GetObjectIDAt(i);
            table.Add(id, program.GetID(), true);
            QEL_LOG(Verbose, "ValueEventThread::GenerateValueEventEntries: GetValueEventing add dp id = {}", id);
        }
    });
}

}  // namespace

void ValueEventThread::GenerateValueEventEntries() const {
    const std::shared_ptr<QelDOM> dom = GetGlobalContainer()->GetDOM_ptr();
    if (!dom) return;
    QelValueEventing& table = dom->m_ValueEventing;
    const QelDomContainer& container = dom->GetContainer();
    // Built from scratch, so members disabled or removed since the last build lose their pairs.
    table.RemoveAll();
    AddMapSources(table, CollectionOf(container, QelRoot::LinksId, QelEnum::Links));
    AddMapSources(table, CollectionOf(container, QelRoot::ScenesId, QelEnum::Scenes));
    AddProgramConditions(table, CollectionOf(container, QelRoot::ProgramsId));
}

DWORD ValueEventThread::Run() {
    const std::shared_ptr<QelDOM> dom = GetGlobalContainer()->GetDOM_ptr();
    if (!dom) return 0;
    const QelDomContainer& container = dom->GetContainer();
    GenerateValueEventEntries();

    const DWORD stop = m_stopEvent.Mask();
    const DWORD data = m_dataEvent.Mask();
    const DWORD reinit = m_reinitEvent.Mask();
    for (;;) {
        if (container.State.load() == QelDomContainer::BeingDestroyed) return 0;
        const DWORD seen = m_events.Wait(stop | data | reinit, QelEvents::Infinite, false, true);
        // An infinite wait cannot time out, so 0 means it failed; ending the thread avoids a busy
        // loop.
        if ((seen & stop) != 0 || seen == 0) return 0;
        if ((seen & reinit) != 0) {
            QEL_LOG(Verbose, "ValueEventThread::ThreadFunction: called Reinizialize");
            GenerateValueEventEntries();
            // This loop never resets a bit itself and relies on the wait to consume what it
            // reports. When both bits came together, the changes must therefore be drained now,
            // with the new table.
            if ((seen & data) == 0) continue;
        }
        Drain(container, dom->m_ValueEventing);
    }
}

void ValueEventThread::Drain(const QelDomContainer& container, const QelValueEventing& table) {
    ENTRY work;
    for (;;) {
        // Tested before Remove, so on a stop the changes not yet taken remain in the ring for the
        // next Start.
        if (StopRequested()) return;
        if (container.State.load() == QelDomContainer::BeingDestroyed) return;
        // One data bit can stand for several inserts, hence the loop until the ring is empty. A
        // later insert sets the bit again and wakes Run.
        if (!m_ring.Remove(work)) return;
        DWORD index = 0;
        if (!table.BSearch(work.id, index)) continue;
        // Relies on pairs of one source being adjacent and on BSearch giving the first of them.
        // With 5 -> 40, 7 -> 40, 7 -> 50, 9 -> 41, a change of 7 starts at index 1, writes to 40
        // and 50 and ends at 9.
        for (; index < table.GetCount(); ++index) {
            const QelValueEventing::VALUE_EVENT pair = table.GetValueEventAt(index);
            if (pair.source != work.id) break;
            // The table holds only ids, so a target that is gone or is no datapoint is passed
            // over.
            if (const auto target = std::dynamic_pointer_cast<QelDP>(container.GetObject_ptr(pair.target)))
                target->SetState(work.value, work.id);
            if (StopRequested()) return;
        }
    }
}
