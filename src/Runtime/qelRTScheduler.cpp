/*
 * Keeps write jobs in a list sorted by due time and carries them out on one thread. Add files a
 * job and sets the wake bit; the thread then works out how long it may sleep, and when that time
 * runs out it takes the due jobs off the head, writes each value to its target object and reports
 * the job's id to the registered callbacks. m_listLock guards the pointer to the list, which
 * exists from Start to Stop, while the list's own lock guards its elements. Delays and due times
 * are in whole seconds, waits in milliseconds.
 */
#include "Runtime/qelRTScheduler.h"

#include <chrono>
#include <limits>
#include <memory>
#include <shared_mutex>
#include <utility>

#include "Config/qelDOM.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMobjRef.h"
#include "PAL/qelLog.h"
#include "PAL/qelSysUtils.h"
#include "Runtime/qelRTRegistration.h"

namespace {

constexpr std::int64_t NoLimit = std::numeric_limits<std::int64_t>::max();
// As an oid it means no target for a job and any target for a removal; as the result of DeleteItem
// it means nothing was removed.
constexpr unsigned int NoObject = 0xFFFFFFFF;

// The scheduler's registration with the hub.
std::unique_ptr<QelRTRegistration> RegisterWithHub(QelDOM& dom, SchedulerRT& scheduler) {
    // The callbacks hold plain references, so the registration must end before the scheduler or
    // the DOM does. With cookie 0 the thread goes on without the hub's calls.
    const DWORD cookie = dom.RegisterOnScheduler(
        [&scheduler](unsigned int id, unsigned int oid, const QELVALUE& value, unsigned int delay,
                     unsigned int triggerId, const std::string& source) {
            return scheduler.Add(id, oid, value, delay, triggerId, source);
        },
        [&scheduler](unsigned int id, unsigned int oid) { return scheduler.Remove(id, oid); },
        [&scheduler](unsigned int id) { return scheduler.OnExistSchedulerEntry(id); });
    if (cookie == 0) QEL_LOG(Error, "SchedulerRT::ThreadFunction(): failed RegisterOnScheduler");
    return std::make_unique<QelRTRegistration>(cookie, [&dom](DWORD taken) { dom.UnregisterOnScheduler(taken); });
}

}  // namespace

// --- element ------------------------------------------------------------------------

std::atomic<std::uint32_t> QelSchedulerElement::s_count{0};

QelSchedulerElement::QelSchedulerElement(unsigned int id, std::int64_t dueTime, unsigned int oid,
                                         unsigned int triggerId, const QELVALUE& value, const std::string& source)
    : id(id), dueTime(dueTime), oid(oid), triggerId(triggerId), value(value), source(source) {
    s_count.fetch_add(1, std::memory_order_relaxed);
}

QelSchedulerElement::~QelSchedulerElement() {
    // Closes the gap between the neighbours, but the list's head and tail are out of reach here,
    // so an element at either end must go through Unlink first.
    if (prev != nullptr) prev->next = next;
    if (next != nullptr) next->prev = prev;
    s_count.fetch_sub(1, std::memory_order_relaxed);
}

// --- list ---------------------------------------------------------------------------

std::int64_t QelSchedulerList::MonotonicSeconds() {
    // Fractions are cut off: at 12.9 s the clock reads 12, so a delay of 1 falls due at 13.
    return std::chrono::duration_cast<std::chrono::seconds>(QelTickCount().time_since_epoch()).count();
}

QelSchedulerList::QelSchedulerList(unsigned int maxElements, Clock now)
    : m_maxElements(maxElements), m_now(now ? std::move(now) : Clock(MonotonicSeconds)) {}

QelSchedulerList::~QelSchedulerList() { ClearAll(); }

bool QelSchedulerList::Add(unsigned int id, unsigned int oid, const QELVALUE& value, std::int64_t dueTime,
                           unsigned int triggerId, const std::string& source) {
    QelSchedulerElement* element = nullptr;
    {
        std::lock_guard lock(m_lock);
        // The count spans all lists and includes a job that was taken out and is still executing.
        if (QelSchedulerElement::s_count.load() >= m_maxElements.load()) {
            QEL_LOG(Error, "max number of QelSchedulerElements reached -> can not add action to Scheduler list");
            return false;
        }
        element = new QelSchedulerElement(id, dueTime, oid, triggerId, value, source);
    }
    return AddElement(element, dueTime);
}

bool QelSchedulerList::AddElement(QelSchedulerElement* element, std::int64_t dueTime) {
    if (element == nullptr) return false;
    std::lock_guard lock(m_lock);
    element->dueTime = dueTime;
    element->next = element->prev = nullptr;
    // The search runs from the tail and passes only later due times, so the list stays sorted and
    // equal times keep the order in which they were added. With 5, 8, 8 in the list, a new 8 goes
    // last and a 6 goes between the 5 and the first 8.
    QelSchedulerElement* behind = m_tail;
    while (behind != nullptr && dueTime < behind->dueTime) behind = behind->prev;
    if (behind == nullptr) {
        element->next = m_head;
        if (m_head != nullptr) m_head->prev = element;
        m_head = element;
        if (m_tail == nullptr) m_tail = element;
        return true;
    }
    element->prev = behind;
    element->next = behind->next;
    if (behind->next != nullptr)
        behind->next->prev = element;
    else
        m_tail = element;
    behind->next = element;
    return true;
}

// The caller holds the list's lock. The element lives on with empty links, so its destructor later
// leaves the former neighbours alone.
void QelSchedulerList::Unlink(QelSchedulerElement& element) {
    if (m_head == &element) m_head = element.next;
    if (m_tail == &element) m_tail = element.prev;
    if (element.prev != nullptr) element.prev->next = element.next;
    if (element.next != nullptr) element.next->prev = element.prev;
    element.next = element.prev = nullptr;
}

// The caller owns the element it gets and must delete it. Looking at the head is enough because
// the list is sorted; a due time equal to now counts as due.
bool QelSchedulerList::GetNextElementForImmediateExecution(QelSchedulerElement*& element) {
    element = nullptr;
    const std::int64_t now = Now();
    std::lock_guard lock(m_lock);
    if (m_head == nullptr || m_head->dueTime > now) return false;
    element = m_head;
    Unlink(*element);
    return true;
}

std::int64_t QelSchedulerList::GetNextTimeToWait() {
    const std::int64_t now = Now();
    std::lock_guard lock(m_lock);
    if (m_head == nullptr) return NoLimit;
    return m_head->dueTime > now ? m_head->dueTime - now : 0;
}

unsigned int QelSchedulerList::CountItems(unsigned int id) {
    if (id == 0) return 0;
    std::lock_guard lock(m_lock);
    unsigned int count = 0;
    for (const QelSchedulerElement* e = m_head; e != nullptr; e = e->next)
        if (e->id == id) ++count;
    return count;
}

// The result is the place, counted from 1, that the last removed job had before the call. For ids
// 7, 4, 7, deleting 7 with any oid removes the first and third and returns 3.
unsigned int QelSchedulerList::DeleteItem(unsigned int id, unsigned int oid) {
    if (id == 0) return NoObject;
    std::lock_guard lock(m_lock);
    unsigned int position = 0;
    unsigned int lastRemoved = NoObject;
    for (QelSchedulerElement* e = m_head; e != nullptr;) {
        QelSchedulerElement* const following = e->next;
        ++position;
        if (e->id == id && (oid == NoObject || e->oid == oid)) {
            Unlink(*e);
            delete e;
            lastRemoved = position;
        }
        e = following;
    }
    return lastRemoved;
}

void QelSchedulerList::ClearAll() {
    QelSchedulerElement* first = nullptr;
    {
        std::lock_guard lock(m_lock);
        // The chain is detached under the lock and deleted outside it, so other callers find an
        // empty list and need not wait for the deletions.
        first = std::exchange(m_head, nullptr);
        m_tail = nullptr;
    }
    while (first != nullptr) {
        QelSchedulerElement* const following = first->next;
        first->next = first->prev = nullptr;
        delete first;
        first = following;
    }
}

// A new limit also drops every waiting job, whether it is higher or lower.
void QelSchedulerList::SetMaxElements(unsigned int maxElements) {
    m_maxElements.store(maxElements);
    ClearAll();
}

// --- thread -------------------------------------------------------------------------

SchedulerRT::SchedulerRT() : QelRTWorkerThread("SchedulerThread", "SchedulerThreadEvents", 1) {
    m_events.Reset(m_stopEvent.Mask() | m_wakeEvent.Mask());
}

SchedulerRT::~SchedulerRT() { Stop(); }

bool SchedulerRT::Start() {
    m_stopEvent.Reset();
    {
        std::unique_lock lock(m_listLock);
        // The list has to exist before the thread, which reads the pointer without the lock. A
        // list that is still there is kept with its jobs.
        if (!m_list) m_list = std::make_unique<QelSchedulerList>(MaxElements, m_clock);
    }
    return Create();
}

bool SchedulerRT::Stop() {
    // The thread goes first because it uses the list without the lock. The swap then waits for
    // callers inside Add or Remove, and the list with its waiting jobs is destroyed after the lock
    // is released.
    const bool closed = QelRTWorkerThread::Stop();
    std::unique_ptr<QelSchedulerList> released;
    {
        std::unique_lock lock(m_listLock);
        released.swap(m_list);
    }
    return closed;
}

void SchedulerRT::SetClock(QelSchedulerList::Clock now) {
    m_clock = now ? std::move(now) : QelSchedulerList::Clock(QelSchedulerList::MonotonicSeconds);
}

bool SchedulerRT::Add(unsigned int id, unsigned int oid, const QELVALUE& value, unsigned int delay,
                      unsigned int triggerId, const std::string& source) {
    std::int64_t due = 0;
    {
        std::shared_lock lock(m_listLock);
        if (!m_list) return false;
        // At clock 100 a delay of 5 gives 105. Without a delay the due time stays 0, which under
        // the default clock sorts the job ahead of the delayed ones.
        if (delay != 0) due = m_list->Now() + static_cast<std::int64_t>(delay);
        if (!m_list->Add(id, oid, value, due, triggerId, source)) {
            QEL_LOG(Error, "SchedulerRT::Add(): failed added element - id= {}; oid= {}", id, oid);
            return false;
        }
    }
    // Makes the thread work out its wait again; otherwise it would sleep on until the job that was
    // next before, even if this one is due sooner.
    m_wakeEvent.Set();
    QEL_LOG(Verbose, "SchedulerRT::Add: added element - id= {}; oid= {}; val= {}; time= {}", id, oid,
            value.ToString(), static_cast<std::uint64_t>(due));
    return true;
}

bool SchedulerRT::Remove(unsigned int id, unsigned int oid) {
    {
        std::shared_lock lock(m_listLock);
        if (!m_list || m_list->DeleteItem(id, oid) == NoObject) return false;
    }
    m_wakeEvent.Set();
    return true;
}

bool SchedulerRT::OnExistSchedulerEntry(unsigned int id) {
    std::shared_lock lock(m_listLock);
    return m_list && m_list->CountItems(id) > 0;
}

unsigned int SchedulerRT::RegisterNotifyForSchedulerEntry(NotifyFunction callback) {
    std::unique_lock lock(m_notifyLock);
    if (!m_notifyTable) m_notifyTable = std::make_unique<NotifyTable>();
    if (!callback) return 0;
    for (unsigned int slot = 0; slot < NotifySlots; ++slot) {
        if ((*m_notifyTable)[slot]) continue;
        (*m_notifyTable)[slot] = std::move(callback);
        QEL_LOG(Verbose, "RegisterNotifyForSchedulerEntry: dwCookie = {}", slot + 1);
        // The cookie is the slot number plus 1, so slot 0 gives 1, and 0 remains for an empty
        // callback or a full table.
        return slot + 1;
    }
    return 0;
}

// Waits for a notification round in progress, which holds the lock shared, so the callback is not
// running once this returns true. For the same reason a callback must not register or unregister
// from inside its own call.
bool SchedulerRT::UnregisterNotifyForSchedulerEntry(unsigned int cookie) const {
    NotifyFunction released;  // destroyed after the lock is dropped
    std::unique_lock lock(m_notifyLock);
    if (!m_notifyTable || cookie == 0 || cookie > NotifySlots) return false;
    released = std::exchange((*m_notifyTable)[cookie - 1], nullptr);
    QEL_LOG(Verbose, "UnregisterNotifyForSchedulerEntry: dwCookie = {}", cookie);
    lock.unlock();
    return true;
}

void SchedulerRT::NotifyClientOnSchedulerEntry(const QelSchedulerElement* element) const {
    if (element == nullptr) return;
    std::shared_lock lock(m_notifyLock);
    if (!m_notifyTable) return;
    for (const NotifyFunction& callback : *m_notifyTable) {
        if (!callback) continue;
        try {
            callback(element->id);
        } catch (const std::exception& e) {
            QEL_LOG(Error, "STL exception has occurred: {}", e.what());
        }
    }
}

bool SchedulerRT::Execute(const QelSchedulerElement* element) const {
    if (element == nullptr) {
        QEL_LOG(Error, "SchedulerRT::Execute -> invalid arg: nullptr pointer");
        return true;
    }
    if (element->oid == NoObject) {
        QEL_LOG(Error, "SchedulerRT::Execute -> invalid data. id = {}", element->id);
        return true;
    }
    const auto start = QelTickCount();
    const bool written = ExecuteWriteJob(element->oid, element->value, element->triggerId, element->source);
    const auto end = QelTickCount();
    QEL_LOG(Verbose, "SchedulerRT::Execute -> ExecuteWriteJob: oid = {}; ticks = {}", element->oid,
            QelTickDiff(start, end).count());
    // The report goes out after a failed write too, since the job has left the list either way; a
    // program would otherwise miss the report that ends its running state.
    NotifyClientOnSchedulerEntry(element);
    return written;
}

bool SchedulerRT::ExecuteWriteJob(unsigned int oid, const QELVALUE& value, unsigned int triggerId,
                                  const std::string& source) const {
    std::shared_ptr<QelObject> target = GetGlobalContainer()->GetObject_ptr(oid);
    if (!target) {
        QEL_LOG(Error, "Object not found. ID = {}", oid);
        return false;
    }
    if (const auto view = std::dynamic_pointer_cast<QelDPView>(target)) {
        target = view->GetDataPoint();
        if (!target) {
            QEL_LOG(Error, "Data point view object has no or invalid referenced data point. ID = {}", oid);
            return false;
        }
    }
    const DWORD id = target->GetID();
    if (const auto dp = std::dynamic_pointer_cast<QelDP>(target)) {
        QEL_LOG(Verbose, "Try to call set state. DP id = {}, value = {}", id, value.ToString());
        dp->SetState(value, triggerId, "s:" + source);
        QEL_LOG(Verbose, "Set state - DP id = {}", id);
        return true;
    }
    if (const auto reference = std::dynamic_pointer_cast<QelObjectRef>(target)) {
        reference->SetState(value, triggerId);
        QEL_LOG(Verbose, "Set state - Object reference id = {}", id);
        return true;
    }
    QEL_LOG(Error, "Object has invalid type. ID = {}, type: {}", id, QelObject::GetNameFromType(target->GetType()));
    return false;
}

void SchedulerRT::RunDueJobs(QelSchedulerList& list) {
    // Stop is looked at between jobs: one already begun is completed, and the rest stay in the
    // list.
    while (!StopRequested()) {
        QelSchedulerElement* taken = nullptr;
        if (!list.GetNextElementForImmediateExecution(taken)) return;
        const std::unique_ptr<QelSchedulerElement> element(taken);
        Execute(element.get());
    }
}

DWORD SchedulerRT::Run() {
    QEL_LOG(Info, "SchedulerRT thread function started");
    const std::shared_ptr<QelDOM> dom = GetGlobalContainer()->GetDOM_ptr();
    // Declared after the DOM pointer, so on every way out the registration is taken back while the
    // DOM is still held. Without a DOM the thread still runs jobs added directly.
    std::unique_ptr<QelRTRegistration> registration;
    if (!dom)
        QEL_LOG(Error, "SchedulerRT::ThreadFunction(): null dom pointer");
    else
        registration = RegisterWithHub(*dom, *this);

    const DWORD stop = m_stopEvent.Mask();
    const DWORD wake = m_wakeEvent.Mask();
    std::int64_t waitMs = NoLimit;
    for (;;) {
        QEL_LOG(Verbose, "SchedulerRT::ThreadFunction(): wait for event ms= {}", waitMs);
        const DWORD seen = m_events.Wait(stop | wake, std::chrono::milliseconds(waitMs), false, true);
        if ((seen & stop) != 0) {
            registration.reset();
            QEL_LOG(Info, "SchedulerRT thread function stopped");
            return 0;
        }
        if (dom && dom->GetContainer().State.load() == QelDomContainer::BeingDestroyed) return 0;
        // The list lives from Start to Stop, longer than this run.
        QelSchedulerList* const list = m_list.get();
        if (list == nullptr) continue;
        // Jobs run only in a pass where no bit came, that is, when the wait ran out. After a wake
        // bit the pass just sets a new wait: a job already due gives 0, so the next wait times out
        // at once unless another bit is set, and the job runs then.
        if (seen == 0) RunDueJobs(*list);
        const std::int64_t waitSeconds = list->GetNextTimeToWait();
        // The seconds are checked before multiplying because anything above NoLimit / 1000 would
        // overflow. A wait of 3 becomes 3000, and the NoLimit of an empty list stays as it is.
        waitMs = waitSeconds > NoLimit / 1000 ? NoLimit : waitSeconds * 1000;
    }
}
