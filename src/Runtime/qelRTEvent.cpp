/*
 * Distributes value changes to polling clients and builds the answers to their polls. A change
 * passes through two rings: OnValueChange puts it into the shared input ring, and the thread's
 * Drain copies it into the ring of each client whose watch list holds the id and signals that
 * client. PollData runs in the poller's call, waits for that signal and empties the client's ring
 * into the answer. Start must clear the stop-poll event that Stop has set, or polls would keep
 * being turned away.
 */
#include "Runtime/qelRTEvent.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>

#include <fmt/format.h>
#include <utf8.h>

#include "Config/qelDOM.h"
#include "Config/qelDOMcnt.h"
#include "PAL/qelClock.h"
#include "PAL/qelLog.h"
#include "PAL/qelSysUtils.h"
#include "PAL/qel_ntl.h"
#include "Runtime/qelRTRegistration.h"
#include "Time/qelTime.h"

namespace {

std::chrono::milliseconds SecondsSince(std::int64_t start) {
    return std::chrono::seconds{QEL::Clock::NowSeconds() - start};
}

}  // namespace

void EventThread::AppendValueText(std::string& out, const std::string& text) {
    // Declared outside the branch because `rest` may point into it until the end.
    std::string repaired;
    std::string_view rest = text;
    if (!utf8::is_valid(text.begin(), text.end())) {
        repaired = utf8::replace_invalid(text);
        rest = repaired;
    }
    for (;;) {
        // Copies the run up to the next special character, then its entity: "a<b&c" becomes
        // "a&lt;b&amp;c".
        const std::size_t special = rest.find_first_of("&<>");
        out.append(rest.substr(0, special));
        if (special == std::string_view::npos) return;
        out += rest[special] == '&' ? "&amp;" : rest[special] == '<' ? "&lt;" : "&gt;";
        rest.remove_prefix(special + 1);
    }
}

std::string EventThread::FormatAnswer(const std::string& localTime, DWORD count, const std::string& objects) {
    return fmt::format("<srv-time>{:s}</srv-time><polldata><count>{:d}</count>{:s}</polldata>", localTime, count,
                       objects);
}

void EventThread::AppendObject(std::string& objects, DWORD id, const QELVALUE& value) {
    fmt::format_to(std::back_inserter(objects), "<obj><dpid>{:d}</dpid><valtype>{:d}</valtype><value>", id,
                   static_cast<int>(value.Type));
    AppendValueText(objects, value.ToString());
    objects += "</value></obj>";
}

void EventThread::QelRTUpdateHandler::SetPollTimes(DWORD client, std::chrono::milliseconds timeout,
                                                   std::chrono::milliseconds window) {
    if (client > MaxClients) return;
    m_Clients[client].PollTimeout = timeout;
    m_Clients[client].CollectWindow = window;
}

DWORD EventThread::QelRTUpdateHandler::PollData(unsigned int client, std::string& out) {
    // On this path, and when the wait below brings no signal, 0 is returned and `out` is left
    // untouched.
    if (m_pOwner == nullptr || !IsClientInUse(client) || m_pOwner->StopRequested()) return 0;
    CLIENT& record = m_Clients[client];
    const std::int64_t start = QEL::Clock::NowSeconds();
    record.LastPoll.Store(qel_time::GetLocalTime());  // a poll in progress keeps its client

    QelEvent& signal = GetClientEvent(client);
    const DWORD stopPolls = GetStopPollEvent().Mask();
    // The bits are not cleared by the wait, so one stop-poll event releases all the polls that are
    // blocked.
    const DWORD seen = m_Events.Wait(signal.Mask() | stopPolls, record.PollTimeout, false, false);
    if ((seen & signal.Mask()) == 0 || (seen & stopPolls) != 0) {
        record.LastPoll.Store(qel_time::GetLocalTime());
        return 0;
    }
    // Reset before the ring is read, so that a change arriving meanwhile signals again.
    signal.Reset();

    // The window is measured in whole seconds of the clock.
    bool collect = true;
    const std::chrono::milliseconds elapsed = SecondsSince(start);
    // Holds the answer back so that further changes can join it: with a window of 3 s and a signal
    // after 1 s it waits 2 s more. It waits on the stop bit, so a stop ends it early and no
    // entries are collected.
    if (elapsed < record.CollectWindow)
        collect = m_pOwner->m_events.Wait(m_pOwner->m_stopEvent.Mask(), record.CollectWindow - elapsed, false,
                                          false) == 0;
    std::string objects;
    DWORD count = 0;
    ENTRY entry;
    CValueEventRingBuffer& ring = m_pOwner->GetClientBuffer(client);
    // `collect` and the stop test come before Remove, so no entry is taken out of the ring without
    // being put into the answer.
    while (collect && !m_pOwner->StopRequested() && ring.Remove(entry)) {
        AppendObject(objects, entry.id, entry.value);
        ++count;
        collect = SecondsSince(start) <= record.PollTimeout;
    }
    const QEL::Time now = QEL::Time::Now(QEL::Time::CurrentZone());
    out = FormatAnswer(now.Format(QEL::Time::DATE_TIME_FORMAT), count, objects);
    record.LastPoll.Store(qel_time::GetLocalTime());
    return count;
}

EventThread::EventThread() : QelRTWorkerThread("EventThread", "EventThreadEvents", 1) {
    m_events.Reset(m_dataEvent.Mask() | m_reinitEvent.Mask() | m_stopEvent.Mask());
}

EventThread::~EventThread() {
    if (IsOpen()) {
        // The thread and its polls use the handler, so they are stopped before the handler's
        // events are closed.
        Stop();
        QelSleep(PauseAfterStop);
    }
    if (m_handler.m_Events.IsOpen()) m_handler.m_Events.Close();
}

bool EventThread::Start() {
    m_handler.GetStopPollEvent().Reset();
    return QelRTWorkerThread::Start();
}

bool EventThread::Stop() {
    // Setting the stop-poll event as part of the stop wakes clients blocked in PollData, which do
    // not wait on the thread's own events there.
    return StopWith([this] { m_handler.GetStopPollEvent().Set(); });
}

void EventThread::OnValueChange(unsigned int id, const QELVALUE& value) {
    // Only queues the change; matching it against the watch lists is left to the thread, which
    // keeps the notifying caller short.
    m_input.Insert(id, value);
    m_dataEvent.Set();
}

DWORD EventThread::Run() {
    const std::shared_ptr<QelDOM> dom = GetGlobalContainer()->GetDOM_ptr();
    if (!dom) return 0;
    QelDomContainer& container = dom->GetContainer();
    // Taken back also when a cancellation unwinds the loop.
    const QelRTRegistration handler(dom->RegisterOnRTUpdateEventHandler(m_handler),
                                    [&dom](DWORD cookie) { dom->UnregisterOnRTUpdateEventHandler(cookie); });
    // Destroyed in reverse order: the value changes are taken back first, then the handler.
    const QelRTRegistration values(
        container.RegisterOnValueChangeAll(
            [this](unsigned int id, const QELVALUE& value, const QELVALUE&, bool) { OnValueChange(id, value); }),
        [&container](DWORD cookie) { container.UnregisterOnValueChangeAll(cookie); });

    const DWORD stop = m_stopEvent.Mask();
    const DWORD data = m_dataEvent.Mask();
    const DWORD reinit = m_reinitEvent.Mask();
    for (;;) {
        // The stop bit stays set: polls are refused until the next Start.
        const DWORD seen = m_events.Wait(stop | data | reinit, QelEvents::Infinite, false, false);
        if ((seen & stop) != 0 || seen == 0) break;
        // Cleared before Drain, so a change queued while it runs sets the data bit again.
        m_events.Reset(seen & (data | reinit));
        if ((seen & reinit) != 0) {
            QEL_LOG(Verbose, "EventThread::ThreadFunction: called Reinizialize");
            continue;
        }
        Drain();
    }
    return 0;
}

void EventThread::Drain() {
    ENTRY work;
    for (;;) {
        if (StopRequested()) return;
        if (!m_input.Remove(work)) return;
        for (DWORD client = 1; client <= QelRtUpdateEventHandler::MaxClients; ++client) {
            const QelRtUpdateEventHandler::CLIENT& record = m_handler.m_Clients[client];
            // Unused slots are skipped, and a client found idle is removed here instead of being
            // served.
            if (record.GetClientID() == 0 || m_handler.RemoveIdleClient(client)) continue;
            // Client numbers start at 1 and index the handler's records directly, while the rings
            // in m_clients start at 0.
            if (record.WatchList.Contains(work.id) && m_clients[client - 1].Insert(work.id, work.value))
                m_handler.GetClientEvent(client).Set();
        }
    }
}
