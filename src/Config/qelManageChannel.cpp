/*
 * Counts what a channel's datapoints can do and how often they are used, and deletes channels
 * together with their datapoints. The operation checks go through one helper that resolves the id
 * list and skips dead ids, while the usage count works on the ids themselves. Deletion runs inside
 * a context object that holds the root collections: datapoints first, then the channel's place in
 * collection 4, then its registration. A failure in one of the first two steps ends the deletion
 * and leaves the channel registered. While the container is being destroyed, both of those steps
 * report success without doing anything.
 */
#include "Config/qelManageChannel.h"

#include <memory>
#include <vector>

#include "Config/qelDOM.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMenum.h"
#include "Config/qelIdArray.h"
#include "Config/qelWalkVisits.h"
#include "PAL/qelLog.h"

namespace {

// Calls f on each datapoint of the channel's list, by position; ids that no
// longer resolve to a datapoint are skipped.
template <class F>
void ForEachDataPoint(const QelChannel& channel, F&& f) {
    const QelIdArray& ids = channel.GetDataPointIds();
    for (DWORD position = 0; position < ids.GetCount(); ++position) {
        const auto dataPoint = std::dynamic_pointer_cast<QelDP>(ids.GetObjectAt_ptr(position, 0));
        if (dataPoint) f(*dataPoint);
    }
}

// Depth-first walk. The caller enters the starting collection into visits before the first call,
// so a nested collection that leads back to it is not walked again. Without that record, two
// collections containing each other would recurse without end.
void RemoveFromTree(unsigned int channelId, QelEnum& collection, QelWalkVisits& visits) {
    if (collection.Remove(channelId))
        QEL_LOG_AS(Info, "RemoveChannelFromCollection", "QelManageChannel::RemoveChannelFromCollection: removed id= {}",
                   channelId);
    for (const auto& inner : collection.GetObjects_ptr<QelEnum>())
        if (inner && visits.Enter(inner->GetID())) RemoveFromTree(channelId, *inner, visits);
}

}  // namespace

bool QelManageChannel::ExistEventOperationDP(QelChannel* channel) {
    if (channel == nullptr) {
        QEL_LOG(Error, "QelManageChannel::ExistEventOperationDP: channel pointer is null");
        return false;
    }
    bool found = false;
    ForEachDataPoint(*channel, [&](const QelDP& dataPoint) { found = found || (dataPoint.GetOperations() & QelDP::EVENT) != 0; });
    return found;
}

std::pair<std::uint32_t, std::uint32_t> QelManageChannel::GetChannelOperationsDPsCount(const QelChannel* channel) {
    if (channel == nullptr) {
        QEL_LOG(Error, "QelManageChannel::GetChannelOperationsDPsCount: channel pointer is null");
        return {0, 0};
    }
    std::pair<std::uint32_t, std::uint32_t> counts{0, 0};
    // A datapoint with both operations counts on both sides: three shown ones with READ and WRITE,
    // READ and WRITE, and WRITE alone give {2, 3}.
    ForEachDataPoint(*channel, [&](const QelDP& dataPoint) {
        if (!QelChannel::IsShownDP(&dataPoint)) return;
        if ((dataPoint.GetOperations() & QelDP::READ) != 0) ++counts.first;
        if ((dataPoint.GetOperations() & QelDP::WRITE) != 0) ++counts.second;
    });
    return counts;
}

unsigned int QelManageChannel::GetChannelWriteableDPsCount(const QelChannel* channel) {
    if (channel == nullptr) {
        QEL_LOG(Error, "QelManageChannel::GetChannelWriteableDPsCount: channel pointer is null");
        return 0;
    }
    return GetChannelOperationsDPsCount(channel).second;
}

unsigned int QelManageChannel::GetChannelReadableDPsCount(const QelChannel* channel) {
    if (channel == nullptr) {
        QEL_LOG(Error, "QelManageChannel::GetChannelReadableDPsCount: channel pointer is null");
        return 0;
    }
    return GetChannelOperationsDPsCount(channel).first;
}

unsigned int QelManageChannel::GetDPUsageCount(QelDOM& dom, unsigned int channelId) {
    if (channelId == InvalidId) return 0;
    const auto channel = std::dynamic_pointer_cast<QelChannel>(dom.GetContainer().GetObject_ptr(channelId));
    if (!channel) {
        QEL_LOG(Error, "QelManageChannel::GetDPUsageCount: channel pointer is null; id={}", channelId);
        return 0;
    }
    const QelIdArray& ids = channel->GetDataPointIds();
    unsigned int sum = 0;
    // Goes by id, not by resolved object, so an id whose datapoint is gone is also passed to the
    // count.
    for (DWORD position = 0; position < ids.GetCount(); ++position) {
        unsigned int count = 0;
        if (!QelManageDP::GetDPUsageCountCollections(dom, ids.GetObjectIDAt(position), count)) {
            QEL_LOG(Error, "QelManageChannel::GetDPUsageCount: GetDPUsageCountCollections failed; pos={}", position);
            // Drops the partial sum, so a caller has to test for 0xFFFFFFFF before using the
            // result as a number.
            return InvalidId;
        }
        sum += count;
    }
    return sum;
}

bool QelManageChannel::DeleteChannel(QelDOM& dom, QelChannel& channel) {
    Remove context(dom);
    return context.DeleteChannel(channel);
}

QelManageChannel::Remove::Remove(QelDOM& dom)
    : QelManageDP::Remove(dom, dom.GetContainer()),
      m_datapoints(dom.m_Root.m_DataPoints),
      m_channels(dom.m_Root.m_Channels) {}

bool QelManageChannel::Remove::DeleteChannel(QelChannel& channel) {
    // Read first because the last step may destroy the channel, and its message still needs the
    // id.
    const unsigned int id = channel.GetID();
    if (!DeleteAllDPsForChannel(channel)) {
        QEL_LOG(Error, "QelManageChannel::DeleteChannel: DeleteAllDPsForChannel failed; chn id= {}", id);
        return false;
    }
    // The datapoints have been dealt with by now, so a false result from here leaves a channel
    // that is still registered but has lost them.
    if (!RemoveChannelFromCollections(id)) {
        QEL_LOG(Error, "QelManageChannel::DeleteChannel: RemoveChannelFromCollections failed; chn id= {}", id);
        return false;
    }
    // Only the entry of this very channel goes; it may destroy the channel.
    if (m_container.Remove(channel) == InvalidId)
        QEL_LOG(Error, "QelManageChannel::DeleteChannel: object not found. ID = {}", id);
    return true;
}

bool QelManageChannel::Remove::DeleteAllDPsForChannel(QelChannel& channel) {
    if (m_container.State == QelDomContainer::BeingDestroyed) return true;
    // A copy of the list as shared pointers: the loop does not depend on the channel's id list
    // staying unchanged while datapoints are deleted, and each object outlives its own DeleteDP
    // call.
    std::vector<std::shared_ptr<QelDP>> snapshot = channel.GetDataPointIds().GetObjects_ptr<QelDP>();
    bool result = true;
    for (std::shared_ptr<QelDP>& dataPoint : snapshot) {
        if (!dataPoint) continue;
        const unsigned int id = dataPoint->GetID();
        // The entry in root collection 5 goes only after DeleteDP succeeded; a datapoint that
        // could not be deleted is not taken out there.
        if (DeleteDP(*dataPoint)) {
            m_datapoints.Remove(id);
        } else {
            QEL_LOG(Error, "QelManageChannel::DeleteAllDPsForChannel: Delete dp failed; dp id= {}", id);
            result = false;
        }
        // Lets go of the datapoint now, so the snapshot does not hold all deleted ones until the
        // loop ends.
        dataPoint.reset();
    }
    return result;
}

bool QelManageChannel::Remove::RemoveChannelFromCollections(unsigned int channelId) {
    if (m_container.State == QelDomContainer::BeingDestroyed) return true;
    if (channelId == InvalidId) {
        QEL_LOG(Error, "QelManageChannel::RemoveChannelFromCollections: invalid channel ID");
        return false;
    }
    if (m_channels.Remove(channelId)) return true;
    QEL_LOG(Error, "QelManageChannel::RemoveChannelFromCollections: Remove failed; chn id= {}", channelId);
    return false;
}

void QelManageChannel::Remove::RemoveChannelFromCollection(unsigned int channelId, QelEnum& collection) {
    if (channelId == InvalidId) {
        QEL_LOG(Error, "QelManageChannel::RemoveChannelFromCollection: invalid ID");
        return;
    }
    QelWalkVisits visits("RemoveChannelFromCollection");
    visits.Enter(collection.GetID());
    RemoveFromTree(channelId, collection, visits);
}
