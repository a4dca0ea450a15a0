// Channel creation: from the channel-type table and from the channel
// definitions of the channel-definition plug-in.
#include <algorithm>
#include <array>
#include <span>

#include "Config/qelChannelLib.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMdpKnx.h"
#include "Config/qelManageChannel.h"
#include "PAL/qelLog.h"

namespace {

using SubType = QelDP::QelValueSubType;
using VT = QelValueType;

constexpr unsigned int InvalidId = QelManageChannel::InvalidId;
// Short names for the rows below. The values go straight into SetOperations, so they have to equal
// QelDP::READ, WRITE and EVENT; R | W | E is 7.
constexpr unsigned char R = 1, W = 2, E = 4;

// One datapoint of a row: its id is the first datapoint id plus offset.
struct TableDataPoint {
    const char* name;
    // Counted from the channel's first datapoint id, not from the position in the row, so a row
    // may leave gaps.
    unsigned int offset;
    QelValueType valueType;
    SubType subType;
    unsigned char operations;
    bool hidden = false;  // UI flag bit 0 cleared
    bool defaultRead = false;
    bool defaultWrite = false;
};

struct TableRow {
    QelChannelType type;
    const char* name;
    std::span<const TableDataPoint> dataPoints;
};

// Trailing flags left out are false. In the rows below they stand in the order hidden,
// defaultRead, defaultWrite: false, true, true is shown and default for both directions.
constexpr TableDataPoint kBinaryTrigger[] = {{"Switch", 0, VT::Binary, SubType::Switch, E}};
constexpr TableDataPoint kBinarySensor[] = {{"Switch", 0, VT::Binary, SubType::Switch, R | E, false, true}};
constexpr TableDataPoint kBinaryActuator[] = {{"Switch", 0, VT::Binary, SubType::Switch, R | W | E, false, true, true}};
constexpr TableDataPoint kDimmingSensor[] = {{"BinarySwitch", 0, VT::Binary, SubType::Switch, E, true},
                                             {"DimmingValue", 1, VT::RelScaling, SubType::Generic, E}};
constexpr TableDataPoint kDimmingActuator[] = {
    {"BinarySwitch", 0, VT::Binary, SubType::Switch, R | W | E},
    {"DimmingValue", 1, VT::Scaling, SubType::Generic, R | W | E, false, true, true},
    {"StepDimmingValue", 2, VT::RelScaling, SubType::Generic, W}};
constexpr TableDataPoint kShutterSensor[] = {{"UpDown", 0, VT::Binary, SubType::UpDown, E},
                                             {"UpDownValue", 1, VT::RelScaling, SubType::Generic, E}};
constexpr TableDataPoint kShutterActuator[] = {
    {"UpDown", 0, VT::Binary, SubType::UpDown, W | E, false, false, true},
    {"StepUpDown", 1, VT::Binary, SubType::Step, W},
    {"UpDownValue", 2, VT::Scaling, SubType::Generic, R | W | E, false, true},
    {"StepUpDownValue", 3, VT::RelScaling, SubType::Generic, W},
    {"Safety", 4, VT::Binary, SubType::Enable, R | W}};
constexpr TableDataPoint kHeating[] = {{"CurTemp", 0, VT::Float, SubType::Temperature, R | E},
                                       {"TargetTemp", 1, VT::Float, SubType::Temperature, R | W | E},
                                       {"ComfortMode", 2, VT::Binary, SubType::Enable, R | W | E},
                                       {"NightMode", 3, VT::Binary, SubType::Enable, R | W | E},
                                       {"StandByMode", 4, VT::Binary, SubType::Enable, R | W | E},
                                       {"HeatFrostProtection", 5, VT::Binary, SubType::Enable, R | W | E}};
constexpr TableDataPoint kTimeServer[] = {{"Date", 0, VT::Date, SubType::Generic, R | E},
                                          {"Time", 1, VT::Time, SubType::Generic, R | E},
                                          {"DateTime", 2, VT::DateTime, SubType::Generic, R | E, false, true}};
constexpr TableDataPoint kTimeClient[] = {{"Date", 0, VT::Date, SubType::Generic, W},
                                          {"Time", 1, VT::Time, SubType::Generic, W},
                                          {"DateTime", 2, VT::DateTime, SubType::Generic, W, false, false, true}};
constexpr TableDataPoint kMessage[] = {{"Message", 0, VT::String, SubType::Generic, R | W, false, true, true}};
constexpr TableDataPoint kScalingSensor[] = {{"Scaling", 0, VT::Scaling, SubType::Generic, R | E, false, true}};
constexpr TableDataPoint kScalingActuator[] = {
    {"Scaling", 0, VT::Scaling, SubType::Generic, R | W | E, false, true, true}};
constexpr TableDataPoint kFloatSensor[] = {{"Float", 0, VT::Float, SubType::Generic, R | E, false, true}};
constexpr TableDataPoint kFloatActuator[] = {{"Float", 0, VT::Float, SubType::Generic, R | W | E, false, true, true}};
constexpr TableDataPoint kCommunication[] = {{"SMS", 0, VT::String, SubType::SMS, W, false, false, true},
                                             {"EMail", 1, VT::String, SubType::EMail, W, false, false, true}};
constexpr TableDataPoint kInput[] = {{"Press", 0, VT::Byte, SubType::Generic, R | E, false, true},
                                     {"PressLong", 1, VT::Byte, SubType::Generic, R | E}};
constexpr TableDataPoint kVirtualKey[] = {{"Level", 0, VT::Scaling, SubType::Generic, R | E, false, true, true},
                                          {"Switch", 1, VT::Binary, SubType::Switch, R | E},
                                          {"Condition", 2, VT::Byte, SubType::Generic, R | E}};
// Offset 3 is left out: with a first id of 100 the datapoints get 100, 101, 102 and 104. Closing
// the gap would change the id of AESKey.
constexpr TableDataPoint kMaintenance[] = {
    {"ConfigPending", 0, VT::Binary, SubType::Bool, R | E, true},
    {"LowBat", 1, VT::Binary, SubType::Bool, R | E, true, true},
    {"StickyUnreach", 2, VT::Binary, SubType::Bool, R | E, true, false, true},
    {"AESKey", 4, VT::Byte, SubType::ByteUCounter, R | E, true}};
constexpr TableDataPoint kCentralMaintenance[] = {{"InstallMode", 0, VT::Binary, SubType::Bool, R | E, true, true}};
// Same names and offsets as kInput, but with EVENT only and no default datapoint; the Key row also
// names its channel Input.
constexpr TableDataPoint kKey[] = {{"Press", 0, VT::Byte, SubType::Generic, E},
                                   {"PressLong", 1, VT::Byte, SubType::Generic, E}};

using CT = QelChannelType;
// RowOf takes the first match, so a type belongs here once. The size is fixed at 24: one row too
// many does not compile, one too few leaves a nameless row that RowOf skips. The last two types
// have no name because their channels are built from definitions.
constexpr std::array<TableRow, 24> kChannelTypes{{
    {CT::BinaryTrigger, "BinaryTrigger", kBinaryTrigger},
    {CT::BinarySensor, "BinarySensor", kBinarySensor},
    {CT::BinaryActuator, "BinaryActuator", kBinaryActuator},
    {CT::DimmingSensor, "DimmingSensor", kDimmingSensor},
    {CT::DimmingActuator, "DimmingActuator", kDimmingActuator},
    {CT::ShutterSensor, "ShutterSensor", kShutterSensor},
    {CT::ShutterActuator, "ShutterActuator", kShutterActuator},
    {CT::Heating, "Heating", kHeating},
    {CT::TimeServer, "TimeServer", kTimeServer},
    {CT::TimeClient, "TimeClient", kTimeClient},
    {CT::Message, "Message", kMessage},
    {CT::ScalingSensor, "ScalingSensor", kScalingSensor},
    {CT::ScalingActuator, "ScalingActuator", kScalingActuator},
    {CT::FloatSensor, "FloatSensor", kFloatSensor},
    {CT::FloatActuator, "FloatActuator", kFloatActuator},
    {CT::StateVariables, "StateVariables", {}},
    {CT::Communication, "Communication", kCommunication},
    {CT::Input, "Input", kInput},
    {CT::VirtualKey, "VirtualKey", kVirtualKey},
    {CT::Maintenance, "Maintenance", kMaintenance},
    {CT::CentralMaintenance, "CentralMaintenance", kCentralMaintenance},
    {CT::Key, "Input", kKey},
    {CT::KnxGaChannel, nullptr, {}},
    {CT::GeneralTovChannel, nullptr, {}},
}};

const TableRow* RowOf(QelChannelType type) {
    const auto row = std::find_if(kChannelTypes.begin(), kChannelTypes.end(),
                                  [type](const TableRow& r) { return r.type == type && r.name != nullptr; });
    return row != kChannelTypes.end() ? &*row : nullptr;
}

bool IsDefinitionDriven(QelChannelType type) {
    // Clearing bit 0x1000 turns 0xF000 into 0xE000, so one comparison covers both types; 0xE000
    // itself is unchanged by it.
    return (static_cast<std::uint32_t>(type) & ~0x1000u) == static_cast<std::uint32_t>(CT::KnxGaChannel);
}

// Files a datapoint that is complete: in the channel's list and root
// collection 5.
void FileDataPoint(QelDOM& dom, const std::shared_ptr<QelChannel>& channel, const std::shared_ptr<QelDP>& dp) {
    // Without a channel the datapoint still goes into root collection 5. The channel is set on the
    // datapoint before the id enters the list, so whoever finds the datapoint through the list
    // finds its channel too.
    if (channel) {
        dp->SetChannel_ptr(channel);
        channel->GetDataPointIds().Add(dp->GetID());
    }
    dom.m_Root.m_DataPoints.Add(dp, 0);
}

// The value type an "ivt" text names; Empty when it names none.
QelValueType ValueTypeOfIvt(const std::string& ivt, std::string& remainder) {
    // Only the part after the last dot counts: a text ending in .Percent gives Percent, a text
    // without a dot is taken whole. The remainder goes back to the caller for its warning.
    const std::size_t dot = ivt.rfind('.');
    remainder = dot == std::string::npos ? ivt : ivt.substr(dot + 1);
    // These three spellings are settled before the general name lookup. Percent and Percentage
    // differ: the first gives Scaling, the second RelScaling.
    if (remainder == "Percent") return VT::Scaling;
    if (remainder == "Percentage") return VT::RelScaling;
    if (remainder == "Temperature") return VT::Float;
    return QELVALUE::GetValueTypeFromName(remainder);
}

// "M" and "O" grant the operation, any other text removes it, an empty
// text leaves it.
unsigned char ApplyOperation(unsigned char operations, const std::string& text, unsigned char bit) {
    // With operations 7 and bit 2, M gives 7, an empty text gives 7 and X gives 5. The match is
    // exact, so a lower-case m removes the bit.
    if (text.empty()) return operations;
    if (text == "M" || text == "O") return static_cast<unsigned char>(operations | bit);
    return static_cast<unsigned char>(operations & ~bit);
}

}  // namespace

// --- from the channel-type table ------------------------------------------------------

std::shared_ptr<QelChannel> QelManageChannel::CreateChannel(QelDOM& dom, const std::string* extendedTypeUrn,
                                                            std::deque<unsigned int>& typeCodes, QelChannelType type,
                                                            unsigned int channelId, unsigned int firstDpId) {
    std::shared_ptr<QelChannel> channel = dom.m_Root.m_Channels.AddChannel_ptr(channelId);
    if (!channel) return {};
    // Has to come before SetChannel, which for a definition-driven type reads the URN back from
    // the channel.
    if (extendedTypeUrn != nullptr) channel->SetExtendedTypeUrn(*extendedTypeUrn);
    if (SetChannel(dom, channel, type, typeCodes, firstDpId)) return channel;
    // Also takes away the datapoints made before the failure. The local shared pointer keeps the
    // channel alive while it is unregistered.
    if (DeleteChannel(dom, *channel)) return {};
    return channel;
}

std::shared_ptr<QelChannel> QelManageChannel::CreateChannel_ptr(QelDOM& dom, QelChannelType type,
                                                                std::deque<unsigned int>& typeCodes,
                                                                unsigned int channelId, unsigned int firstDpId) {
    return CreateChannel(dom, nullptr, typeCodes, type, channelId, firstDpId);
}

std::shared_ptr<QelChannel> QelManageChannel::CreateChannel_ptr(QelDOM& dom, std::string extendedTypeUrn,
                                                                std::deque<unsigned int>& typeCodes,
                                                                QelChannelType type, unsigned int channelId,
                                                                unsigned int firstDpId) {
    return CreateChannel(dom, &extendedTypeUrn, typeCodes, type, channelId, firstDpId);
}

std::shared_ptr<QelChannel> QelManageChannel::CreateChannel_ptr(QelDOM& dom, QelChannelType type,
                                                                unsigned int dpTypeCode, unsigned int channelId,
                                                                unsigned int firstDpId) {
    // A queue of one is enough for any number of definition levels, as the last entry is never
    // removed.
    std::deque<unsigned int> typeCodes{dpTypeCode};
    return CreateChannel(dom, nullptr, typeCodes, type, channelId, firstDpId);
}

std::shared_ptr<QelChannel> QelManageChannel::CreateChannel_ptr(QelDOM& dom, std::string extendedTypeUrn,
                                                                unsigned int dpTypeCode, QelChannelType type,
                                                                unsigned int channelId, unsigned int firstDpId) {
    std::deque<unsigned int> typeCodes{dpTypeCode};
    return CreateChannel(dom, &extendedTypeUrn, typeCodes, type, channelId, firstDpId);
}

bool QelManageChannel::SetChannel(QelDOM& dom, const std::shared_ptr<QelChannel>& channel, QelChannelType type,
                                  std::deque<unsigned int>& typeCodes, unsigned int firstDpId) {
    if (!channel) return false;
    return SetChannelAndCreateDPs(dom, channel, type, typeCodes, firstDpId);
}

bool QelManageChannel::SetChannel(QelDOM& dom, const std::shared_ptr<QelChannel>& channel, QelChannelType type,
                                  unsigned int dpTypeCode, unsigned int firstDpId) {
    std::deque<unsigned int> typeCodes{dpTypeCode};
    return SetChannel(dom, channel, type, typeCodes, firstDpId);
}

bool QelManageChannel::SetChannelAndCreateDPs(QelDOM& dom, const std::shared_ptr<QelChannel>& channel,
                                              QelChannelType type, std::deque<unsigned int>& typeCodes,
                                              unsigned int firstDpId) {
    if (!channel) return true;
    channel->SetChannelType(type);
    if (IsDefinitionDriven(type)) return SetTovChannelAndCreateDPs(dom, channel, type, typeCodes, firstDpId);
    const TableRow* row = RowOf(type);
    if (row == nullptr) return false;
    channel->SetName(row->name);
    const unsigned int code = typeCodes.empty() ? 0 : typeCodes.front();
    bool all = true;
    for (const TableDataPoint& entry : row->dataPoints) {
        // The marker must not get the offset added: 0xFFFFFFFF + 1 would wrap to the fixed id 0.
        // Otherwise 100 with offset 2 gives 102.
        const unsigned int id = firstDpId == InvalidId ? InvalidId : firstDpId + entry.offset;
        const std::shared_ptr<QelDP> dp = CreateDPAndSet_ptr(dom, channel, entry.name, id, code, entry.valueType,
                                                             entry.subType, entry.operations, 0);
        // The ids of the following datapoints do not shift, because each is worked out from its
        // offset and not from a running counter.
        if (!dp) {
            all = false;
            continue;
        }
        if (entry.hidden) dp->SetUIFlags(dp->GetUIFlags() & ~QelObject::QelUIFlags{1});
        // Asks the datapoint for its id, as the local id is still 0xFFFFFFFF when the container
        // assigned one.
        if (entry.defaultRead) channel->SetDefaultDPRead(dp->GetID());
        if (entry.defaultWrite) channel->SetDefaultDPWrite(dp->GetID());
    }
    return all;
}

std::shared_ptr<QelDP> QelManageChannel::CreateDPAndSet_ptr(QelDOM& dom, const std::shared_ptr<QelChannel>& channel,
                                                            std::string name, unsigned int id, unsigned int typeCode,
                                                            QelValueType valueType, QelDP::QelValueSubType subType,
                                                            unsigned char operations, unsigned char flag) {
    QelDomContainer& container = dom.GetContainer();
    const std::shared_ptr<QelObject> object =
        container.CreateObjectByType_ptr(QelObjectHandler::Managed, typeCode, std::move(name), id);
    if (!object) return {};
    std::shared_ptr<QelDP> dp = std::dynamic_pointer_cast<QelDP>(object);
    // The object is already registered at this point, so a wrong class or a missing id means
    // taking it out again; otherwise it would stay in the registry without being in the channel's
    // list or collection 5.
    if (!dp || dp->GetID() == InvalidId) {
        container.Remove(*object);
        return {};
    }
    // The cast relies on the container making a QelKnxDP for this type code. A flag of 0, as the
    // table path passes, leaves CreationFlag alone.
    if (typeCode == QelKnxDP::TypeCode && flag != 0) static_cast<QelKnxDP&>(*dp).CreationFlag = flag;
    dp->SetValueType(valueType);
    dp->SetValueSubType(subType);
    dp->SetOperations(operations);
    // Last, so that the datapoint is reachable through the channel's list and collection 5 only
    // once its types and operations are set.
    FileDataPoint(dom, channel, dp);
    return dp;
}

// --- from channel definitions ----------------------------------------------------------

bool QelManageChannel::SetTovChannelAndCreateDPs(QelDOM& dom, const std::shared_ptr<QelChannel>& channel,
                                                 QelChannelType type, std::deque<unsigned int>& typeCodes,
                                                 unsigned int firstDpId) {
    QEL_LOG(Verbose, "SetTovChannelAndCreateDPs Enter");
    if (!channel) return true;
    channel->SetChannelType(type);
    channel->SetName("Channel");
    // A running id shared by all definition levels: each new datapoint raises it, so a derived
    // level goes on where its base stopped.
    unsigned int nextDpId = firstDpId;
    if (channel->GetExtendedTypeUrn().empty()) {
        QEL_LOG(Error, "channel with emtpy extendedTypeUrn");
        return true;
    }
    const std::string urn = channel->GetExtendedTypeUrn();
    return SetTovChannelAndCreateDPsFromURN(dom, channel, urn, type, typeCodes, nextDpId);
}

bool QelManageChannel::SetTovChannelAndCreateDPsFromURN(QelDOM& dom, const std::shared_ptr<QelChannel>& channel,
                                                        const std::string& urn, QelChannelType type,
                                                        std::deque<unsigned int>& typeCodes,
                                                        unsigned int& nextDpId) {
    std::vector<std::string> chain;
    return SetTovChannelAndCreateDPsFromURN(dom, channel, urn, type, typeCodes, nextDpId, chain);
}

bool QelManageChannel::SetTovChannelAndCreateDPsFromURN(QelDOM& dom, const std::shared_ptr<QelChannel>& channel,
                                                        const std::string& urn, QelChannelType type,
                                                        std::deque<unsigned int>& typeCodes, unsigned int& nextDpId,
                                                        std::vector<std::string>& chain) {
    QEL_LOG(Verbose, "SetTovChannelAndCreateDPsFromURN Enter");
    if (!channel) return false;
    channel->SetName("Channel");
    IQelChannelDefinitions* definitions = dom.m_ChannelDefLib.GetInstance();
    if (urn.empty() || definitions == nullptr) return false;
    const ChannelDefinition* definition = definitions->GetChannelDefinition(urn.c_str());
    if (definition == nullptr || definition->urn.empty()) {
        QEL_LOG(Error, "Channel definition URN not found: {}", urn);
        return false;
    }
    QEL_LOG(Verbose, "Channel definition URN found: {}", urn);
    if (!definition->baseUrn.empty()) {
        // The record may not outlive the next call on the plug-in.
        const std::string baseUrn = definition->baseUrn;
        // Pushed before the search so that a definition naming itself as base is caught as well.
        // With A based on B and B based on A, the chain is A, B when B looks up its base A, and
        // the expansion stops there.
        chain.push_back(urn);
        const bool expanding = std::find(chain.begin(), chain.end(), baseUrn) != chain.end();
        // The chain length is the number of the current level, so level 15 may still open level
        // 16, but level 16 fails if it names a base. Both tests run before the recursion, which is
        // what ends it on circular definitions.
        const bool baseDone = !expanding && chain.size() < MaxDefinitionDepth &&
                              SetTovChannelAndCreateDPsFromURN(dom, channel, baseUrn, type, typeCodes, nextDpId,
                                                               chain);
        chain.pop_back();
        if (!baseDone) {
            // Also logged for a circular or too deep chain, so the URN named here may well exist.
            QEL_LOG(Error, "Base Channel definition URN not found: {}", baseUrn);
            return false;
        }
        // Fetched again, as expanding the base called the plug-in and the earlier pointer may be
        // stale.
        definition = definitions->GetChannelDefinition(urn.c_str());
        if (definition == nullptr || definition->urn.empty()) {
            QEL_LOG(Error, "Channel definition URN not found: {}", urn);
            return false;
        }
    }
    channel->SetName(definition->name);
    // Read after the base was expanded, so the codes go from the innermost base outwards. With 10
    // and 20 in the queue and three levels, the base gets 10, the middle one 20 and the outermost
    // 20 again.
    const unsigned int code = typeCodes.empty() ? 0 : typeCodes.front();
    if (typeCodes.size() > 1) typeCodes.pop_front();
    // Still part of the plug-in's record: the loop must not lead to another call on the plug-in.
    const std::vector<DataPoint>& dataPoints = definition->datapoints;
    channel->GetDataPointIds().Reserve(static_cast<unsigned int>(dataPoints.size()), true);
    for (std::size_t i = 0; i < dataPoints.size(); ++i) {
        const std::shared_ptr<QelDP> dp = CreateTovDPAndSet_ptr(dom, dataPoints[i], channel, code, nextDpId, type);
        // Stops at the first failure, unlike the table path. The datapoints made so far stay in
        // the channel; CreateChannel deletes them with it.
        if (!dp) return false;
        // The index counts in this definition's own list, not in the channel's. An index past the
        // end matches nothing, which leaves the default a base has set; a match is applied after
        // the base's.
        if (i == definition->defaultReadIndex) channel->SetDefaultDPRead(dp->GetID());
        if (i == definition->defaultWriteIndex) channel->SetDefaultDPWrite(dp->GetID());
    }
    return true;
}

std::shared_ptr<QelDP> QelManageChannel::CreateTovDPAndSet_ptr(QelDOM& dom, const DataPoint& definition,
                                                               const std::shared_ptr<QelChannel>& channel,
                                                               unsigned int typeCode, unsigned int& nextDpId,
                                                               QelChannelType type) {
    if (!channel) return {};
    QelDomContainer& container = dom.GetContainer();
    QelIdArray& ids = channel->GetDataPointIds();
    // When a base has made three datapoints, positions 0 to 2 change those and position 3 makes a
    // new one. For a new datapoint the position is not used any further, so 7 would have the same
    // effect as 3.
    const bool update = definition.position < ids.GetCount();
    std::shared_ptr<QelDP> dp;
    if (update) {
        dp = std::dynamic_pointer_cast<QelDP>(ids.GetObjectAt_ptr(definition.position, 0));
        if (!dp) return {};
        if (!definition.name.empty()) dp->SetName(definition.name);
    } else {
        const std::shared_ptr<QelObject> object =
            container.CreateObjectByType_ptr(QelObjectHandler::Managed, typeCode, definition.name, nextDpId);
        if (!object) return {};
        // A KnxGaChannel accepts only a QelKnxDP as new datapoint; for other types any QelDP will
        // do. An update does not repeat this check.
        const bool knxOnly = type == QelChannelType::KnxGaChannel;
        dp = knxOnly ? std::dynamic_pointer_cast<QelKnxDP>(object) : std::dynamic_pointer_cast<QelDP>(object);
        if (!dp) {
            container.Remove(*object);
            return {};
        }
        dp->SetExtendedTypeUrn(definition.urn);
        // Raised as soon as the object exists, so a definition that fails below has still used its
        // id. The marker is left alone because adding one would wrap it to 0.
        if (nextDpId != InvalidId) ++nextDpId;
    }
    // A new datapoint that fails leaves the registry; an updated one is
    // already filed and goes with the channel's deletion.
    const auto fail = [&container, &dp, update] {
        if (!update) container.Remove(*dp);
        return std::shared_ptr<QelDP>{};
    };
    if (dp->GetID() == InvalidId) return fail();

    // A new datapoint needs an ivt; an update without one keeps its value type. A text that names
    // no type fails in both cases, and an update has then already taken a new name if one was
    // given.
    if (!definition.ivt.empty()) {
        std::string remainder;
        const QelValueType valueType = ValueTypeOfIvt(definition.ivt, remainder);
        if (valueType == QelValueType::Empty) {
            QEL_LOG(Warning, "Invalid ivt \"{}\"", remainder);
            return fail();
        }
        dp->SetValueType(valueType);
    } else if (!update) {
        QEL_LOG(Warning, "No ivt found at datapoint definition");
        return fail();
    }

    if (!definition.ist.empty()) {
        dp->SetValueSubType(QelDP::GetValueSubTypeFromName(definition.ist));
    } else if (!update) {
        QEL_LOG(Warning, "No ist found at datapoint definition");
        return fail();
    }

    // A new datapoint must have all three texts, so that each operation bit is decided by the
    // definition and none is left to what the object started with.
    if (!update && (definition.Read.empty() || definition.Write.empty() || definition.Event.empty())) {
        QEL_LOG(Warning, "No Read, Write or Event found at datapoint definition");
        return fail();
    }
    // Starts from the current bits so that an update changes just what it names: if the base
    // granted all three and only Write is filled, with a text other than M or O, READ and EVENT
    // stay.
    unsigned char operations = dp->GetOperations();
    operations = ApplyOperation(operations, definition.Read, QelDP::READ);
    operations = ApplyOperation(operations, definition.Write, QelDP::WRITE);
    operations = ApplyOperation(operations, definition.Event, QelDP::EVENT);
    dp->SetOperations(operations);

    // Only the exact lower-case words count. Any other non-empty text is logged, but the datapoint
    // is kept with the setting it had.
    if (definition.EventAlways == "true") {
        dp->SetValueEventAlways(true);
    } else if (definition.EventAlways == "false") {
        dp->SetValueEventAlways(false);
    } else if (!definition.EventAlways.empty()) {
        QEL_LOG(Warning, "Invalid value for EventAlways: \"{}\"", definition.EventAlways);
    }

    // For a new datapoint this follows the last check that can fail, which is why fail only has to
    // clear the registry and not the channel's list or collection 5.
    FileDataPoint(dom, channel, dp);
    return dp;
}
