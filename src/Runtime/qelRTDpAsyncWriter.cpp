/*
 * Takes writes from the hub into a ring buffer and performs them on its own thread. AddValue,
 * called through the hub's registration, fills the ring and sets the data bit; Run wakes on it and
 * lets Drain empty the ring. Writes still in the ring when the thread stops stay there for the
 * next Start.
 */
#include "Runtime/qelRTDpAsyncWriter.h"

#include <memory>
#include <string>

#include "Config/qelDOM.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdp.h"
#include "PAL/qelSysUtils.h"
#include "Runtime/qelRTRegistration.h"

DpAsyncWriterThread::DpAsyncWriterThread() : QelRTWorkerThread("DpAsyncWriter", "DpWriterEvents", 2) {
    m_events.Reset(m_dataEvent.Mask() | m_stopEvent.Mask());
}

DpAsyncWriterThread::~DpAsyncWriterThread() {
    if (!IsOpen()) return;
    Stop();
    QelSleep(PauseAfterStop);
}

bool DpAsyncWriterThread::Start() {
    // The bit must be set by hand, since no new AddValue may come to announce the leftover writes.
    if (!m_ring.IsEmpty()) m_dataEvent.Set();
    return QelRTWorkerThread::Start();
}

bool DpAsyncWriterThread::AddValue(unsigned int id, const QELVALUE& value, unsigned int triggerId) {
    if (!m_ring.Insert(id, value, triggerId)) return false;
    m_dataEvent.Set();
    return true;
}

DWORD DpAsyncWriterThread::Run() {
    const std::shared_ptr<QelDOM> dom = GetGlobalContainer()->GetDOM_ptr();
    if (!dom) return 0;
    const QelRTRegistration registration(
        dom->RegisterOnAddAsyncValueWriter([this](unsigned int id, const QELVALUE& value, unsigned int triggerId) {
            return AddValue(id, value, triggerId);
        }),
        [&dom](DWORD cookie) { dom->UnregisterOnAddAsyncValueWriter(cookie); });
    if (!registration.Registered()) return 0;

    const DWORD stop = m_stopEvent.Mask();
    const DWORD data = m_dataEvent.Mask();
    for (;;) {
        // The wait clears the bits it reports, before the ring is read, so a write arriving during
        // Drain sets the data bit again.
        const DWORD seen = m_events.Wait(stop | data, QelEvents::Infinite, false, true);
        if ((seen & stop) != 0 || seen == 0) return 0;
        Drain(dom->GetContainer());
    }
}

void DpAsyncWriterThread::Drain(const QelDomContainer& container) {
    static const std::string noSource;
    ENTRY work;
    for (;;) {
        if (StopRequested()) return;
        if (container.State.load() == QelDomContainer::BeingDestroyed) return;
        if (!m_ring.Remove(work)) return;
        const auto dp = std::dynamic_pointer_cast<QelDP>(container.GetObject_ptr(work.id));
        // The datapoint has gone since the write was queued; the write is dropped.
        if (!dp) continue;
        if (dp->WriteValue(work.value, work.triggerId)) dp->SetValue(work.value, false, false, noSource);
    }
}
