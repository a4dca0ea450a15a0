/*
 * Builds, empties and rebuilds the hub of the project model, and passes calls from the model on to
 * whatever the runtime has registered. Registration swaps a callable or pointer in under an
 * exclusive lock, and the forwarding methods hold the same lock shared while they call it, so
 * nothing is removed during a call. Most forwarded calls run through Guarded, which turns an
 * exception into a failure value. ClearDOM serves both a living hub and the destructor, and the
 * container's state tells it which of the two is running.
 */
#include "Config/qelDOM.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "Config/qelDOMcnt.h"
#include "Config/qelGuardDetail.h"
#include "Config/qelManageChannel.h"
#include "PAL/qelClock.h"
#include "PAL/qelLog.h"
#include "PAL/qel_ntlDetail.h"

namespace {

using QelGuard::Guarded;

// Runs one ClearDOM step between its two Verbose lines.
template <class Step>
void LoggedStep(const char* start, const char* stop, Step&& step) {
    // When the step throws, the second line is missing from the log, which shows where clearing
    // stopped.
    QEL_LOG_AS(Verbose, "ClearDOM", "{}", start);
    step();
    QEL_LOG_AS(Verbose, "ClearDOM", "{}", stop);
}

// The definition lookup of the plug-in, or false with an empty text.
template <class Lookup>
bool LookUpDefinition(const QelChannelDefLib& library, Lookup lookup, const std::string& name,
                      std::string& definition) {
    IQelChannelDefinitions* instance = library.GetInstance();
    if (instance == nullptr) {
        definition.clear();
        return false;
    }
    // The member pointer lets one body serve all three definition queries; they differ only in the
    // method they pass.
    return (instance->*lookup)(name.c_str(), definition);
}

// One id of the ids text, read as std::stoull reads it (blanks, a sign,
// digits up to the first other character) and then held to 32 bits, so
// that every platform refuses the same texts.
DWORD IdOfPiece(const std::string& piece) {
    const unsigned long long value = std::stoull(piece);
    if (value > std::numeric_limits<DWORD>::max()) throw std::out_of_range("stoull");
    return static_cast<DWORD>(value);
}

// Calls `visit` with each id of the text that names an object (not 0, not
// 0xFFFFFFFF). Pieces end at every ","; a text that ends with one has no
// empty last piece.
template <class Visit>
void ForEachIdOf(std::string_view text, Visit&& visit) {
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        // Without a comma the count is npos and the piece is the whole rest. An empty piece, as at
        // the start of ",5", makes std::stoull throw, while "5,7," ends after 7 because nothing is
        // left to read.
        const DWORD id = IdOfPiece(std::string(text.substr(0, comma)));
        if (id != 0 && id != QelObject::InvalidId) visit(id);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

// --- construction and clearing ---------------------------------------------------

QelDOM::QelDOM(ContainerManaged mode, QelDomContainer& container)
    : Typed(mode, container, "DOM", ObjectId, OwnedElsewhere{}),
      m_GatewayConfig(container),
      m_RuntimeConfig(container),
      m_WebConfig(container),
      m_Root(container),
      m_ValueEventing(container) {
    SetRights(7, 0);
    // Set in the body, so the container counts as Normal only once the embedded objects have been
    // built.
    container.State = QelDomContainer::Normal;
}

QelDOM::QelDOM(QelDomContainer& container) : QelDOM(Unmanaged, container) {}

// The state changes first, because ClearDOM reads it to skip the embedded objects and the
// rebuilding. The registries are emptied before the objects go, and each exclusive lock waits for
// calls still running. The try block is needed because an exception leaving a destructor ends the
// program.
QelDOM::~QelDOM() {
    GetContainer().State = QelDomContainer::BeingDestroyed;
    try {
        // Declared outside the locked block, so the old handlers are destroyed without the lock
        // held, at the end of the try block and thus after ClearDOM. The scheduler's functions
        // below are treated the same way.
        std::array<RTUpdateFunction, RTUpdateSlots> updateHandlers;
        {
            std::unique_lock lock(m_RTUpdateLock);
            updateHandlers.swap(m_RTUpdateHandlers);
        }
        {
            std::unique_lock lock(m_AsyncWriterLock);
            m_AsyncValueWriter = nullptr;
        }
        SCHEDULER_DATA_HANDLER scheduler;
        {
            std::unique_lock lock(m_SchedulerLock);
            std::swap(scheduler, m_SchedulerHandler);
        }
        {
            std::unique_lock lock(m_EventHandlerLock);
            m_pRtUpdateEventHandler = nullptr;
        }
        ClearDOM();
    } catch (const std::exception& e) {
        QEL_LOG(Error, "QelDOM::exception on delete dom: {}", e.what());
    } catch (...) {
        QEL_LOG(Error, "QelDOM::exception on delete dom: {}", "unknown exception");
    }
}

bool QelDOM::ClearDOM() {
    // The hub outlives its own clearing whoever else owned it.
    const std::shared_ptr<QelObject> self = weak_from_this().lock();
    QelDomContainer& container = GetContainer();
    // Read once, so that the clearing before DeleteAll and the rebuilding after it are either both
    // done or both left out.
    const bool beingDestroyed = container.State.load() == QelDomContainer::BeingDestroyed;
    if (!beingDestroyed) {
        m_KnxAddressHandler.ClearDataPointKnxAddressMap();
        LoggedStep("QelDOM::ClearDOM - START GWCFG CLEAR", "QelDOM::ClearDOM - STOP GWCFG CLEAR",
                   [this] { m_GatewayConfig.Clear(); });
        LoggedStep("QelDOM::ClearDOM - START RTCFG CLEAR", "QelDOM::ClearDOM - STOP RTCFG CLEAR",
                   [this] { m_RuntimeConfig.Clear(); });
        LoggedStep("QelDOM::ClearDOM - START WBCFG CLEAR", "QelDOM::ClearDOM - STOP WBCFG CLEAR",
                   [this] { m_WebConfig.Clear(); });
        LoggedStep("QelDOM::ClearDOM - START ROOT CLEAR ALL", "QelDOM::ClearDOM - STOP ROOT CLEAR ALL",
                   [this] { m_Root.ClearAll(false); });
    }
    // This empties the registry of the hub's own entries as well, which is why a hub that lives on
    // has to register everything again afterwards.
    LoggedStep("QelDOM::ClearDOM - START DOM CONTAINER DELETE ALL", "QelDOM::ClearDOM - STOP DOM CONTAINER DELETE ALL",
               [&container] { container.DeleteAll(); });
    if (!beingDestroyed) RebuildAfterDeleteAll();
    LoggedStep("QelDOM::ClearDOM - START SET MODIFIED", "QelDOM::ClearDOM - STOP SET MODIFIED",
               [this] { MarkModified(); });
    return true;
}

// Registration comes before the two Manage calls, so the root structure is rebuilt in a container
// that already knows the hub and its embedded objects by their fixed ids.
void QelDOM::RebuildAfterDeleteAll() {
    QelDomContainer& container = GetContainer();
    container.RegisterAgain(*this, ObjectId);
    container.RegisterAgain(m_GatewayConfig, QelGatewayConfig::ObjectId);
    container.RegisterAgain(m_RuntimeConfig, QelRuntimeConfig::ObjectId);
    container.RegisterAgain(m_WebConfig, QelWebConfig::ObjectId);
    m_Root.RegisterAgain();
    container.RegisterAgain(m_ValueEventing, QelValueEventing::ObjectId);
    m_Root.ManageStructure();
    m_Root.ManageGWDevices();
}

void QelDOM::MarkModified() {
    m_LastModified.Store(QEL::Clock::NowSeconds());
    // The release store makes the time written above visible to a reader that loads the flag with
    // acquire. In the opposite order a reader could see the first change flagged while the seconds
    // are still 0.
    m_bModified.store(true, std::memory_order_release);
}

// Before the first Store the seconds are 0, and Load converts that 0 like any other value; only
// m_bModified tells whether a change took place.
qel_time QelDOM::LastModifiedTime::Load() const { return qel_time(QelTimeDetail::ToLong(Seconds()), true); }

std::shared_ptr<const Auth::ObjectRights> QelDOM::GetParentObjectRights() const { return {}; }

std::shared_ptr<QelChannel> QelDOM::GenerateChannel_ptr(QelChannelType type, unsigned int dpTypeCode,
                                                        unsigned int channelId) {
    std::shared_ptr<QelChannel> channel =
        QelManageChannel::CreateChannel_ptr(*this, type, dpTypeCode, channelId, QelObject::InvalidId);
    // A failed creation returns null and leaves the flag and the time alone.
    if (channel) MarkModified();
    return channel;
}

bool QelDOM::GetChannelTypeDefinition(const std::string& name, std::string& definition) const {
    return LookUpDefinition(m_ChannelDefLib, &IQelChannelDefinitions::GetChannelTypeDefinition, name, definition);
}

bool QelDOM::GetDatapointTypeDefinition(const std::string& name, std::string& definition) const {
    return LookUpDefinition(m_ChannelDefLib, &IQelChannelDefinitions::GetDatapointTypeDefinition, name, definition);
}

bool QelDOM::GetValueTypeDefinition(const std::string& name, std::string& definition) const {
    return LookUpDefinition(m_ChannelDefLib, &IQelChannelDefinitions::GetValueTypeDefinition, name, definition);
}

// --- runtime-update handlers ---------------------------------------------------------

DWORD QelDOM::RegisterOnRTUpdate(RTUpdateFunction function) {
    // An empty function is refused because an empty slot is what marks a place as free.
    if (!function) return 0;
    std::unique_lock lock(m_RTUpdateLock);
    for (DWORD slot = 0; slot < RTUpdateSlots; ++slot) {
        if (m_RTUpdateHandlers[slot]) continue;
        m_RTUpdateHandlers[slot] = std::move(function);
        QEL_LOG(Info, "RegisterOnRTUpdate: dwCookie = {}", slot + 1);
        // The cookie is the slot plus one, which keeps 0 for refusal. The lowest free slot is used
        // again: after cookie 3 is unregistered, a later handler can receive 3, so a caller must
        // forget its cookie once it has given it back.
        return slot + 1;
    }
    return 0;
}

// True means that the cookie lies in 1 to 10, not that a handler was there; an empty slot gives
// true as well.
bool QelDOM::UnregisterOnRTUpdate(DWORD cookie) {
    if (cookie == 0 || cookie > RTUpdateSlots) return false;
    RTUpdateFunction released;  // destroyed after the lock is dropped
    std::unique_lock lock(m_RTUpdateLock);
    released = std::exchange(m_RTUpdateHandlers[cookie - 1], nullptr);
    QEL_LOG(Info, "UnregisterOnRTUpdate: dwCookie = {}", cookie);
    lock.unlock();
    return true;
}

bool QelDOM::RTUpdate(QelRTThread thread, bool modified, std::chrono::milliseconds wait) {
    bool result = true;
    std::shared_lock lock(m_RTUpdateLock);
    // A failing handler does not stop the ones after it. They run one after another and each gets
    // the full wait, so two handlers given 30000 ms may take 60000 ms together.
    for (const RTUpdateFunction& handler : m_RTUpdateHandlers)
        if (handler && !Guarded("RTUpdate", false, [&] { return handler(thread, wait); })) result = false;
    if (modified) MarkModified();
    return result;
}

// The answer holds only for the moment of the call, as a handler may come or go once the lock is
// released.
bool QelDOM::HasRTUpdateHandler() const {
    std::shared_lock lock(m_RTUpdateLock);
    return std::any_of(m_RTUpdateHandlers.begin(), m_RTUpdateHandlers.end(),
                       [](const RTUpdateFunction& handler) { return static_cast<bool>(handler); });
}

// --- asynchronous value writer ------------------------------------------------------

DWORD QelDOM::RegisterOnAddAsyncValueWriter(AsyncValueWriterFunction writer) {
    if (!writer) return 0;
    AsyncValueWriterFunction released;
    std::unique_lock lock(m_AsyncWriterLock);
    // A second registration replaces the first writer instead of being refused, and both get
    // cookie 1. The old writer is moved out so that it is destroyed after the unlock.
    released = std::exchange(m_AsyncValueWriter, std::move(writer));
    QEL_LOG(Info, "RegisterOnAddAsyncValueWriter: dwCookie = {}", 1);
    lock.unlock();
    return 1;
}

bool QelDOM::UnregisterOnAddAsyncValueWriter(DWORD cookie) {
    if (cookie != 1) return false;
    AsyncValueWriterFunction released;
    std::unique_lock lock(m_AsyncWriterLock);
    released = std::exchange(m_AsyncValueWriter, nullptr);
    QEL_LOG(Info, "UnregisterOnAddAsyncValueWriter: dwCookie = {}", cookie);
    lock.unlock();
    return true;
}

// False can mean no writer, a writer that declined or one that threw; the caller cannot tell these
// apart.
bool QelDOM::AddDPAsyncValueWriter(unsigned int dataPointId, const QELVALUE& value, unsigned int triggerId) const {
    std::shared_lock lock(m_AsyncWriterLock);
    if (!m_AsyncValueWriter) return false;
    return Guarded("AddDPAsyncValueWriter", false,
                   [&] { return m_AsyncValueWriter(dataPointId, value, triggerId); });
}

// --- scheduler -------------------------------------------------------------------------

DWORD QelDOM::RegisterOnScheduler(decltype(SCHEDULER_DATA_HANDLER::Add) add,
                                  decltype(SCHEDULER_DATA_HANDLER::Remove) remove,
                                  decltype(SCHEDULER_DATA_HANDLER::Exist) exist) {
    // Only the add function is required, and its presence is what marks the scheduler as
    // registered. The other two are tested separately before each use.
    if (!add) return 0;
    SCHEDULER_DATA_HANDLER handler{std::move(add), std::move(remove), std::move(exist)};
    std::unique_lock lock(m_SchedulerLock);
    // After the swap the local holds the previous functions, which are destroyed on return, after
    // the unlock.
    std::swap(handler, m_SchedulerHandler);
    QEL_LOG(Info, "RegisterOnScheduler: dwCookie = {}", 1);
    lock.unlock();
    return 1;
}

bool QelDOM::UnregisterOnScheduler(DWORD cookie) {
    SCHEDULER_DATA_HANDLER released;
    std::unique_lock lock(m_SchedulerLock);
    // Checked under the lock because it reads the handler. Unlike the value writer, unregistering
    // an absent scheduler gives false.
    if (cookie != 1 || !m_SchedulerHandler.Add) return false;
    std::swap(released, m_SchedulerHandler);
    QEL_LOG(Info, "UnregisterOnScheduler: dwCookie = {}", cookie);
    lock.unlock();
    return true;
}

bool QelDOM::AddSchedulerEntry(unsigned int entryId, unsigned int targetId, const QELVALUE& value,
                               unsigned int delaySeconds, unsigned int parameter, const std::string& source) const {
    std::shared_lock lock(m_SchedulerLock);
    if (!m_SchedulerHandler.Add) return false;
    return Guarded("AddSchedulerEntry", false, [&] {
        return m_SchedulerHandler.Add(entryId, targetId, value, delaySeconds, parameter, source);
    });
}

bool QelDOM::RemoveSchedulerEntry(unsigned int entryId, unsigned int targetId) const {
    std::shared_lock lock(m_SchedulerLock);
    if (!m_SchedulerHandler.Remove) return false;
    return Guarded("RemoveSchedulerEntry", false, [&] { return m_SchedulerHandler.Remove(entryId, targetId); });
}

bool QelDOM::ExistSchedulerEntry(unsigned int entryId) const {
    std::shared_lock lock(m_SchedulerLock);
    if (!m_SchedulerHandler.Exist) return false;
    return Guarded("ExistSchedulerEntry", false, [&] { return m_SchedulerHandler.Exist(entryId); });
}

// --- long-poll event handler ----------------------------------------------------------

DWORD QelDOM::RegisterOnRTUpdateEventHandler(QelRtUpdateEventHandler& handler) {
    std::unique_lock lock(m_EventHandlerLock);
    // A second handler is refused until the first is unregistered. Only the address is kept, so
    // the handler must stay alive until then.
    if (m_pRtUpdateEventHandler != nullptr) return 0;
    m_pRtUpdateEventHandler = &handler;
    QEL_LOG(Info, "RegisterOnRTUpdateEventHandler: dwCookie = {}", 1);
    return 1;
}

bool QelDOM::UnregisterOnRTUpdateEventHandler(DWORD cookie) {
    std::unique_lock lock(m_EventHandlerLock);
    if (m_pRtUpdateEventHandler == nullptr || cookie == 0) return false;
    // The exclusive lock is granted only when no client call is running, so once this method
    // returns the owner may destroy the handler.
    m_pRtUpdateEventHandler = nullptr;
    QEL_LOG(Info, "UnregisterOnRTUpdateEventHandler: dwCookie = {}", cookie);
    return true;
}

// The client id is used directly as the index, without subtracting one. The record belongs to the
// handler, so the pointer may be used only while the caller still holds the lock.
QelRtUpdateEventHandler::CLIENT* QelDOM::ClientInUse(DWORD client) const {
    if (m_pRtUpdateEventHandler == nullptr || !m_pRtUpdateEventHandler->IsClientInUse(client)) return nullptr;
    return &m_pRtUpdateEventHandler->m_Clients[client];
}

DWORD QelDOM::RegisterClientForEvent() const {
    std::shared_lock lock(m_EventHandlerLock);
    if (m_pRtUpdateEventHandler == nullptr) return 0;
    return Guarded("RegisterClientForEvent", DWORD{0}, [this] { return m_pRtUpdateEventHandler->AddClient(); });
}

bool QelDOM::UnregisterClientForEvent(DWORD client) const {
    std::shared_lock lock(m_EventHandlerLock);
    if (m_pRtUpdateEventHandler == nullptr) return false;
    return Guarded("UnregisterClientForEvent", false,
                   [this, client] { return m_pRtUpdateEventHandler->RemoveClient(client); });
}

DWORD QelDOM::ClientEventRequestAddObjectID(DWORD client, DWORD id) const {
    std::shared_lock lock(m_EventHandlerLock);
    QelRtUpdateEventHandler::CLIENT* record = ClientInUse(client);
    if (record == nullptr) return 0;
    record->WatchList.Add(id);
    // The shared lock keeps the handler registered but does not keep other client calls out, so
    // the count may include ids they added in between. Unlike the list form below, this method
    // also passes on 0 and 0xFFFFFFFF.
    return record->WatchList.GetCount();
}

bool QelDOM::ClientEventRequestRemoveObjectID(DWORD client, DWORD id) const {
    std::shared_lock lock(m_EventHandlerLock);
    QelRtUpdateEventHandler::CLIENT* record = ClientInUse(client);
    return record != nullptr && record->WatchList.Remove(id);
}

DWORD QelDOM::ClientEventRequestAddObjectIDs(DWORD client, const char* ids) const {
    if (ids == nullptr) return 0;
    std::shared_lock lock(m_EventHandlerLock);
    QelRtUpdateEventHandler::CLIENT* record = ClientInUse(client);
    if (record == nullptr) return 0;
    DWORD added = 0;
    // For "5,0,7" this adds 5 and 7 and returns 2. The loop runs outside Guarded, so an exception
    // from a malformed piece reaches the caller.
    ForEachIdOf(ids, [&](DWORD id) {
        record->WatchList.Add(id);
        ++added;
    });
    return added;
}

bool QelDOM::ClientEventRequestRemoveObjectIDs(DWORD client, const char* ids) const {
    if (ids == nullptr) return true;
    std::shared_lock lock(m_EventHandlerLock);
    QelRtUpdateEventHandler::CLIENT* record = ClientInUse(client);
    if (record == nullptr) return true;
    bool all = true;
    ForEachIdOf(ids, [&](DWORD id) {
        // The loop goes on after a miss: with only 5 watched, "9,5" still removes 5 and the result
        // is false.
        if (!record->WatchList.Remove(id)) all = false;
    });
    return all;
}

DWORD QelDOM::ClientEventPollData(DWORD client, std::string& out) const {
    std::shared_lock lock(m_EventHandlerLock);
    // The range is checked here, but whether the client is in use is left to PollData. On refusal
    // the output text is not touched.
    if (m_pRtUpdateEventHandler == nullptr || client < 1 || client > QelRtUpdateEventHandler::MaxClients) return 0;
    return Guarded("ClientEventPollData", DWORD{0},
                   [&] { return m_pRtUpdateEventHandler->PollData(client, out); });
}
