#pragma once
// QelSingleDestination: one action of a rule: the object to write, the value
// to write (or where to take it from) and an optional delay or time of day.
// QelDestination: the ordered actions of a rule. Running it files one write
// job per action with the hub's scheduler under the caller's id; it never
// writes a target itself.
//
// Neither class has a lock: the owner (a program under its rule lock, or the
// host) serialises edits and runs. The host sets the public fields directly.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMobj.h"
#include "Config/qelValue.h"

class QelCondition;
class QelIdArray;

class QelSingleDestination : public DOM::Typed<QelSingleDestination, QelObject>,
                             public QelDomContainer::InContainer<QelSingleDestination, 38> {
public:
    // The kind of an action without a target that runs a script.
    static constexpr std::uint32_t ScriptAction = 10;

    QelSingleDestination(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    // Never registered; the id stays 0xFFFFFFFF.
    QelSingleDestination(QelDomContainer& container, std::string name, unsigned int id);
    ~QelSingleDestination() override;

    // From another single destination, its name included.
    void CopyContents(const QelObject& source) override;
    // Gives a fixed value the value type of the target datapoint, parsed from
    // the old value's text; values resolved at run time keep their type.
    void SetDependecyTypes();

    // The action's own flag, apart from the object's enabled flag.
    bool m_bEnabled = true;
    unsigned int m_TargetId = InvalidId;
    // A fixed value, or by its type where the value comes from at run time:
    // CurrentValue, SceneNumber or ObjectId.
    QELVALUE m_Value;
    // By its type: Delay (a duration), Time (a time of day today) or none.
    QELVALUE m_Delay;
    std::uint32_t m_Kind = 0;
    // Kept for the host; no operation reads it.
    unsigned int m_Reserved = InvalidId;
};

class QelDestination : public DOM::Typed<QelDestination, QelObject>,
                       public QelDomContainer::InContainer<QelDestination, 37> {
public:
    QelDestination(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    // Never registered; the id stays 0xFFFFFFFF. The form rules use.
    QelDestination(QelDomContainer& container, std::string name, unsigned int id);
    // With actions, first cancels the jobs filed under the own id.
    ~QelDestination() override;

    // Deletes every action; enabled again, no trigger id. Jobs stay.
    void Clear();
    // A deep copy; the trigger id stays 0xFFFFFFFF.
    void CopyContents(const QelObject& source) override;

    // A new unregistered action "SD<count>", appended; owned here.
    QelSingleDestination* AddSingleDestination();
    // An action writing dpId (its value given the datapoint's type when
    // adaptType); its position, 0xFFFFFFFF when none could be added.
    unsigned int AddDestinationDP(unsigned int dpId, bool adaptType);
    QelSingleDestination* GetSingleDestinationAt(unsigned int index) const;
    unsigned int GetSingleDestinationCount() const { return static_cast<unsigned int>(m_SingleDestinations.size()); }
    bool RemoveDestinationAt(unsigned int index);
    // Deletes every action that writes dpId or takes its value from it.
    void RemoveDPFromAllSingleDestinations(unsigned int dpId);
    // Adds the targets and ObjectId sources; the number of additions made.
    unsigned int GetAllSingleDestinationDPs(QelIdArray& ids) const;

    // Files a job per enabled action with a target under programId; the
    // outcome of the last action filed (or of the last script action).
    // `condition` may be null.
    bool ExecuteDestination(unsigned int programId, const QELVALUE& value, QelCondition* condition) const;
    // Cancels every job filed under programId.
    void StopExecuteDestination(unsigned int programId) const;

    bool m_bEnabled = true;
    // The object whose write caused the run; every job carries it.
    unsigned int m_TriggerId = InvalidId;
    std::vector<std::unique_ptr<QelSingleDestination>> m_SingleDestinations;

private:
    // The value an action writes; `binaryName` gets the name of an ObjectId
    // source's Binary value.
    static QELVALUE ResolveValue(const QelSingleDestination& entry, const QELVALUE& trigger,
                                 const QelCondition* condition, const QelDomContainer& container,
                                 std::string& binaryName);
    // The value in the target datapoint's type; as it is for other targets.
    static void AdaptToTarget(QELVALUE& value, const std::string& binaryName, const QelObject* target);
};
