#pragma once
// QelDOM (object 1, "DOM"): the hub of the project model. It embeds the
// gateway, runtime and web configuration objects (20, 21, 22), the root (2)
// with the root collections and the gateway objects, and the value-eventing
// table (10); it holds the channel-definition plug-in, the host's KNX address
// map and the four registries through which the runtime plugs into the
// model. Every part of the library reaches it through
// QelDomContainer::GetDOM_ptr.
//
// Ownership. A host creates one hub per container with
// std::make_shared<QelDOM>(container) and builds the runtime over that
// pointer. The hub registers under id 1 with an entry that never owns it and
// never links its shared-from-this reference: GetDOM_ptr, GetThis_ptr and
// shared_from_this all hand out the host's owner (also during and after
// ClearDOM), and the host's last pointer destroys the hub. Until make_shared
// returns, GetDOM_ptr gives a pointer that owns nothing.
//
// The host stops the runtime before it calls ClearDOM or drops the hub.
//
// Registries. Each of the four has its own reader/writer lock
// (QelSharedMutex: a reader never waits for a waiting writer). Registering
// and unregistering take it exclusively. The calling operations take it
// shared and hold it while the registered callable runs, without copying
// it: callables run concurrently with each other, and an unregistration
// waits until every call in progress has returned. So UnregisterOnRTUpdate
// waits for an RTUpdate whose dispatcher waits for the timer thread (up to
// the wait passed, 30000 ms from program activation), and
// UnregisterOnRTUpdateEventHandler for a ClientEventPollData in its long
// poll (up to the client's poll time-out, 120000 ms, plus its collect
// window). A callable must not register or unregister in its own registry:
// it would wait for itself. An exception from a callable is logged and
// counts as its failure value.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Config/qelChannelLib.h"
#include "Config/qelDOMconfig.h"
#include "Config/qelDOMobj.h"
#include "Config/qelRoot.h"
#include "Config/qelRtUpdateEventHandler.h"
#include "Config/qelValue.h"
#include "Config/qelValueEventing.h"
#include "PAL/qelSharedMutex.h"
#include "PAL/qelTypes.h"
#include "PAL/qel_ntl.h"

class QelDOM : public DOM::Typed<QelDOM, QelObject> {
public:
    static constexpr DWORD ObjectId = 1;
    static constexpr DWORD RTUpdateSlots = 10;

    // Which runtime threads an update concerns, as the runtime's dispatcher
    // reads it; any 32-bit code may be passed (0, 4 and above 8: all).
    enum class QelRTThread : std::uint32_t {
        All = 0,
        ValueEvent = 1,
        SchedulerAndTimer = 2,  // with a wait, until the timers are recomputed
        Program = 3,
        AllThreads = 4,
        None = 5,
        Scheduler = 6,
        Timers = 7,  // as 2
        Polling = 8,
    };

    using RTUpdateFunction = std::function<bool(QelRTThread thread, std::chrono::milliseconds wait)>;
    using AsyncValueWriterFunction =
        std::function<bool(unsigned int dataPointId, const QELVALUE& value, unsigned int triggerId)>;

    // The scheduler's entry points; the entry id names the object a job is
    // queued for, the target the object it writes (0xFFFFFFFF to remove:
    // every target).
    struct SCHEDULER_DATA_HANDLER {
        std::function<bool(unsigned int entryId, unsigned int targetId, const QELVALUE& value,
                           unsigned int delaySeconds, unsigned int parameter, const std::string& source)>
            Add;
        std::function<bool(unsigned int entryId, unsigned int targetId)> Remove;
        std::function<bool(unsigned int entryId)> Exist;
    };

    // A record the host keeps per datapoint; the library never interprets it.
    struct KNXADR {
        DWORD FirstWord = 0;
        DWORD SecondWord = 0;
        WORD ThirdWord = 0;
        std::vector<WORD> List;

        bool operator==(const KNXADR&) const = default;
    };
    using KnxAddressMap = std::unordered_map<DWORD, KNXADR>;

    // The host's datapoint-to-KNX address map, under its own reader/writer
    // lock (reads shared, changes exclusive); copies are independent of it.
    class DataPointKnxAddressHandler {
    public:
        DataPointKnxAddressHandler();
        DataPointKnxAddressHandler(const DataPointKnxAddressHandler&) = delete;
        DataPointKnxAddressHandler& operator=(const DataPointKnxAddressHandler&) = delete;

        void SetDataPointKnxAddressMap(KnxAddressMap map);
        KnxAddressMap GetDataPointKnxAddressMap() const;
        // Moves in the entries of ids not present yet; those present stay in
        // `map`. True when `map` is empty afterwards.
        bool MergeDataPointKnxAddressMap(KnxAddressMap& map);
        void SetDataPointKnxAddress(DWORD dataPointId, KNXADR address);
        bool RemoveDataPointKnxAddress(DWORD dataPointId);
        bool HasKnxAddressInformation(DWORD dataPointId) const;
        std::optional<KNXADR> GetKnxAddressInformation(DWORD dataPointId) const;
        void ClearDataPointKnxAddressMap();

    private:
        mutable std::shared_mutex m_lock;
        KnxAddressMap m_map;
    };

    // Whole seconds of the library's clock in one atomic word, read back as
    // a local time.
    class LastModifiedTime {
    public:
        qel_time Load() const;
        std::int64_t Seconds() const { return m_seconds.load(std::memory_order_acquire); }
        void Store(std::int64_t seconds) { m_seconds.store(seconds, std::memory_order_release); }

    private:
        std::atomic<std::int64_t> m_seconds{0};
    };

    QelDOM(ContainerManaged mode, QelDomContainer& container);
    // Registration mode Unmanaged: the form hosts make with std::make_shared.
    explicit QelDOM(QelDomContainer& container);
    // Container state 2, the registries emptied, then ClearDOM; the project
    // is not built up again.
    ~QelDOM() override;

    // Clears the configuration objects and the KNX address map, empties the
    // root collections, then empties the container's registry (destroying
    // what only the registry owned). Then the hub and every embedded object
    // register again under their fixed ids, "Links" and "Scenes" are made
    // anew and the gateway objects linked again, so the hub stays usable.
    // While the container is being destroyed (state 2) only the registry is
    // emptied. Marks the project modified; always true.
    bool ClearDOM();

    // A channel made by QelManageChannel::CreateChannel_ptr with datapoint
    // ids the container assigns; a channel made marks the project modified.
    std::shared_ptr<QelChannel> GenerateChannel_ptr(QelChannelType type, unsigned int dpTypeCode,
                                                    unsigned int channelId);

    // The channel-definition plug-in's answer; false with an empty text when
    // no plug-in is loaded.
    bool GetChannelTypeDefinition(const std::string& name, std::string& definition) const;
    bool GetDatapointTypeDefinition(const std::string& name, std::string& definition) const;
    bool GetValueTypeDefinition(const std::string& name, std::string& definition) const;

    // The hub ends every chain of rights: none.
    std::shared_ptr<const Auth::ObjectRights> GetParentObjectRights() const override;

    // --- runtime-update handlers: cookies 1 to 10, 0 when refused ---
    DWORD RegisterOnRTUpdate(RTUpdateFunction function);
    bool UnregisterOnRTUpdate(DWORD cookie);
    // Calls every handler; true when none is set, else the AND of all
    // results. With `modified` the project is marked modified.
    bool RTUpdate(QelRTThread thread, bool modified, std::chrono::milliseconds wait);
    // Whether a handler is registered: a runtime runs.
    bool HasRTUpdateHandler() const;

    // --- asynchronous value writer: cookie 1, 0 when refused ---
    DWORD RegisterOnAddAsyncValueWriter(AsyncValueWriterFunction writer);
    bool UnregisterOnAddAsyncValueWriter(DWORD cookie);
    // The writer's answer; false without one (the caller writes itself).
    bool AddDPAsyncValueWriter(unsigned int dataPointId, const QELVALUE& value, unsigned int triggerId) const;

    // --- scheduler: cookie 1, 0 when refused; remove and exist may be empty ---
    DWORD RegisterOnScheduler(decltype(SCHEDULER_DATA_HANDLER::Add) add,
                              decltype(SCHEDULER_DATA_HANDLER::Remove) remove,
                              decltype(SCHEDULER_DATA_HANDLER::Exist) exist);
    bool UnregisterOnScheduler(DWORD cookie);
    bool AddSchedulerEntry(unsigned int entryId, unsigned int targetId, const QELVALUE& value,
                           unsigned int delaySeconds, unsigned int parameter, const std::string& source) const;
    bool RemoveSchedulerEntry(unsigned int entryId, unsigned int targetId) const;
    bool ExistSchedulerEntry(unsigned int entryId) const;

    // --- long-poll event handler (not owned): cookie 1, 0 when one is registered ---
    DWORD RegisterOnRTUpdateEventHandler(QelRtUpdateEventHandler& handler);
    // Any cookie but 0 unregisters the handler.
    bool UnregisterOnRTUpdateEventHandler(DWORD cookie);
    // Client ids 1 to 3; 0 when none is free or no handler is registered.
    DWORD RegisterClientForEvent() const;
    bool UnregisterClientForEvent(DWORD client) const;
    // The watch list's count afterwards; 0 for a client not in use.
    DWORD ClientEventRequestAddObjectID(DWORD client, DWORD id) const;
    bool ClientEventRequestRemoveObjectID(DWORD client, DWORD id) const;
    // `ids` holds decimal ids separated by ","; 0 and 0xFFFFFFFF are passed
    // over. A piece that is no number throws std::invalid_argument, one
    // beyond 32 bits std::out_of_range; pieces before it stay processed.
    // The number of ids added (those already watched included).
    DWORD ClientEventRequestAddObjectIDs(DWORD client, const char* ids) const;
    // True when every id was watched; a null text, a client not in use or no
    // handler give true.
    bool ClientEventRequestRemoveObjectIDs(DWORD client, const char* ids) const;
    // Blocks in the handler's long poll; 0 without a call for ids other than 1 to 3.
    DWORD ClientEventPollData(DWORD client, std::string& out) const;

    // Members, in construction order.
    mutable QelSharedMutex m_AsyncWriterLock;
    AsyncValueWriterFunction m_AsyncValueWriter;
    mutable QelSharedMutex m_SchedulerLock;
    SCHEDULER_DATA_HANDLER m_SchedulerHandler;
    // Set for the host, never changed.
    DWORD m_dwFirstWord = 0x02013173;
    DWORD m_dwSecondWord = 0x02013173;
    QelGatewayConfig m_GatewayConfig;
    QelRuntimeConfig m_RuntimeConfig;
    QelWebConfig m_WebConfig;
    QelRoot m_Root;
    QelValueEventing m_ValueEventing;
    // Set by ClearDOM, a successful channel creation and RTUpdate when asked
    // to; never set back. The time is stored before the flag, so a reader
    // that sees the flag set reads the time of a change.
    std::atomic<bool> m_bModified{false};
    LastModifiedTime m_LastModified;
    QelChannelDefLib m_ChannelDefLib;
    DataPointKnxAddressHandler m_KnxAddressHandler;
    mutable QelSharedMutex m_RTUpdateLock;
    std::array<RTUpdateFunction, RTUpdateSlots> m_RTUpdateHandlers;
    mutable QelSharedMutex m_EventHandlerLock;
    QelRtUpdateEventHandler* m_pRtUpdateEventHandler = nullptr;

private:
    void MarkModified();
    // The embedded objects registered again under their fixed ids and the
    // root structure rebuilt, after the registry was emptied.
    void RebuildAfterDeleteAll();
    // The client's record when a handler is registered and the client is in
    // use; the caller holds m_EventHandlerLock shared.
    QelRtUpdateEventHandler::CLIENT* ClientInUse(DWORD client) const;
};
