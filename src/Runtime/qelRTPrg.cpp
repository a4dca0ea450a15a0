/*
 * Switches on the programs whose active-state value is true, and switches a program's running
 * state off once its scheduled jobs are done. The program thread makes one pass over the programs
 * at its start and one for each re-initialise bit, and sleeps on its event bits in between.
 * Executed-job reports take a second path: they are queued under a lock, the data bit wakes the
 * notify thread, and that thread drains the queue.
 */
#include "Runtime/qelRTPrg.h"

#include <memory>
#include <mutex>
#include <vector>

#include "Config/qelDOM.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDOMenum.h"
#include "Config/qelRoot.h"
#include "PAL/qelLog.h"

namespace {

// Enabled, with an active-state variable datapoint that holds true.
bool Qualifies(const QelDOMPrg& program) {
    if (!program.IsEnabled() || program.GetActiveStateDPId() == QelObject::InvalidId) return false;
    // The cast gives null for an id that names another kind of object, and such a program does not
    // qualify.
    const auto state =
        std::dynamic_pointer_cast<QelVarDP>(program.GetContainer().GetObject_ptr(program.GetActiveStateDPId()));
    return state && state->GetValue().Data.Byte != 0;
}

}  // namespace

// --- notify thread ------------------------------------------------------------------

QelRTPrgNotifyThread::QelRTPrgNotifyThread() : QelRTWorkerThread("QelRTPrgNotify", "QelRTPrgThreadEvents", 1) {
    m_events.Reset(m_stopEvent.Mask() | m_dataEvent.Mask());
}

// The thread works on the queue and its lock, which are destroyed before the base class part, so
// it has to end here.
QelRTPrgNotifyThread::~QelRTPrgNotifyThread() { Stop(); }

void QelRTPrgNotifyThread::AddEntryToNotifyList(unsigned int id) {
    {
        std::unique_lock lock(m_listLock);
        m_notifyList.push_back(id);
    }
    // Set only after the id is queued: set earlier, the bit could wake the thread to an empty
    // queue and leave the id lying until the next report.
    m_dataEvent.Set();
}

bool QelRTPrgNotifyThread::TakeFront(unsigned int& id) {
    std::unique_lock lock(m_listLock);
    if (m_notifyList.empty()) return false;
    id = m_notifyList.front();
    m_notifyList.pop_front();
    return true;
}

DWORD QelRTPrgNotifyThread::Run() {
    QEL_LOG(Info, "QelRTPrgNotifyThread thread function started");
    const std::shared_ptr<QelDOM> dom = GetGlobalContainer()->GetDOM_ptr();
    if (!dom) return 0;
    const DWORD stop = m_stopEvent.Mask();
    const DWORD data = m_dataEvent.Mask();
    for (;;) {
        const DWORD seen = m_events.Wait(stop | data, QelEvents::Infinite, false, true);
        if ((seen & stop) != 0) return 0;
        if (dom->GetContainer().State.load() == QelDomContainer::BeingDestroyed) return 0;
        if ((seen & data) != 0) Drain(*dom);
    }
}

void QelRTPrgNotifyThread::Drain(const QelDOM& dom) {
    unsigned int id = 0;
    while (!StopRequested() && TakeFront(id)) {
        // With two jobs for program 7, the first report is skipped while the second job still
        // waits, and the second report ends the running state.
        if (dom.ExistSchedulerEntry(id)) continue;  // its last job reports later
        const auto program = std::dynamic_pointer_cast<QelDOMPrg>(dom.GetContainer().GetObject_ptr(id));
        if (!program) continue;
        if (program->SetRunningState(false))
            QEL_LOG(Verbose, "QelRTPrgThread::OnNotifyFromScheduler-> SetRunningState 'stop' succeeded for program ID = {}",
                    id);
        else
            QEL_LOG(Error, "QelRTPrgThread::OnNotifyFromScheduler-> SetRunningState 'stop' failed for program ID = {}",
                    id);
    }
}

// --- program thread -----------------------------------------------------------------

QelRTPrgThread::QelRTPrgThread() : QelRTWorkerThread("QelRTPrgThread", "QelRTPrgThreadEvents", 1) {
    m_events.Reset(m_stopEvent.Mask() | m_reinitEvent.Mask());
}

QelRTPrgThread::~QelRTPrgThread() { Stop(); }

bool QelRTPrgThread::Start() {
    // A stop bit left from an earlier run would end the new thread at once.
    m_stopEvent.Reset();
    m_notifyThread.Start();
    return Create();
}

bool QelRTPrgThread::Stop() {
    return StopWith([this] { m_notifyThread.Stop(); });
}

void QelRTPrgThread::OnNotifyFromScheduler(unsigned int id) {
    if (IsRunning()) AddEntryToNotifyList(id);
}

void QelRTPrgThread::AddEntryToNotifyList(unsigned int id) { m_notifyThread.AddEntryToNotifyList(id); }

bool QelRTPrgThread::InitAllPrograms() {
    const auto programs = std::dynamic_pointer_cast<QelEnum>(GetGlobalContainer()->GetObject_ptr(QelRoot::ProgramsId));
    if (!programs) return false;

    for (const auto& program : programs->GetObjects_ptr<QelDOMPrg>()) {
        // A stop request cuts the work short and still gives true; false means only that the
        // collection is missing.
        if (StopRequested()) return true;
        if (Qualifies(*program)) program->SetActive(true, true);
    }

    QEL_LOG(Verbose, "QelRTPrgThread thread: call RTUpdate and wait for = {}", m_updateWait.count());
    if (const auto dom = GetGlobalContainer()->GetDOM_ptr()) {
        if (dom->RTUpdate(QelDOM::QelRTThread::SchedulerAndTimer, true, m_updateWait))
            QEL_LOG(Verbose, "QelRTPrgThread thread: RTUpdate succeeded");
    }

    QELVALUE empty(QelValueType::Empty);
    empty.State = QelValueState::Missing;
    // The list and each state are read afresh, so a program whose datapoint changed during the
    // update is triggered or left out by its new value. This pass also runs when the update
    // failed.
    for (const auto& program : programs->GetObjects_ptr<QelDOMPrg>()) {
        if (StopRequested()) return true;
        if (Qualifies(*program)) program->SetState(empty, QelObject::InvalidId);
    }
    return true;
}

DWORD QelRTPrgThread::Run() {
    QEL_LOG(Info, "QelRTPrgThread thread function started");
    // Without the collection the thread ends here, and a re-initialise bit set later is not acted
    // on until Start creates the thread again.
    if (!GetGlobalContainer()->GetObjectFromID_ptr(QelRoot::ProgramsId)) {
        QEL_LOG(Info, "QelRTPrgThread thread: No programs defined (return 0).");
        return 0;
    }
    InitAllPrograms();
    const DWORD stop = m_stopEvent.Mask();
    const DWORD reinit = m_reinitEvent.Mask();
    for (;;) {
        const DWORD seen = m_events.Wait(stop | reinit, QelEvents::Infinite, false, true);
        // Stop is tested first, so it wins when both bits arrive together.
        if ((seen & stop) != 0) {
            m_stopEvent.Reset();
            QEL_LOG(Info, "QelRTPrgThread thread function stopped");
            return 0;
        }
        if ((seen & reinit) != 0) InitAllPrograms();
    }
}
