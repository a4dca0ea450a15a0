#pragma once
// QelManageChannel: management operations on channels: datapoint counts,
// usage counts, the deletion of a channel with its datapoints, and the
// creation of channels with their datapoints (qelManageChannelCreate.cpp).
//
// No state and no lock of its own: each step relies on the lock of the
// container, collection or id list it touches, and a deletion as a whole is
// not atomic.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Config/qelDOMdp.h"
#include "Config/qelManageDP.h"
#include "Config/qelValue.h"

struct DataPoint;
class QelChannel;
class QelDOM;
class QelEnum;
enum class QelChannelType : std::uint32_t;

class QelManageChannel {
public:
    static constexpr unsigned int InvalidId = 0xFFFFFFFF;

    // True when a datapoint of the channel (shown or not) has EVENT.
    static bool ExistEventOperationDP(QelChannel* channel);
    // Shown datapoints (enabled, UI flag bit 0 set, bit 1 clear): readable
    // count first, writeable second.
    static std::pair<std::uint32_t, std::uint32_t> GetChannelOperationsDPsCount(const QelChannel* channel);
    static unsigned int GetChannelWriteableDPsCount(const QelChannel* channel);
    static unsigned int GetChannelReadableDPsCount(const QelChannel* channel);
    // Sum of the usage counts of the channel's datapoints; 0 for an id that
    // names no channel, 0xFFFFFFFF when a count fails.
    static unsigned int GetDPUsageCount(QelDOM& dom, unsigned int channelId);

    // Deletes the channel's datapoints, takes the channel out of root
    // collection 4 and unregisters it, in a deletion context of its own.
    // Unregistering may destroy the channel: callers hold a shared pointer
    // when they use it afterwards. A channel not in collection 4 keeps its
    // registration (false).
    // Deleted datapoints other than programs stay named in program rules,
    // and links and scenes lose them. Ids the registry hands out only grow
    // until the project is cleared, but a host-given id can be registered
    // anew and would then be named by those rules: check GetDPUsageCount
    // before deleting.
    static bool DeleteChannel(QelDOM& dom, QelChannel& channel);

    class Remove;

    // --- channel creation ---
    // A channel named "Channel" in root collection 4 under channelId, then
    // set up by its type: built-in types from the channel-type table, 0xE000
    // and 0xF000 from the channel definition its extended type URN names
    // (the text forms store it first). The datapoints are made with the type
    // codes of the queue; their ids start at firstDpId (0xFFFFFFFF: the
    // container assigns them). A failed set-up deletes the channel again:
    // empty, unless that deletion fails too, then the channel is returned.
    static std::shared_ptr<QelChannel> CreateChannel_ptr(QelDOM& dom, QelChannelType type,
                                                         std::deque<unsigned int>& typeCodes,
                                                         unsigned int channelId, unsigned int firstDpId);
    static std::shared_ptr<QelChannel> CreateChannel_ptr(QelDOM& dom, std::string extendedTypeUrn,
                                                         std::deque<unsigned int>& typeCodes, QelChannelType type,
                                                         unsigned int channelId, unsigned int firstDpId);
    static std::shared_ptr<QelChannel> CreateChannel_ptr(QelDOM& dom, QelChannelType type, unsigned int dpTypeCode,
                                                         unsigned int channelId, unsigned int firstDpId);
    static std::shared_ptr<QelChannel> CreateChannel_ptr(QelDOM& dom, std::string extendedTypeUrn,
                                                         unsigned int dpTypeCode, QelChannelType type,
                                                         unsigned int channelId, unsigned int firstDpId);

    // False for an empty channel, else SetChannelAndCreateDPs.
    static bool SetChannel(QelDOM& dom, const std::shared_ptr<QelChannel>& channel, QelChannelType type,
                           std::deque<unsigned int>& typeCodes, unsigned int firstDpId);
    static bool SetChannel(QelDOM& dom, const std::shared_ptr<QelChannel>& channel, QelChannelType type,
                           unsigned int dpTypeCode, unsigned int firstDpId);
    // Sets the type, then name and datapoints. The table path uses the
    // queue's front for every datapoint and keeps it; it goes on after a
    // datapoint that cannot be made and is true when all were made. A type
    // without a row is false. An empty channel is true.
    static bool SetChannelAndCreateDPs(QelDOM& dom, const std::shared_ptr<QelChannel>& channel, QelChannelType type,
                                       std::deque<unsigned int>& typeCodes, unsigned int firstDpId);
    // A datapoint of the class the code names, in the channel's list and
    // root collection 5. Empty when it cannot be made; an object of another
    // class is unregistered again.
    static std::shared_ptr<QelDP> CreateDPAndSet_ptr(QelDOM& dom, const std::shared_ptr<QelChannel>& channel,
                                                     std::string name, unsigned int id, unsigned int typeCode,
                                                     QelValueType valueType, QelDP::QelValueSubType subType,
                                                     unsigned char operations, unsigned char flag);

    // Definition-driven channels. A channel without an extended type URN is
    // a success without datapoints.
    static bool SetTovChannelAndCreateDPs(QelDOM& dom, const std::shared_ptr<QelChannel>& channel,
                                          QelChannelType type, std::deque<unsigned int>& typeCodes,
                                          unsigned int firstDpId);
    // The base definition first, then the definition itself. Each level takes
    // the queue's front, removing it while more than one entry is left.
    // nextDpId is the id of the next new datapoint. A base already being
    // expanded, or more than MaxDefinitionDepth levels, fails.
    static bool SetTovChannelAndCreateDPsFromURN(QelDOM& dom, const std::shared_ptr<QelChannel>& channel,
                                                 const std::string& urn, QelChannelType type,
                                                 std::deque<unsigned int>& typeCodes, unsigned int& nextDpId);
    // A position already in the channel's list updates that datapoint;
    // otherwise a new one takes nextDpId (raised by one unless 0xFFFFFFFF).
    // Empty, with a Warning where the definition is incomplete.
    static std::shared_ptr<QelDP> CreateTovDPAndSet_ptr(QelDOM& dom, const DataPoint& definition,
                                                        const std::shared_ptr<QelChannel>& channel,
                                                        unsigned int typeCode, unsigned int& nextDpId,
                                                        QelChannelType type);

    static constexpr std::size_t MaxDefinitionDepth = 16;

private:
    static std::shared_ptr<QelChannel> CreateChannel(QelDOM& dom, const std::string* extendedTypeUrn,
                                                     std::deque<unsigned int>& typeCodes, QelChannelType type,
                                                     unsigned int channelId, unsigned int firstDpId);
    // `chain`: the URNs being expanded, outermost first.
    static bool SetTovChannelAndCreateDPsFromURN(QelDOM& dom, const std::shared_ptr<QelChannel>& channel,
                                                 const std::string& urn, QelChannelType type,
                                                 std::deque<unsigned int>& typeCodes, unsigned int& nextDpId,
                                                 std::vector<std::string>& chain);
};

// A deletion context for channels: the datapoint deletion context plus the
// root datapoint (5) and channel (4) collections. For one thread and one
// job; it may delete several channels.
class QelManageChannel::Remove : public QelManageDP::Remove {
public:
    explicit Remove(QelDOM& dom);

    bool DeleteChannel(QelChannel& channel);
    // Every datapoint of the channel; a failing one does not stop the others.
    bool DeleteAllDPsForChannel(QelChannel& channel);
    // Out of root collection 4; false when the id was not a member.
    bool RemoveChannelFromCollections(unsigned int channelId);
    // Out of the collection and every collection nested in it; a collection
    // met again in the walk is skipped with an Error line.
    void RemoveChannelFromCollection(unsigned int channelId, QelEnum& collection);

protected:
    QelEnum& m_datapoints;
    QelEnum& m_channels;
};
