/*
 * Builds the fixed top of the object model. The constructor registers each embedded object under
 * its fixed id, marks collections with their kinds, then enters the Links and Scenes collections
 * and the gateway objects. ClearAll empties most of the collections and repeats those last two
 * steps, which therefore also run on objects that are already set up. RegisterAgain repeats only
 * the registration and enters nothing into a collection. Registration has to come first, since the
 * links between the gateway objects are made from the shared pointers it provides.
 */
#include "Config/qelRoot.h"

#include <array>
#include <utility>

#include "Config/qelDOMcnt.h"

namespace {

constexpr DWORD kNone = QelObject::InvalidId;
// The members live inside the root and die with it, so the container's entries must not own them.
constexpr QelObjectHandler::ContainerManaged kEmbedded = QelObjectHandler::Unmanaged;

// The shared pointer that owns an embedded object while it is registered;
// empty otherwise, so that a failed registration never throws here.
template <class T>
std::shared_ptr<T> Shared(T& object) {
    return std::static_pointer_cast<T>(object.weak_from_this().lock());
}

// Clears bit 0 and keeps the others: flags 5 become 4, and flags 4 stay 4.
void ClearVisibleFlag(QelObject& object) { object.SetUIFlags(object.GetUIFlags() & ~QelObject::QelUIFlags{1}); }

}  // namespace

QelRoot::QelRoot(ContainerManaged mode, QelDomContainer& container)
    : Typed(mode, container, "Root", ObjectId),
      m_Users(kEmbedded, container, "Root users", 7),
      m_Groups(kEmbedded, container, "Root groups", 19),
      m_Devices(kEmbedded, container, "Root devices", 3),
      m_Channels(kEmbedded, container, "Root channels", 4),
      m_DataPoints(kEmbedded, container, "Root data points", 5),
      m_Structure(kEmbedded, container, "Root structure", 6),
      m_Programs(kEmbedded, container, "Root Programs", ProgramsId),
      m_GatewayDevice(kEmbedded, container, "Gateway", 12),
      m_GatewayChannel(kEmbedded, container, "Gateway", 13),
      m_GatewayDP(kEmbedded, container, "Gateway-DP", 14),
      m_StateVariablesChannel(kEmbedded, container, "StateVariables", 23),
      m_Rules(kEmbedded, container, "Root Rules", 33),
      m_Calendars(kEmbedded, container, "Root Calendars", 34),
      m_Conditions(kEmbedded, container, "Root Conditions", 35),
      m_SingleConditions(kEmbedded, container, "Root Single Conditions", 36),
      m_Destinations(kEmbedded, container, "Root Destinations", 37),
      m_SingleDestinations(kEmbedded, container, "Root Single Destinations", 38),
      m_Applications(kEmbedded, container, "Root Applications", 43),
      m_Components(kEmbedded, container, "Root Components", 11),
      m_ChannelViews(kEmbedded, container, "Root-Channel-Views", 46),
      m_ChannelRefs(kEmbedded, container, "Root-Channel-Refs", 49),
      m_TypedElements(kEmbedded, container, "Root-Typed-Element", "Root", "Root", -1, "Root", 47, kNone),
      m_ObjectRefs(kEmbedded, container, "Root-Object-References", 48),
      m_ChannelConnectors(kEmbedded, container, "Root-Channel-Connectors", 50),
      m_ChannelMappings(kEmbedded, container, "Root-Channel-Mappings", 51),
      m_ProjectParts(kEmbedded, container, "Root-Project-Parts", 52),
      m_FieldHandlerNames(container.GetFieldHandlerTable_ptr()) {
    m_GatewayDP.SetValueType(QelValueType::Integer);
    // A kind is not the collection's id and cannot be derived from it: m_Rules has id 33 and kind
    // 36, m_Programs id 15 and kind 251, while m_ChannelViews has 46 for both.
    const std::pair<QelEnum*, DWORD> kinds[] = {
        {&m_Programs, 251},         {&m_Structure, 7},       {&m_Rules, 36},        {&m_Calendars, 37},
        {&m_Conditions, 38},        {&m_SingleConditions, 39}, {&m_Destinations, 40}, {&m_SingleDestinations, 41},
        {&m_Applications, 43},      {&m_Components, 44},     {&m_ChannelViews, 46}, {&m_ChannelRefs, 49},
        {&m_TypedElements, 47},     {&m_ObjectRefs, 48},     {&m_ChannelConnectors, 50},
        {&m_ChannelMappings, 51},   {&m_ProjectParts, 52},
    };
    for (const auto& [collection, kind] : kinds) collection->EnumType = _QelEnumType{kind};
    ManageStructure();
    ManageGWDevices();
}

QelRoot::QelRoot(QelDomContainer& container) : QelRoot(Unmanaged, container) {}

QelRoot::~QelRoot() {
    // Only the text is emptied here; the collections are left to their own destructors, which run
    // after this body.
    if (GetContainer().State.load() != QelDomContainer::BeingDestroyed) ClearAll(true);
}

void QelRoot::ClearAll(bool textOnly) {
    m_sText.clear();
    // The text is already gone at this point, whatever the mode. A container that is being
    // destroyed must not have its collections emptied and filled again.
    if (textOnly || GetContainer().State.load() == QelDomContainer::BeingDestroyed) return;
    QelEnum* const collections[] = {&m_Users,        &m_Groups,         &m_Devices,       &m_Channels,
                                    &m_DataPoints,   &m_Structure,      &m_Programs,      &m_Rules,
                                    &m_Calendars,    &m_Applications,   &m_Components,    &m_ChannelViews,
                                    &m_ChannelRefs,  &m_TypedElements,  &m_ObjectRefs,    &m_ChannelConnectors,
                                    &m_ChannelMappings, &m_ProjectParts};
    // This also takes out the fixed members, such as the gateway device in m_Devices, so the two
    // calls below have to enter them again.
    for (QelEnum* collection : collections) collection->RemoveAll(true);
    ManageStructure();
    ManageGWDevices();
}

// Works through both ids on their own: an id that is already registered as a collection is reused,
// and a new collection is made for the other.
void QelRoot::ManageStructure() {
    struct Member {
        DWORD id;
        _QelEnumType kind;
        const char* name;
    };
    static constexpr Member kMembers[] = {{LinksId, QelEnum::Links, "Links"}, {ScenesId, QelEnum::Scenes, "Scenes"}};
    for (const Member& member : kMembers) {
        const std::shared_ptr<QelObject> held = GetContainer().GetObject_ptr(member.id);
        // The type code and the real class must both say collection; an object of another type
        // under this id is not entered. The shared pointer keeps the object alive until it has
        // been added.
        if (held && held->IsTypeOf(QelEnum::TypeCode) && dynamic_cast<const QelEnum*>(held.get()) != nullptr) {
            m_Structure.Add(held.get(), 0);
            continue;
        }
        // An entry left by a collection that went with the registry's
        // contents would make the new one's add fail.
        if (!held) m_Structure.Remove(member.id);
        // Kind and name are set only on a new collection, so a reused one keeps its own. When
        // creation yields null, the id is skipped without a message.
        if (const std::shared_ptr<QelEnum> created = m_Structure.AddEnum_ptr(member.id)) {
            created->EnumType = member.kind;
            created->SetName(member.name);
        }
    }
}

// First enters the four gateway objects in their root collections, then links them both ways:
// downwards through id lists (device to channels, channel to datapoint), upwards through shared
// pointers.
void QelRoot::ManageGWDevices() {
    m_Devices.Add(&m_GatewayDevice, 0);
    m_Channels.Add(&m_GatewayChannel, 0);
    m_Channels.Add(&m_StateVariablesChannel, 0);
    m_DataPoints.Add(&m_GatewayDP, 0);

    m_GatewayChannel.GetDataPointIds().Reserve(1, false);
    m_GatewayChannel.GetDataPointIds().Add(m_GatewayDP);
    // Room for two ids: the gateway channel added next and the state variables channel added at
    // the end.
    m_GatewayDevice.GetChannelIds().Reserve(2, false);
    m_GatewayDevice.GetChannelIds().Add(m_GatewayChannel);

    // Empty when the device is not registered; both channels then get an empty device link instead
    // of an exception.
    const std::shared_ptr<QelDevice> device = Shared(m_GatewayDevice);
    m_GatewayChannel.SetDevice_ptr(device);
    m_GatewayDP.SetChannel_ptr(Shared(m_GatewayChannel));

    ClearVisibleFlag(m_GatewayDevice);
    ClearVisibleFlag(m_GatewayChannel);
    ClearVisibleFlag(m_GatewayDP);
    m_GatewayDevice.SetReadyConfig(true);

    m_StateVariablesChannel.SetChannelType(QelChannelType::StateVariables);
    m_GatewayDevice.GetChannelIds().Add(m_StateVariablesChannel);
    m_StateVariablesChannel.SetDevice_ptr(device);
}

// The ids repeat those given in the constructor, and ObjectId for the root itself. A member added
// or renumbered there needs the same change here, or it comes back under a wrong id or not at all.
void QelRoot::RegisterAgain() {
    const std::pair<QelObject*, DWORD> members[] = {
        {this, ObjectId},
        {&m_Users, 7},
        {&m_Groups, 19},
        {&m_Devices, 3},
        {&m_Channels, 4},
        {&m_DataPoints, 5},
        {&m_Structure, 6},
        {&m_Programs, ProgramsId},
        {&m_GatewayDevice, 12},
        {&m_GatewayChannel, 13},
        {&m_GatewayDP, 14},
        {&m_StateVariablesChannel, 23},
        {&m_Rules, 33},
        {&m_Calendars, 34},
        {&m_Conditions, 35},
        {&m_SingleConditions, 36},
        {&m_Destinations, 37},
        {&m_SingleDestinations, 38},
        {&m_Applications, 43},
        {&m_Components, 11},
        {&m_ChannelViews, 46},
        {&m_ChannelRefs, 49},
        {&m_TypedElements, 47},
        {&m_ObjectRefs, 48},
        {&m_ChannelConnectors, 50},
        {&m_ChannelMappings, 51},
        {&m_ProjectParts, 52},
    };
    for (const auto& [object, id] : members) GetContainer().RegisterAgain(*object, id);
}
