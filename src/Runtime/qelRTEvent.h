#pragma once
// EventThread ("EventThread"): feeds the long-poll clients with the values
// that changed. While it runs, its handler answers the hub's client calls and
// a callback for every datapoint's value changes fills the input ring; the
// thread copies each change into the ring of every client that watches the
// datapoint and signals that client. A poll (PollData, on the caller's
// thread) waits for its signal, collects for the client's window and returns
// the changes as XML text.
//
// Value texts (QELVALUE::ToString) are escaped (&, <, >) and made valid
// UTF-8 (U+FFFD for bad bytes); the rest of the answer is fixed text. Stop sets the handler's
// record-0 event, which ends every waiting poll with 0.
#include <array>
#include <chrono>
#include <string>

#include "Config/qelRtUpdateEventHandler.h"
#include "Runtime/qelRTValueEvent.h"
#include "Runtime/qelRTWorkerThread.h"

class EventThread : public QelRTWorkerThread {
public:
    using CValueEventRingBuffer = ValueEventThread::CValueEventRingBuffer;
    using ENTRY = ValueEventThread::ENTRY;

    class QelRTUpdateHandler final : public QelRtUpdateEventHandler {
    public:
        explicit QelRTUpdateHandler(EventThread* owner) : m_pOwner(owner) {}

        // Answers one poll of client 1, 2 or 3: the number of values in the
        // answer; 0 with `out` unchanged when refused, timed out or stopped.
        DWORD PollData(unsigned int client, std::string& out) override;

        // The client's long-poll time-out and collection window.
        void SetPollTimes(DWORD client, std::chrono::milliseconds timeout, std::chrono::milliseconds window);

        // Record 0's event: set by Stop, it ends every waiting poll.
        QelEvent& GetStopPollEvent() { return GetClientEvent(0); }

    private:
        EventThread* m_pOwner;
    };

    EventThread();
    ~EventThread() override;

    // Clears the stop bits (the thread's and the polls') and creates the thread.
    bool Start();
    // Wakes the waiting polls, then stops the thread.
    bool Stop();

    QelRTUpdateHandler& GetHandler() { return m_handler; }
    CValueEventRingBuffer& GetEventBuffer() { return m_input; }
    // The ring of client 1, 2 or 3.
    CValueEventRingBuffer& GetClientBuffer(DWORD client) { return m_clients[client - 1]; }
    const QelEvent& GetDataEvent() const { return m_dataEvent; }
    const QelEvent& GetReinitializeEvent() const { return m_reinitEvent; }

    // The answer text of one poll; `objects` is the concatenated object texts.
    static std::string FormatAnswer(const std::string& localTime, DWORD count, const std::string& objects);
    // Appends one object text, its value escaped.
    static void AppendObject(std::string& objects, DWORD id, const QELVALUE& value);
    // Appends the text with &, < and > as entities and bad UTF-8 as U+FFFD.
    static void AppendValueText(std::string& out, const std::string& text);

protected:
    DWORD Run() override;

private:
    void OnValueChange(unsigned int id, const QELVALUE& value);
    void Drain();

    QelEvent m_dataEvent{m_events, 2};
    QelEvent m_reinitEvent{m_events, 3};
    CValueEventRingBuffer m_input;
    std::array<CValueEventRingBuffer, QelRtUpdateEventHandler::MaxClients> m_clients;
    QelRTUpdateHandler m_handler{this};
};
