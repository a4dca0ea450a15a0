#pragma once
// Objects that point at a channel by id without owning it: channel views
// and channel mappings (a function type, a display name and their own
// datapoint views) and channel references; with their collections.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMobj.h"
#include "Config/qelParameterSet.h"

class QelChannel;

// A channel named by id, and the channel-type text that is taken from the
// channel's extended type URN while it is empty. The text is filled under
// a lock of its own and handed out as a copy.
class QelChannelLink {
public:
    QelChannelLink(unsigned int channelId, std::string channelType)
        : m_channelId(channelId), m_channelType(std::move(channelType)) {}

    unsigned int ChannelID() const { return m_channelId; }
    // The object of that id in the container when it is a channel.
    std::shared_ptr<QelChannel> Channel_ptr(const QelDomContainer& container) const;
    std::string ChannelType(const QelDomContainer& container) const;

private:
    unsigned int m_channelId;
    mutable std::mutex m_lock;
    mutable std::string m_channelType;
};

// How code that does not know whether it holds a view or a mapping reaches
// its datapoint views. Not for deleting through.
class IQelChannelViewBase {
public:
    virtual std::string ChannelType() const = 0;
    virtual const QelDPViews& DPViews() const = 0;
    virtual QelDPViews& DPViews() = 0;
    virtual unsigned int GetObjectID() const = 0;

protected:
    IQelChannelViewBase() = default;
    IQelChannelViewBase(const IQelChannelViewBase&) = default;
    IQelChannelViewBase& operator=(const IQelChannelViewBase&) = default;
    ~IQelChannelViewBase() = default;
};

// The common part of QelChannelView and QelChannelMapping.
template <class T>
class QelChannelViewBase : public DOM::Typed<T, QelObject>, public HasParameterSet, public IQelChannelViewBase {
public:
    using Mode = QelObjectHandler::ContainerManaged;

    QelChannelViewBase(Mode mode, QelDomContainer& container, std::string name, unsigned int channelId,
                       std::string channelType, std::string functionType, std::string displayName, unsigned int id);
    ~QelChannelViewBase() override;

    unsigned int ChannelID() const { return m_channel.ChannelID(); }
    const std::string& FunctionType() const { return m_functionType; }
    const std::string& DisplayName() const { return m_displayName; }
    std::string& DisplayName() { return m_displayName; }
    unsigned int GetObjectID() const override { return this->GetID(); }
    std::string ChannelType() const override { return m_channel.ChannelType(this->GetContainer()); }
    const QelDPViews& DPViews() const override { return m_dpViews; }
    QelDPViews& DPViews() override { return m_dpViews; }

    std::shared_ptr<QelChannel> Channel_ptr() const { return m_channel.Channel_ptr(this->GetContainer()); }
    // With a channel: the datapoint at that position (of that name) of its
    // list. Without one (id 0xFFFFFFFF): the member of the own datapoint-view
    // collection that is itself a datapoint.
    std::shared_ptr<QelDP> GetDP_ptr(unsigned int index) const;
    std::shared_ptr<QelDP> GetDP_ptr(std::string_view name) const;

private:
    // Logs the missing channel.
    std::shared_ptr<QelChannel> ExistingChannel() const;

    QelChannelLink m_channel;
    std::string m_functionType;
    QelDPViews m_dpViews;
    std::string m_displayName;
};

class QelChannelView : public QelChannelViewBase<QelChannelView>,
                       public QelDomContainer::InContainer<QelChannelView, 46> {
public:
    QelChannelView(Mode mode, QelDomContainer& container, std::string name, unsigned int channelId,
                   std::string channelType, std::string functionType, int number, std::string displayName,
                   unsigned int id);
    ~QelChannelView() override;

    // Stored for the host; the library never reads them.
    int Number;
    int SecondNumber = -1;
    bool Flag = false;
};

class QelChannelMapping : public QelChannelViewBase<QelChannelMapping>,
                          public QelDomContainer::InContainer<QelChannelMapping, 51> {
public:
    QelChannelMapping(Mode mode, QelDomContainer& container, std::string name, unsigned int channelId,
                      std::string channelType, std::string functionType, std::string displayName, unsigned int id);
    ~QelChannelMapping() override;
};

class QelChannelRef : public DOM::Typed<QelChannelRef, QelObject>,
                      public HasParameterSet,
                      public QelDomContainer::InContainer<QelChannelRef, 49> {
public:
    QelChannelRef(ContainerManaged mode, QelDomContainer& container, unsigned int channelId, std::string channelType,
                  std::string name, std::string text, unsigned int id);
    // No channel, no channel type and no text.
    QelChannelRef(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelChannelRef() override;

    unsigned int ChannelID() const { return m_channel.ChannelID(); }
    std::shared_ptr<QelChannel> Channel_ptr() const { return m_channel.Channel_ptr(GetContainer()); }
    std::string ChannelType() const { return m_channel.ChannelType(GetContainer()); }

    // Stored for the host; the library never reads it.
    std::string Text;
    // The component the reference belongs to (0xFFFFFFFF: none); its path
    // stands in the reference's URN.
    unsigned int ComponentId = InvalidId;

private:
    QelChannelLink m_channel;
};

class QelChannelViews : public DOM::Typed<QelChannelViews, QelEnum> {
public:
    QelChannelViews(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelChannelViews() override;

    // A managed view sorted in under the index; empty (and nothing
    // registered) on failure.
    std::shared_ptr<QelChannelView> AddChannelView_ptr(std::string name, unsigned int channelId,
                                                       std::string channelType, std::string functionType, int number,
                                                       std::string displayName, const std::string& sortIndex,
                                                       unsigned int id);
};

class QelChannelMappings : public DOM::Typed<QelChannelMappings, QelEnum> {
public:
    QelChannelMappings(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelChannelMappings() override;

    std::shared_ptr<QelChannelMapping> AddChannelMapping_ptr(std::string name, unsigned int channelId,
                                                             std::string channelType, std::string functionType,
                                                             std::string displayName, const std::string& sortIndex,
                                                             unsigned int id);
};

class QelChannelRefs : public DOM::Typed<QelChannelRefs, QelEnum> {
public:
    QelChannelRefs(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelChannelRefs() override;

    // A reference without a channel that keeps the text.
    std::shared_ptr<QelChannelRef> AddChannelRef_ptr(std::string name, std::string text, const std::string& sortIndex,
                                                     unsigned int id);
    std::shared_ptr<QelChannelRef> AddChannelRef_ptr(std::string name, unsigned int channelId, std::string channelType,
                                                     std::string text, const std::string& sortIndex, unsigned int id);
};

extern template class QelChannelViewBase<QelChannelView>;
extern template class QelChannelViewBase<QelChannelMapping>;
