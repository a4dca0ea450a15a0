#pragma once
// QelRtUpdateEventHandler: the records of the three long-poll clients (their
// watch lists, poll settings, last poll and one event each). The runtime's
// event thread derives from it, implements PollData and registers it with the
// hub, whose client-event operations forward here.
#include <array>
#include <atomic>
#include <chrono>
#include <string>

#include "Config/qelIdArray.h"
#include "PAL/qelEvents.h"
#include "PAL/qelTypes.h"
#include "PAL/qel_ntl.h"

class QelRtUpdateEventHandler {
public:
    static constexpr DWORD MaxClients = 3;

    // A local time (qel_time with the local flag) read and written by several
    // threads without a lock.
    class AtomicLocalTime {
    public:
        qel_time Load() const { return qel_time(m_seconds.load(std::memory_order_acquire), true); }
        void Store(const qel_time& time) { m_seconds.store(time.Seconds, std::memory_order_release); }

    private:
        std::atomic<LONG> m_seconds{0};
    };

    // Record c belongs to client c; record 0 is never used.
    class CLIENT {
    public:
        QelIdArray WatchList;
        // The longest wait of a poll; twice it without a poll lets the slot be taken.
        std::chrono::milliseconds PollTimeout{120000};
        std::chrono::milliseconds CollectWindow{1000};
        std::chrono::milliseconds FurtherDelay{0};
        // Set on registration and at the end of each answered poll.
        AtomicLocalTime LastPoll;

        // 0: the slot is free; otherwise the record's index.
        DWORD GetClientID() const;

    private:
        friend class QelRtUpdateEventHandler;
        std::atomic<DWORD> m_clientId{0};
    };

    QelRtUpdateEventHandler();
    QelRtUpdateEventHandler(const QelRtUpdateEventHandler&) = delete;
    QelRtUpdateEventHandler& operator=(const QelRtUpdateEventHandler&) = delete;

    // Waits for the client's data and writes the long-poll text; the number
    // of values written, 0 for a free slot.
    virtual DWORD PollData(unsigned int client, std::string& out) = 0;

    // The first free slot 1, 2, 3, or one whose client has not polled for more
    // than twice its poll time-out (that client is removed); 0 when none. Two
    // threads never get the same client.
    DWORD AddClient();
    // Frees the slot of a client in use: empties its watch list and resets its
    // event. False for ids other than 1 to 3 and for a free slot.
    bool RemoveClient(DWORD client);
    // Removes the client when it has not polled for more than twice its poll
    // time-out (compared in milliseconds).
    bool RemoveIdleClient(DWORD client);
    // True for a client 1 to 3 whose slot is in use.
    bool IsClientInUse(DWORD client) const;

    // The event of client 1, 2 or 3; the default event for any other id.
    QelEvent& GetClientEvent(DWORD client);
    const QelEvent& GetClientEvent(DWORD client) const;

    std::array<CLIENT, MaxClients + 1> m_Clients;
    QelEvents m_Events;

protected:
    // Not virtual: the owner destroys the derived object itself.
    ~QelRtUpdateEventHandler() = default;

private:
    bool TryClaim(DWORD client);
    void Release(DWORD client);
    bool IsIdle(const CLIENT& record) const;

    // Default event (number 4), then the events of clients 1, 2 and 3.
    std::array<QelEvent, MaxClients + 1> m_ClientEvents;
};
