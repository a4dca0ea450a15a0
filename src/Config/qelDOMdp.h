#pragma once
// QelDP: the base of every value-carrying object of the model, its
// collection QelDPs, and the datapoint views (QelDPView, QelDPViews).
//
// A datapoint's values (current, last and default), both timestamps and the
// last trigger id and time are guarded by the datapoint's own mutex, which is
// never held while the field is read or written, a host hook runs, a
// notification is queued or the channel logic runs. Readers get copies.
// The configuration (types, policies, flags, field handler, channel link)
// has no lock: it is set while the project is built, before the runtime runs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMobj.h"
#include "Config/qelFieldHandler.h"
#include "Config/qelParameterSet.h"
#include "Config/qelValue.h"
#include "Include/qelDOMcnt.h"

class QelChannel;

class QelDP : public DOM::Typed<QelDP, QelObject>, public QelDomContainer::InContainer<QelDP, 5> {
public:
    // Presentation sub-type; any code may be stored.
    enum class QelValueSubType : std::uint32_t {
        Generic = 0,
        Bool = 2001,
        Switch = 2002,
        UpDown = 2003,
        Trigger = 2004,
        StopStart = 2005,
        Percent = 3001,
        Percentage = 3002,
        Temperature = 3003,
        Degree = 3004,
        Scene = 4001,
        Ascii = 8001,
        Iso88591 = 8002,
        Utf8 = 8003,
        Uri = 8004,
        Xml = 8005,
        Json = 8006,
        Enable = 3,
        Step = 4,
        Alarm = 6,
        OpenClose = 2006,
        State = 8,
        ByteCounter = 9,
        CharAscii = 10,
        Char8859 = 11,
        WordCounter = 12,
        DWordCounter = 13,
        Velocity = 15,
        Lux = 3005,
        ValueS = 18,
        ValueU = 19,
        SMS = 20,
        EMail = 21,
        Present = 23,
        ByteUCounter = 24,
        IntUCounter = 25,
        Humidity = 27,
        Action = 28,
        Enum = 29,
        Current = 30,
        Voltage = 31,
        Power = 32,
        RSS = 33,
        Camera = 34,
        LeftRight = 35,
        Rotate = 36,
    };

    // When the default value stands in for the current one.
    enum class DEFAULT_VALUE_INIT : std::uint32_t {
        None = 0,
        Value = 1,        // while the current value is Null or Empty, and after a failed read
        ReadOnStart = 2,  // a setting for the host; None for the library
        Always = 3,
        FirstChangeEvent = 4,  // the first store after an Empty last value always notifies
    };

    // Operation flags.
    static constexpr unsigned char READ = 1;
    static constexpr unsigned char WRITE = 2;
    static constexpr unsigned char EVENT = 4;
    static constexpr unsigned char ALL = READ | WRITE | EVENT;

    using ValueChangeFunction = void(unsigned int, const QELVALUE&, const QELVALUE&, bool, const std::string&);
    using ValueChangeFunction4 = void(unsigned int, const QELVALUE&, const QELVALUE&, bool);
    using ReadHandler = bool (*)(void* instance, std::string_view fieldHandler, const QelDP& dp, QELVALUE& value,
                                 std::string_view user);
    using WriteHandler = bool (*)(void* instance, std::string_view fieldHandler, const QelDP& dp,
                                  const QELVALUE& value, unsigned int triggerId, std::string_view user);

    // Calls a 4-argument callback with the first four arguments.
    struct OnValueChangeAdapter {
        std::function<ValueChangeFunction4> function;
        void operator()(unsigned int id, const QELVALUE& newValue, const QELVALUE& oldValue, bool flag,
                        const std::string&) const {
            function(id, newValue, oldValue, flag);
        }
    };

    // The host's default hooks of TOV and variable datapoints and programs.
    // Public so that hosts may assign them directly; hook and instance are
    // installed before the runtime starts and read without a lock.
    static std::atomic<ReadHandler> sm_defaultReadHandler;
    static std::atomic<void*> sm_pDefaultReadInstance;
    static std::atomic<WriteHandler> sm_defaultWriteHandler;
    static std::atomic<void*> sm_pDefaultWriteInstance;
    static void SetDefaultReadHandler(ReadHandler hook, void* instance);
    static void SetDefaultWriteHandler(WriteHandler hook, void* instance);

    QelDP(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelDP() override;

    // --- object operations ---
    // Copies the configuration from a datapoint of the same type code; never
    // values, timestamps, trigger record, parameters, proxies or callbacks.
    void CopyContents(const QelObject& other) override;
    bool GetState(std::string& text) override;
    bool GetState(std::string& text, std::string_view user) override;
    bool GetState(QELVALUE& value) override;
    bool GetState(QELVALUE& value, std::string_view user) override;
    bool SetState(std::string text) override;
    bool SetState(std::string text, std::string_view user) override;
    bool SetState(const QELVALUE& value, unsigned int triggerId) override;
    bool SetState(const QELVALUE& value, unsigned int triggerId, std::string_view user) override;
    // The channel's rights while the channel lives, else the hub's.
    std::shared_ptr<const Auth::ObjectRights> GetParentObjectRights() const override;

    // --- reading ---
    virtual bool GetState(std::string& value, std::string& stateName);
    virtual bool GetState(std::string& value, std::string& stateName, std::string_view user);
    // A copy of the current value, or of the default value where the policy
    // lets it stand in (its state then Default).
    virtual QELVALUE GetValue() const;
    // The stored value is fresh enough to answer a read.
    bool UseCachedValue() const;

    // --- writing and storing ---
    virtual bool SetValue(const QELVALUE& value, bool noNotify, bool flag, const std::string& source);
    virtual bool SetValue(const QELVALUE& value, const std::string& source);
    virtual long GetTimestamp() const;
    // The kind's field write and read; the base has no field and fails.
    virtual bool WriteValue(const QELVALUE& value, unsigned int triggerId);
    virtual bool WriteValue(const QELVALUE& value, unsigned int triggerId, std::string_view user);
    virtual bool ReadValue(QELVALUE& value);
    virtual bool ReadValue(QELVALUE& value, std::string_view user);

    bool SetBinary(bool value, const std::string& source);
    bool SetScaling(double value, const std::string& source);

    // --- notification ---
    // Cookies are the slot index + 1; 0 for an empty function.
    DWORD RegisterOnValueChange(std::function<ValueChangeFunction> function);
    DWORD RegisterOnValueChange(std::function<ValueChangeFunction4> function);
    bool UnregisterOnValueChange(DWORD cookie);
    // Queues the callbacks on the notify-handler thread.
    void OnValueChange(const QELVALUE& newValue, const QELVALUE& oldValue, bool flag, const std::string& source);
    // The own callbacks, then the container's callbacks for every datapoint.
    void HandleOnValueChange(const QELVALUE& newValue, const QELVALUE& oldValue, bool flag,
                             const std::string& source);
    void UpdateChannel(const QELVALUE& value) const;
    void OnObjectConfigChange();
    void HandleOnObjectConfigChange();

    // --- configuration ---
    QelValueType GetValueType() const { return m_valueType; }
    // Resets a current or last value of another type (not Empty) to Empty.
    void SetValueType(QelValueType type);
    QelValueSubType GetValueSubType() const { return m_valueSubType; }
    bool SetValueSubType(QelValueSubType subType);
    const std::string& GetExtendedTypeUrn() const { return m_extendedTypeUrn; }
    bool SetExtendedTypeUrn(std::string urn);
    bool GetValueEventAlways() const { return m_valueEventAlways; }
    void SetValueEventAlways(bool always) { m_valueEventAlways = always; }
    std::chrono::seconds GetCacheTimeout() const { return m_cacheTimeout; }
    void SetCacheTimeout(std::chrono::seconds timeout) { m_cacheTimeout = timeout; }
    std::chrono::seconds GetPollingTime() const { return m_pollingTime; }
    void SetPollingTime(std::chrono::seconds interval) { m_pollingTime = interval; }
    bool GetWriteChangedValueOnly() const { return m_writeChangedValueOnly; }
    void SetWriteChangedValueOnly(bool only) { m_writeChangedValueOnly = only; }
    bool GetUseWriteScheduler() const { return m_useWriteScheduler.load(); }
    bool UseScheduler() const { return m_useWriteScheduler.load(); }
    // Atomic: the timer logic switches it on while other threads write.
    void SetUseWriteScheduler(bool use) { m_useWriteScheduler.store(use); }
    bool PermitReadFromBus() const { return m_permitReadFromBus; }
    void PermitReadFromBus(bool permit) { m_permitReadFromBus = permit; }
    bool SaveValue() const { return m_saveValue; }
    void SaveValue(bool save) { m_saveValue = save; }
    unsigned char GetOperations() const { return m_operations; }
    // Refuses flags above 7.
    bool SetOperations(unsigned char operations);
    DEFAULT_VALUE_INIT GetDefaultValueInitType() const { return m_defaultValueInit; }
    // Refuses codes above 4.
    bool SetDefaultValueInitType(const DEFAULT_VALUE_INIT& policy);

    // --- values ---
    QELVALUE GetDefaultValue() const;
    // Accepts an Empty value or one of the value type; its state becomes Default.
    bool SetDefaultValue(const QELVALUE& value) const;
    QELVALUE GetLastValue() const;
    QelValueState GetValueState() const;
    void SetTimestamp(long timestamp);
    long GetLastTimestamp() const;
    unsigned int GetLastTriggeredDpID() const;
    // Records the id with the local time.
    bool SetLastTriggerID(unsigned int id);
    long GetLastTriggeredDpTime() const;

    // --- channel, field handler, proxies ---
    std::shared_ptr<QelChannel> GetChannel_ptr() const { return m_channel.lock(); }
    bool SetChannel_ptr(const std::shared_ptr<QelChannel>& channel);

    // The own field handler, else (unless ownOnly) the channel's.
    std::string_view GetFieldHandler(bool ownOnly) const;
    void SetFieldHandler(const std::string& name);
    // A copy of the own parameters when the datapoint names a handler,
    // else of the channel's while the channel lives.
    QelFieldHandlerParams GetFieldHandlerParams() const;
    // Refused (false) while the datapoint names no handler of its own.
    bool SetFieldHandlerParams(QelFieldHandlerParams&& params);

    std::vector<unsigned int> GetProxyDataPoints() const;
    bool AddProxyDataPoint(unsigned int id);
    bool RemoveProxyDataPoint(unsigned int id);

    // --- metadata properties (absent keys give "" and an Info line) ---
    std::string GetMinProperty() const;
    void SetMinProperty(std::string value);
    std::string GetMaxProperty() const;
    void SetMaxProperty(std::string value);
    std::string GetRangeProperty() const;
    void SetRangeProperty(std::string value);
    std::string GetResolutionProperty() const;
    void SetResolutionProperty(std::string value);
    std::string GetUnitProperty() const;
    void SetUnitProperty(std::string value);
    std::string GetValueListProperty() const;
    void SetValueListProperty(std::string value);
    // A present but empty name reads "0" and "1".
    std::string GetBinValueName0() const;
    void SetBinValueName0(std::string value);
    std::string GetBinValueName1() const;
    void SetBinValueName1(std::string value);
    // The name of the current Binary value; empty for other value types.
    std::string GetCurrentBinValueName() const;

    // --- name tables ---
    static QelValueSubType GetValueSubTypeFromName(std::string_view name);
    static std::string_view GetNameFromValueSubType(QelValueSubType subType);
    static DEFAULT_VALUE_INIT GetDefaultValueInitFromName(std::string_view name);
    static std::string_view GetNameFromDefaultValueInit(DEFAULT_VALUE_INIT policy);
    // "ALL", "NONE" or the words READ, WRITE and EVENT anywhere, any case.
    static unsigned char GetOperationFlagsFromName(std::string text);
    // "NONE", "ALL" or "READ/-/EVENT" and the like.
    static std::string GetNameFromOperationFlags(unsigned char flags);

protected:
    // The display text of a copy (producing the text writes the value's cache).
    static std::string TextOf(QELVALUE value) { return value.ToString(); }
    // Compared with the current value under the value lock.
    bool EqualsCurrentValue(const QELVALUE& value) const;
    // Last value <- current value <- value, as they are: no conversion, no
    // timestamp, no notification.
    void ReplaceValue(const QELVALUE& value);

    // A call of the host's default hook under a field handler's name;
    // NoHook when no hook is installed or the name is empty. The caller logs
    // a failure.
    enum class DefaultHookCall { NoHook, Succeeded, Failed };
    DefaultHookCall CallDefaultWriteHook(const QELVALUE& value, unsigned int triggerId, std::string_view user) const;
    DefaultHookCall CallDefaultReadHook(QELVALUE& value, std::string_view fieldHandler, std::string_view user) const;

private:
    std::string Property(std::string_view key, const char* function, std::string_view absentLine,
                         std::string_view emptyText) const;
    // Copies the current value while the cache may answer it; under the value lock.
    bool CopyCachedValueLocked(QELVALUE& value) const;
    bool HandToAsyncWriter(const QELVALUE& value, unsigned int triggerId) const;
    // The own or inherited handler has a first "HandleValue" parameter "true".
    bool FieldHandlerStoresValue() const;
    // The text converted into the value type; empty (Warning) when it cannot be.
    std::optional<QELVALUE> ValueFromText(const std::string& text) const;
    // The store's new current value; false when the conversion fails.
    bool StoreLocked(const QELVALUE& value);
    // Empty (Error line) when no shared pointer owns the datapoint.
    std::weak_ptr<QelObject> WeakSelf();

    std::weak_ptr<QelChannel> m_channel;
    QelValueType m_valueType = QelValueType::Empty;
    QelValueSubType m_valueSubType = QelValueSubType::Generic;
    std::string m_extendedTypeUrn;
    bool m_valueEventAlways = true;
    std::chrono::seconds m_cacheTimeout{0};
    DEFAULT_VALUE_INIT m_defaultValueInit = DEFAULT_VALUE_INIT::None;
    unsigned char m_operations = ALL;
    std::chrono::seconds m_pollingTime{0};
    bool m_writeChangedValueOnly = false;
    std::atomic<bool> m_useWriteScheduler{false};
    bool m_permitReadFromBus = false;
    bool m_saveValue = false;
    QelOwnFieldHandler m_fieldHandler;

    // Guarded by m_valueLock.
    mutable std::mutex m_valueLock;
    mutable QELVALUE m_defaultValue;
    std::vector<unsigned int> m_proxyDataPoints;
    QELVALUE m_value;
    QELVALUE m_lastValue;
    long m_timestamp = 0;
    long m_lastTimestamp = 0;
    unsigned int m_lastTriggeredId = InvalidId;
    long m_lastTriggerTime = 0;

    FunctionList<ValueChangeFunction> m_valueChangeCallbacks;
};

// The collection of datapoints; root collection 5 is one.
class QelDPs : public DOM::Typed<QelDPs, QelEnum> {
public:
    QelDPs(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelDPs() override;

    // A plain datapoint named "DP", created by the container and added here;
    // empty when either step fails, and then nothing stays registered.
    std::shared_ptr<QelDP> AddDP_ptr(unsigned int id);
};

// One datapoint as a channel view or mapping shows it.
class QelDPView : public DOM::Typed<QelDPView, QelObject>, public HasParameterSet {
public:
    QelDPView(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int dataPointId, int index,
              std::string firstText, int number, std::string secondText, unsigned int id, unsigned int collectionId);
    ~QelDPView() override;

    // The viewed object; empty for id 0 or 0xFFFFFFFF or when it is gone.
    std::shared_ptr<QelObject> GetDataPoint() const;

    unsigned int GetDataPointId() const { return m_dataPointId; }
    int GetIndex() const { return m_index; }
    const std::string& GetFirstText() const { return m_firstText; }
    int GetNumber() const { return m_number; }
    const std::string& GetSecondText() const { return m_secondText; }
    unsigned int GetCollectionId() const { return m_collectionId; }

private:
    unsigned int m_dataPointId;
    int m_index;
    std::string m_firstText;
    int m_number;
    std::string m_secondText;
    unsigned int m_collectionId;
};

// Datapoint views, kept sorted by their index.
class QelDPViews : public DOM::Typed<QelDPViews, QelEnum> {
public:
    static constexpr int MaxIndex = 100;

    QelDPViews(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelDPViews() override;

    // A view with an index of 0 to 100, created by the container and sorted
    // in by that index; empty on failure.
    std::shared_ptr<QelDPView> AddDPView_ptr(std::string name, unsigned int dataPointId, int index,
                                             std::string firstText, int number, std::string secondText,
                                             unsigned int id);
};
