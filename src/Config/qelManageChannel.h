#pragma once
// QelManageChannel: management operations on channels: datapoint counts,
// usage counts and the deletion of a channel with its datapoints.
//
// No state and no lock of its own: each step relies on the lock of the
// container, collection or id list it touches, and a deletion as a whole is
// not atomic.
#include <cstdint>
#include <utility>

#include "Config/qelManageDP.h"

class QelChannel;
class QelDOM;
class QelEnum;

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
