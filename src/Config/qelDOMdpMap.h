#pragma once
// QelMapDP: a datapoint whose writes are mapped onto other objects of the
// model instead of a field. By its mapping type a write is stored (None),
// forwarded to the destinations (Link), runs or teaches the members (Scene),
// or runs or teaches one of its scenes chosen by number (Scene Manager).
// Each destination may have a record in the value map (written while the map
// condition holds) and in the opposite value map (written while it does not).
//
// Locks: the source and destination lists lock themselves; both value maps
// share one mutex of the map datapoint, held only while a record is read or
// written, never while a member is read or written or a job is filed. The
// last trigger time is atomic. The remaining configuration (type, scene
// number, trigger delay, learn flag) is set while the project is built.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Config/qelDOMdp.h"
#include "Config/qelIdArray.h"
#include "Config/qelValue.h"

class QelCondition;

class QelMapDP : public DOM::Typed<QelMapDP, QelDP> {
public:
    enum class Type : std::uint32_t {
        None = 0,
        Link = 1,
        Scene = 2,
        SceneManager = 4,
    };

    // One destination's record in a value map.
    struct _VALUE_MAP_DATA {
        _VALUE_MAP_DATA();
        _VALUE_MAP_DATA(const QELVALUE& value, const QELVALUE& parameter, bool active, bool secondFlag, int delay);

        QELVALUE Value;
        // Stored for the host; no operation uses it.
        QELVALUE Parameter;
        // False: a scene skips the destination.
        bool Active = true;
        // Stored for the host; no operation reads it.
        bool SecondFlag = true;
        // Above 0: the write goes through the scheduler after that many seconds.
        int Delay = 0;
    };
    using ValueMap = std::map<unsigned int, _VALUE_MAP_DATA>;

    // Metadata keys read by a scene manager.
    static constexpr std::string_view sm_metadataFallbackScene = "FALLBACK_SCENE_NR";
    static constexpr std::string_view sm_metadataLearnSceneName = "LEARN_SCENE";

    // The map condition "MapCondition" registers (not owned by the registry)
    // under conditionId: 0 a new internal id, 0xFFFFFFFF a new ordinary id.
    QelMapDP(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id,
             unsigned int conditionId);
    // Leaves "Scenes" (401) and "Links" (301); the QelDP part leaves 5.
    ~QelMapDP() override;

    // The current value (or the standing-in default); always true.
    bool ReadValue(QELVALUE& value) override;
    // Trigger-delay test, then by mapping type.
    bool WriteValue(const QELVALUE& value, unsigned int triggerId) override;
    using QelDP::ReadValue;
    using QelDP::WriteValue;

    static Type GetMappingTypeFromName(std::string_view name);
    static std::string_view GetNameFromMappingType(Type type);

    // --- configuration ---
    Type GetMappingType() const { return m_mappingType; }
    void SetMappingType(Type type) { m_mappingType = type; }
    unsigned int GetSceneNumber() const { return m_sceneNumber; }
    void SetSceneNumber(unsigned int number) { m_sceneNumber = number; }
    // Seconds; 0 or less: none.
    std::int64_t GetTriggerDelay() const { return m_triggerDelay; }
    void SetTriggerDelay(std::int64_t seconds) { m_triggerDelay = seconds; }
    bool GetLearnFlag() const { return m_learn; }
    void SetLearnFlag(bool learn) { m_learn = learn; }
    // Seconds since the epoch of the last write that passed the trigger-delay test.
    std::int64_t GetLastTriggerTime() const { return m_lastTriggerTime.load(std::memory_order_acquire); }
    // The condition lives as long as the map datapoint.
    QelCondition& GetMapCondition() const { return *m_condition; }

    bool AddSourceDP(unsigned int id) { return m_sources.Add(id); }
    bool AddDestinationDP(unsigned int id) { return m_destinations.Add(id); }
    const QelIdArray& GetSourceDPs() const { return m_sources; }
    const QelIdArray& GetDestinationDPs() const { return m_destinations; }

    bool RemoveSourceDP(unsigned int id);
    void RemoveSourceDPs(const std::vector<unsigned int>& ids);
    // Also clears the id's records in both maps.
    bool RemoveDestinationDP(unsigned int id);
    void RemoveDestinationDPs(const std::vector<unsigned int>& ids);

    // --- value maps: the setters refuse (false) an id not in the destination list ---
    QELVALUE GetDestinationValue(unsigned int id) const;
    QELVALUE GetDestinationValueParameter(unsigned int id) const;
    _VALUE_MAP_DATA GetDestinationValueData(unsigned int id) const;
    QELVALUE GetDestinationOppositeValue(unsigned int id) const;
    QELVALUE GetDestinationOppositeValueParameter(unsigned int id) const;
    _VALUE_MAP_DATA GetDestinationOppositeValueData(unsigned int id) const;
    bool SetDestinationValue(unsigned int id, const QELVALUE& value);
    bool SetDestinationValue(unsigned int id, const QELVALUE& value, const QELVALUE& parameter);
    bool SetDestinationValueParameter(unsigned int id, const QELVALUE& parameter);
    bool SetDestinationOppositeValue(unsigned int id, const QELVALUE& value);
    bool SetDestinationOppositeValue(unsigned int id, const QELVALUE& value, const QELVALUE& parameter);
    bool SetDestinationOppositeValueParameter(unsigned int id, const QELVALUE& parameter);
    // A whole record, active flag and delay included: how the host prepares
    // inactive or delayed destinations.
    bool SetDestinationValueData(unsigned int id, const _VALUE_MAP_DATA& record);
    bool SetDestinationOppositeValueData(unsigned int id, const _VALUE_MAP_DATA& record);
    void ClearDestinationValue(unsigned int id);
    void ClearDestinationOppositeValue(unsigned int id);

    // --- links ---
    // Writes each destination its mapped (or opposite) value, else `value`;
    // the outcome of the last destination written or filed.
    bool ExecuteLink(bool conditionHolds, unsigned int triggerId, const QELVALUE& value) const;

    // --- scenes and scene manager ---
    // Runs (execute) or teaches the members; conditionHolds picks the map.
    bool ExecuteScene(bool conditionHolds, bool execute);
    bool WriteValueSceneManager(const QELVALUE& value, unsigned int triggerId);
    std::shared_ptr<QelMapDP> CreateSceneWithNumber_ptr(unsigned int sceneNumber, unsigned int id, bool hidden);
    std::shared_ptr<QelMapDP> GetSceneByNumber_ptr(unsigned int sceneNumber) const;
    bool RemoveSceneWithNumber(unsigned int sceneNumber);
    bool ClearSceneSet(bool deleteScenes, bool clearCondition);
    // "s:<channel id>:<scene number>".
    std::string GetSceneSource() const;

    // The command that teaches a scene: Byte 0x80.
    static QELVALUE LearnCommand();

private:
    enum class Map { Value, Opposite };

    // False (Info line) within the trigger delay; otherwise the write's time
    // becomes the last trigger time.
    bool PassTriggerDelay();
    // The map condition is disabled or holds for the value.
    bool ConditionHolds(const QELVALUE& value) const;
    bool WriteValueScene(const QELVALUE& value);

    std::optional<_VALUE_MAP_DATA> FindRecord(Map map, unsigned int id) const;
    // Changes the id's record (a default one when there is none) under the map lock.
    template <class Change>
    bool ChangeRecord(Map map, unsigned int id, Change change);
    bool ReplaceRecord(Map map, unsigned int id, const _VALUE_MAP_DATA& record);
    bool EraseRecord(Map map, unsigned int id);
    ValueMap& MapOf(Map map) { return map == Map::Value ? m_valueMap : m_oppositeValueMap; }
    const ValueMap& MapOf(Map map) const { return map == Map::Value ? m_valueMap : m_oppositeValueMap; }

    // A destination in list order: its object (null when the registry has
    // none) and its record, if any.
    struct Member {
        unsigned int id = InvalidId;
        std::shared_ptr<QelObject> object;
        std::optional<_VALUE_MAP_DATA> record;
    };
    // One registry look-up for the list and one hold of the map lock for the records.
    std::vector<Member> Members(Map map) const;
    // The member's record, else a default one with the getter's Error line.
    static const _VALUE_MAP_DATA& RecordOf(const Member& member, Map map);

    // A member's run or learn; false on failure. A delayed member's job carries
    // `source`, an immediate write the user text `user` ("s:" + source).
    bool LearnMember(unsigned int destinationId, QelObject& target);
    bool RunMember(unsigned int destinationId, QelObject& target, const _VALUE_MAP_DATA& record, unsigned int trigger,
                   const std::string& source, const std::string& user) const;

    Type m_mappingType = Type::None;
    QelIdArray m_sources;
    QelIdArray m_destinations;
    unsigned int m_sceneNumber = InvalidId;
    std::unique_ptr<QelCondition> m_condition;
    // Evaluations change the condition's state.
    mutable std::mutex m_conditionLock;
    std::int64_t m_triggerDelay = 0;
    bool m_learn = true;

    mutable std::mutex m_mapLock;
    ValueMap m_valueMap;
    ValueMap m_oppositeValueMap;

    std::atomic<std::int64_t> m_lastTriggerTime{0};
};
