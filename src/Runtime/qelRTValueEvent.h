#pragma once
// ValueEventThread ("ValEventThread"): makes the targets listed in the hub's
// value-eventing table react to value changes. Its callback, registered for
// every datapoint's value changes, runs on the notify-handler thread that
// this object embeds and starts and stops with itself; the callback only
// copies the change into the ring buffer and sets the data bit. The thread
// writes the new value into every target of the changed datapoint with
// SetState, the datapoint's id as trigger id.
//
// Changes that targets cause in turn come back through the notify handler and
// the ring, never by recursion: a feedback loop (A -> B -> A) keeps cycling
// through the ring for as long as its values keep changing.
//
// One runtime per process: the embedded notify handler is the process's.
#include <chrono>

#include "Config/qelValue.h"
#include "Include/qelNotifyHandler.h"
#include "Runtime/qelRTRingBuffer.h"
#include "Runtime/qelRTWorkerThread.h"

class QelDomContainer;
class QelValueEventing;

class ValueEventThread : public QelRTWorkerThread {
public:
    static constexpr std::size_t RingSlots = 500;

    struct ENTRY {
        DWORD id = 0xFFFFFFFF;
        QELVALUE value{QelValueType::Empty};
    };

    class CValueEventRingBuffer : public QelRTRingBuffer<ENTRY, RingSlots> {
    public:
        CValueEventRingBuffer() : QelRTRingBuffer("ValueEventRingBuffer") {}
        bool Insert(unsigned int id, const QELVALUE& value) {
            return InsertWith([&](ENTRY& slot) {
                slot.id = id;
                slot.value = value;
            });
        }
    };

    ValueEventThread();
    ~ValueEventThread() override;

    // Starts the notify handler when it is not running, registers the
    // callback anew and creates the thread; changes left in the ring are
    // handled at once. True at once when the thread is open already.
    bool Start();
    // Unregisters the callback, stops the thread and the notify handler and
    // discards the notifications still queued; changes in the ring stay.
    bool Stop();
    bool Reinitialize() const { return m_reinitEvent.Set(); }

    CValueEventRingBuffer& GetEventBuffer() { return m_ring; }
    QelEventNotifyHandler& GetNotifyHandler() { return m_notifyHandler; }
    const QelEvent& GetDataEvent() const { return m_dataEvent; }
    const QelEvent& GetReinitializeEvent() const { return m_reinitEvent; }

    // Rebuilds the hub's value-eventing table; without a hub it stays.
    void GenerateValueEventEntries() const;

protected:
    DWORD Run() override;


private:
    void UnregisterCallback();
    // Hands the queued changes to their targets until the ring is empty, the
    // stop bit is set or the container is being destroyed.
    void Drain(const QelDomContainer& container, const QelValueEventing& table);
    void OnValueChange(unsigned int id, const QELVALUE& value);

    QelEvent m_dataEvent{m_events, 2};
    QelEvent m_reinitEvent{m_events, 3};
    CValueEventRingBuffer m_ring;
    DWORD m_valueChangeCookie = 0;
    QelEventNotifyHandler m_notifyHandler;
};
