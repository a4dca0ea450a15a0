/*
 * Creates channel views, channel mappings and channel references, sorts them into their
 * collections, and resolves the channel that such an object names by id. The Add functions pass
 * their arguments to CreateSorted, which creates the object, lets the caller fill it, checks its
 * id and sorts it in, stopping at the first step that fails. No pointer to the channel is kept:
 * each access looks the id up in the container again and can come back empty. Data point lookups
 * read the channel's list when a channel is named and the object's own collection when none is.
 */
#include "Config/qelDOMchnView.h"

#include "Config/qelDOMchn.h"
#include "PAL/qelLog.h"

namespace {

// The Error lines of one kind of creation, logged under the caller's name.
struct CreationLines {
    const char* function;
    // This text and the two after it belong to the steps in order: no object from the factory, an
    // object without a valid id, a refusal by the collection. They are views, so the characters
    // must outlive the struct; string literals do.
    std::string_view created;
    std::string_view invalidId;
    std::string_view added;
};

// Creates the object through the factory, lets `prepare` fill it, and sorts
// it into the collection; on failure nothing of it stays registered or listed.
template <class T, class Prepare, class... Args>
std::shared_ptr<T> CreateSorted(QelEnum& collection, const CreationLines& lines, const std::string& sortIndex,
                                Prepare&& prepare, Args&&... args) {
    // Factory, registry and collection all come from the same container, so an object cannot be
    // listed in one container and registered in another.
    QelDomContainer& container = collection.GetContainer();
    // The arguments land behind mode and container in the constructor of T, so their order is the
    // one that class declares and differs between views and references.
    std::shared_ptr<T> object = container.CreateObject_ptr<T>(QelObjectHandler::Managed, std::forward<Args>(args)...);
    if (!object) {
        QEL_LOG_AS(Error, lines.function, "{}", lines.created);
        return {};
    }
    // Runs before the object is sorted in, so that it already has its contents when the collection
    // lists it.
    prepare(*object);
    if (object->GetID() == QelObject::InvalidId) {
        QEL_LOG_AS(Error, lines.function, "{}", lines.invalidId);
        // Without a valid id the object can only be named by its address. AddSortedCreatedTo would
        // return false for it without taking it out of the registry, so that is done here.
        container.Remove(static_cast<const QelObject*>(object.get()));
        return {};
    }
    // A refusal has already been undone in collection and registry when this returns false, so
    // only the log line is left to do.
    if (!container.AddSortedCreatedTo(collection, *object, sortIndex)) {
        QEL_LOG_AS(Error, lines.function, "{}", lines.added);
        return {};
    }
    return object;
}

// Takes the common base, so the same object serves each T whose constructor already receives all
// its data.
constexpr auto kNothingToPrepare = [](const QelObject&) {};

}  // namespace

// --- the channel link ------------------------------------------------------------

std::shared_ptr<QelChannel> QelChannelLink::Channel_ptr(const QelDomContainer& container) const {
    // InvalidId means that no channel is named, which is a normal state and needs no search in the
    // registry.
    if (m_channelId == QelObject::InvalidId) return {};
    // An id that belongs to some other kind of object gives an empty pointer, just like a channel
    // that is gone.
    return std::dynamic_pointer_cast<QelChannel>(container.GetObject_ptr(m_channelId));
}

// A type given to the constructor is returned as it stands, without asking the container.
// Otherwise the first call that finds the channel stores its URN, and later calls keep returning
// that text even if the channel's URN changes. An empty result is not remembered, so a call made
// before the channel exists does not spoil a later one.
std::string QelChannelLink::ChannelType(const QelDomContainer& container) const {
    {
        // The copy is made under the lock because another thread may be filling the string at that
        // moment.
        std::lock_guard lock(m_lock);
        if (!m_channelType.empty()) return m_channelType;
    }
    // Looked up without the lock: the lookup takes the registry's.
    const std::shared_ptr<QelChannel> channel = Channel_ptr(container);
    std::string urn = channel ? channel->GetExtendedTypeUrn() : std::string();
    std::lock_guard lock(m_lock);
    // Tested again because two threads can both have found the text empty and looked it up. The
    // first non-empty text stays and both return it.
    if (m_channelType.empty()) m_channelType = std::move(urn);
    return m_channelType;
}

// --- views and mappings ------------------------------------------------------------

template <class T>
QelChannelViewBase<T>::QelChannelViewBase(Mode mode, QelDomContainer& container, std::string name,
                                          unsigned int channelId, std::string channelType, std::string functionType,
                                          std::string displayName, unsigned int id)
    : DOM::Typed<T, QelObject>(mode, container, std::move(name), id),
      m_channel(channelId, std::move(channelType)),
      m_functionType(std::move(functionType)),
      m_dpViews(QelObjectHandler::Unmanaged, container, this->GetName(), 0),
      m_displayName(std::move(displayName)) {}

template <class T>
QelChannelViewBase<T>::~QelChannelViewBase() = default;

// Logs under the name of GetDP_ptr because both overloads come through here. They must deal with
// InvalidId first, otherwise an object that names no channel at all would be logged as an error.
template <class T>
std::shared_ptr<QelChannel> QelChannelViewBase<T>::ExistingChannel() const {
    std::shared_ptr<QelChannel> channel = Channel_ptr();
    if (!channel) QEL_LOG_AS(Error, "GetDP_ptr", "Failed to get channel for object ID {}.", ChannelID());
    return channel;
}

template <class T>
std::shared_ptr<QelDP> QelChannelViewBase<T>::GetDP_ptr(unsigned int index) const {
    // Only an object that names no channel reads its own collection. If a channel is named but
    // cannot be found, the result is empty and the own collection is not used in its place.
    if (ChannelID() == QelObject::InvalidId)
        return std::dynamic_pointer_cast<QelDP>(m_dpViews.GetObjectAt_ptr(index, DOM::TypeCodeOf<QelDP>::value));
    const std::shared_ptr<QelChannel> channel = ExistingChannel();
    if (!channel) return {};
    // The cast lets only a QelDP through; an entry of another class comes back empty.
    return std::dynamic_pointer_cast<QelDP>(channel->GetDataPointIds().GetObjectAt_ptr(index, 0));
}

template <class T>
std::shared_ptr<QelDP> QelChannelViewBase<T>::GetDP_ptr(std::string_view name) const {
    // Tested before the source is chosen, so an empty name gives the same Error line and empty
    // result with or without a channel, and neither list is searched for it.
    if (name.empty()) {
        QEL_LOG(Error, "Data point name must not be NULL at channel view {}.", this->GetID());
        return {};
    }
    if (ChannelID() == QelObject::InvalidId)
        return std::dynamic_pointer_cast<QelDP>(m_dpViews.GetObjectByName_ptr(name, DOM::TypeCodeOf<QelDP>::value));
    const std::shared_ptr<QelChannel> channel = ExistingChannel();
    if (!channel) return {};
    return std::dynamic_pointer_cast<QelDP>(channel->GetDataPointIds().Get_ptr(name));
}

// The member bodies stand only in this source file and the header declares both instantiations
// extern. A further class built on this base needs a line here and one there, or it will not link.
template class QelChannelViewBase<QelChannelView>;
template class QelChannelViewBase<QelChannelMapping>;

// SecondNumber and Flag are not parameters: a new view starts with -1 and false, and whoever needs
// other values sets them afterwards.
QelChannelView::QelChannelView(Mode mode, QelDomContainer& container, std::string name, unsigned int channelId,
                               std::string channelType, std::string functionType, int number, std::string displayName,
                               unsigned int id)
    : QelChannelViewBase(mode, container, std::move(name), channelId, std::move(channelType), std::move(functionType),
                         std::move(displayName), id),
      Number(number) {}

QelChannelView::~QelChannelView() = default;

QelChannelMapping::QelChannelMapping(Mode mode, QelDomContainer& container, std::string name, unsigned int channelId,
                                     std::string channelType, std::string functionType, std::string displayName,
                                     unsigned int id)
    : QelChannelViewBase(mode, container, std::move(name), channelId, std::move(channelType), std::move(functionType),
                         std::move(displayName), id) {}

QelChannelMapping::~QelChannelMapping() = default;

// --- references ------------------------------------------------------------------------

QelChannelRef::QelChannelRef(ContainerManaged mode, QelDomContainer& container, unsigned int channelId,
                             std::string channelType, std::string name, std::string text, unsigned int id)
    : Typed(mode, container, std::move(name), id), Text(std::move(text)), m_channel(channelId, std::move(channelType)) {}

// With InvalidId and an empty type, ChannelType finds no channel to read from and returns an empty
// string on each call.
QelChannelRef::QelChannelRef(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : QelChannelRef(mode, container, InvalidId, std::string(), std::move(name), std::string(), id) {}

QelChannelRef::~QelChannelRef() = default;

// --- collections -------------------------------------------------------------------------

QelChannelViews::QelChannelViews(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelChannelViews::~QelChannelViews() = default;

// Everything except sortIndex is forwarded by position to the QelChannelView constructor, so a
// change in the parameter order there must be repeated in this call.
std::shared_ptr<QelChannelView> QelChannelViews::AddChannelView_ptr(std::string name, unsigned int channelId,
                                                                    std::string channelType, std::string functionType,
                                                                    int number, std::string displayName,
                                                                    const std::string& sortIndex, unsigned int id) {
    static constexpr CreationLines kLines{"AddChannelView_ptr", "Create new channel view instance failed.",
                                          "Invalid channel view ID of new channel view instance.",
                                          "Add channel view to channel view collection failed."};
    return CreateSorted<QelChannelView>(*this, kLines, sortIndex, kNothingToPrepare, std::move(name), channelId,
                                        std::move(channelType), std::move(functionType), number,
                                        std::move(displayName), id);
}

QelChannelMappings::QelChannelMappings(ContainerManaged mode, QelDomContainer& container, std::string name,
                                       unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelChannelMappings::~QelChannelMappings() = default;

// Takes the same path as AddChannelView_ptr, but a mapping has no number, so displayName follows
// functionType directly.
std::shared_ptr<QelChannelMapping> QelChannelMappings::AddChannelMapping_ptr(std::string name, unsigned int channelId,
                                                                             std::string channelType,
                                                                             std::string functionType,
                                                                             std::string displayName,
                                                                             const std::string& sortIndex,
                                                                             unsigned int id) {
    static constexpr CreationLines kLines{"AddChannelMapping_ptr", "Create new channel mapping instance failed.",
                                          "Invalid channel mapping ID of new channel mapping instance.",
                                          "Add channel mapping to channel mapping collection failed."};
    return CreateSorted<QelChannelMapping>(*this, kLines, sortIndex, kNothingToPrepare, std::move(name), channelId,
                                           std::move(channelType), std::move(functionType), std::move(displayName),
                                           id);
}

namespace {
// Both overloads of AddChannelRef_ptr use these lines, so the log does not tell which of them
// failed.
constexpr CreationLines kRefLines{"AddChannelRef_ptr", "Create new channel reference instance failed.",
                                  "Invalid channel reference ID of new instance.",
                                  "Add channel reference to collection failed."};
}  // namespace

QelChannelRefs::QelChannelRefs(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelChannelRefs::~QelChannelRefs() = default;

// Uses the short constructor, which takes no text, and therefore moves the text in through the
// prepare step. The lambda may hold the parameter by reference because CreateSorted calls it
// before returning; if creation fails it does not run.
std::shared_ptr<QelChannelRef> QelChannelRefs::AddChannelRef_ptr(std::string name, std::string text,
                                                                 const std::string& sortIndex, unsigned int id) {
    return CreateSorted<QelChannelRef>(
        *this, kRefLines, sortIndex, [&text](QelChannelRef& ref) { ref.Text = std::move(text); }, std::move(name), id);
}

// The constructor receives everything, so nothing is left to prepare. It wants channel id and type
// before the name, unlike the parameters here.
std::shared_ptr<QelChannelRef> QelChannelRefs::AddChannelRef_ptr(std::string name, unsigned int channelId,
                                                                 std::string channelType, std::string text,
                                                                 const std::string& sortIndex, unsigned int id) {
    return CreateSorted<QelChannelRef>(*this, kRefLines, sortIndex, kNothingToPrepare, channelId,
                                       std::move(channelType), std::move(name), std::move(text), id);
}
