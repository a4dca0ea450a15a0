#pragma once
// DpAsyncWriterThread ("DpAsyncWriter"): the asynchronous value writer of the
// hub. While its thread runs it is registered with the hub; datapoints that
// use the write scheduler hand their writes to it, and it performs them one at
// a time in arrival order: the field write (WriteValue), and only when that
// succeeded the store of the value (SetValue). Field handlers and the
// notifications of the stores therefore run on this thread.
#include "Config/qelValue.h"
#include "Runtime/qelRTRingBuffer.h"
#include "Runtime/qelRTWorkerThread.h"

class QelDomContainer;

class DpAsyncWriterThread : public QelRTWorkerThread {
public:
    static constexpr std::size_t RingSlots = 100;

    struct ENTRY {
        DWORD id = 0xFFFFFFFF;
        DWORD triggerId = 0xFFFFFFFF;
        QELVALUE value{QelValueType::Empty};
    };

    class CDpWriterRingBuffer : public QelRTRingBuffer<ENTRY, RingSlots> {
    public:
        CDpWriterRingBuffer() : QelRTRingBuffer("DpWriterRingBuffer") {}
        bool Insert(unsigned int id, const QELVALUE& value, unsigned int triggerId) {
            return InsertWith([&](ENTRY& slot) {
                slot.id = id;
                slot.triggerId = triggerId;
                slot.value = value;
            });
        }
    };

    DpAsyncWriterThread();
    ~DpAsyncWriterThread() override;

    // The frame's Start; writes left in the ring are performed at once.
    bool Start();

    // Queues one write and wakes the thread. False when the ring was full:
    // its oldest write was dropped, this one is queued all the same.
    bool AddValue(unsigned int id, const QELVALUE& value, unsigned int triggerId);

    CDpWriterRingBuffer& GetDpWriterBuffer() { return m_ring; }
    const QelEvent& GetDataEvent() const { return m_dataEvent; }

protected:
    DWORD Run() override;


private:
    void Drain(const QelDomContainer& container);

    QelEvent m_dataEvent{m_events, 1};
    CDpWriterRingBuffer m_ring;
};
