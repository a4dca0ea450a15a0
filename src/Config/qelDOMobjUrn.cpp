// Qualified URNs and display names of the objects of the model.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Config/qelDOMComponent.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMchnView.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdev.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMobj.h"
#include "Config/qelDOMtypedElement.h"

namespace {

// Maps a class to the number that IsTypeOf and GetType work with, so the table further down can
// name classes instead of raw codes.
template <class T>
constexpr DWORD kCode = DOM::TypeCodeOf<T>::value;

// QelTypedElement and QelProjectParts derive from QelEnum, so a test against this code tells a
// collection from a single object.
constexpr DWORD kCollection = kCode<QelEnum>;

// Builds the parts above an object. Every linked object is held by a shared
// pointer while its name is read; `this` itself is never asked for one.
class UrnBuilder {
public:
    // Both strings are kept by reference and must outlive the builder. The caller appends to the
    // same text between calls, so the order of those appends and the calls decides the order of
    // the parts.
    UrnBuilder(std::string& text, const std::string& deviceQualifier)
        : m_text(text), m_qualifier(deviceQualifier) {}

    void DevicePart(const QelDevice& device) {
        // With qualifier "Q" and a device named "Lamp" this gives "Q.Lamp:"; with an empty
        // qualifier just "Lamp:".
        if (!m_qualifier.empty()) m_text.append(m_qualifier).append(".");
        m_text.append(device.GetName()).append(":");
    }

    // The device part of the first component up the chain that has a device,
    // then the names of the parents below it, each followed by ".". The walk
    // ends at a parent met before; what was gathered until then stays.
    void ComponentPath(const QelComponent& component) {
        // Starts with the component itself, so a parent link leading back to it ends the walk
        // instead of looping forever.
        std::vector<const QelComponent*> met{&component};
        // Besides collecting names, these pointers keep each parent alive while `current` points
        // to it as a raw pointer.
        std::vector<std::shared_ptr<QelComponent>> parents;  // innermost first
        std::shared_ptr<QelDevice> device;
        for (const QelComponent* current = &component;;) {
            // The device is tested before the parent, so the nearest one wins and nothing above it
            // is visited.
            device = current->GetDevice_ptr();
            if (device) break;
            auto parent = current->GetParent_ptr();
            if (!parent || std::find(met.begin(), met.end(), parent.get()) != met.end()) break;
            met.push_back(parent.get());
            current = parent.get();
            // Moving the pointer leaves the object where it is, so `current`, set just before,
            // remains valid.
            parents.push_back(std::move(parent));
        }
        if (device) DevicePart(*device);
        // Read backwards to put the outermost first: for C inside B inside A, where A has device
        // D, the list is B, A and the text becomes "D:A.B.".
        for (auto parent = parents.rbegin(); parent != parents.rend(); ++parent)
            m_text.append((*parent)->GetName()).append(".");
    }
    // For objects that hang below a component, where its own name belongs to the path. A
    // component's own URN uses ComponentPath instead, because GetQualifiedUrn appends the object's
    // name last.
    void ComponentPathWithName(const QelComponent& component) {
        ComponentPath(component);
        m_text.append(component.GetName()).append(".");
    }

    // A direct device takes precedence; the component is asked for only without one. A channel
    // with neither adds nothing.
    void ChannelPath(const QelChannel& channel) {
        if (const auto device = channel.GetDevice_ptr())
            DevicePart(*device);
        else if (const auto component = channel.GetComponent_ptr())
            ComponentPathWithName(*component);
    }

private:
    std::string& m_text;
    const std::string& m_qualifier;
};

// The comparison is exact and case-sensitive, so "zone" falls through to "obj:". The returned view
// refers to a string literal and stays valid after the call.
std::string_view TypedElementTag(const std::string& elementType) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> tags{{
        {"Location", "loc:"},
        {"Zone", "zne:"},
        {"Trade", "trd:"},
        {"Favorite", "fav:"},
        {"Profile", "pfe:"},
    }};
    for (const auto& [type, tag] : tags)
        if (type == elementType) return tag;
    return "obj:";
}

// Selects what stands between the tag and the object's name; GetQualifiedUrn has one case for each
// value.
enum class Middle { None, DeviceQualifier, ChannelPath, ChannelOfDataPoint, ComponentPath, Ancestors, ComponentOfRef, ViewCollection };

// One rule of the lookup: which type code it accepts, the tag it writes and how the middle part is
// formed.
struct Row {
    DWORD code;
    bool singleOnly;  // a collection of the kind does not match
    std::string_view tag;
    Middle middle;
};

// Tested in this order; the first row that matches decides. Typed elements
// take their tag from their element type.
constexpr std::array<Row, 15> kRows{{
    {kCode<QelDevice>, true, "dev:", Middle::DeviceQualifier},
    {kCode<QelChannel>, true, "chn:", Middle::ChannelPath},
    {kCode<QelDP>, true, "dp:", Middle::ChannelOfDataPoint},
    {kCode<QelUser>, true, "usr:", Middle::None},
    {kCode<QelGroup>, true, "grp:", Middle::None},
    {kCode<QelApplication>, true, "app:", Middle::None},
    {kCode<QelComponent>, true, "cmp:", Middle::ComponentPath},
    {kCode<QelTypedElement>, false, {}, Middle::Ancestors},
    {kCode<QelChannelView>, false, "chv:", Middle::None},
    {kCode<QelChannelMapping>, false, "chm:", Middle::None},
    {kCode<QelChannelRef>, false, "chr:", Middle::ComponentOfRef},
    {kCode<QelChannelConnector>, false, "chc:", Middle::None},
    {kCode<QelDPView>, false, "dpv:", Middle::ViewCollection},
    {kCode<QelDPViews>, false, "dpv:", Middle::None},
    {kCode<QelProjectPart>, false, "prp:", Middle::None},
}};

// A reference without a component id adds nothing, giving "chr:name". An id that finds no object,
// or one of another class, gives "chr:<err>:<err>.name".
void ChannelRefPart(const QelChannelRef& ref, UrnBuilder& builder, std::string& text) {
    if (ref.ComponentId == QelObject::InvalidId) return;
    const auto component = std::dynamic_pointer_cast<QelComponent>(ref.GetContainer().GetObject_ptr(ref.ComponentId));
    if (component)
        builder.ComponentPathWithName(*component);
    else
        text.append("<err>:<err>.");
}

// A view's collection by name; "<err>" when the id names no such collection.
void DPViewPart(const QelDPView& view, std::string& text) {
    const DWORD collectionId = view.GetCollectionId();
    if (collectionId != QelObject::InvalidId) {
        const auto collection = std::dynamic_pointer_cast<QelDPViews>(view.GetContainer().GetObject_ptr(collectionId));
        text.append(collection ? collection->GetName() : std::string("<err>"));
    }
    // Written even without a collection id, so such a view reads "dpv::name", while one in
    // collection "Main" reads "dpv:Main:name".
    text.append(":");
}

}  // namespace

// Finds the first fitting row, then writes prefix, tag, middle part and name in that order into
// one string.
std::string QelObject::GetQualifiedUrn(std::string prefix, const std::string& deviceQualifier) const {
    // Reference objects return their bare name; prefix and qualifier are dropped.
    if (IsTypeOf(kCode<QelObjectRef>)) return m_name;
    std::string text = std::move(prefix);
    const bool single = !IsTypeOf(kCollection);
    // For a collection, rows marked singleOnly are passed over even when the code matches; if no
    // later row fits, it ends up with "obj:" below.
    const auto row = std::find_if(kRows.begin(), kRows.end(), [this, single](const Row& candidate) {
        return (single || !candidate.singleOnly) && IsTypeOf(candidate.code);
    });
    if (row == kRows.end()) return text.append("obj:").append(m_name);

    UrnBuilder builder(text, deviceQualifier);
    // The row for typed elements has an empty tag; its case below writes the tag.
    if (row->middle != Middle::Ancestors) text.append(row->tag);
    switch (row->middle) {
    case Middle::None:
        break;
    case Middle::DeviceQualifier:
        // Only the qualifier goes here, since the device's own name follows at the end:
        // "dev:Q.Hub".
        if (!deviceQualifier.empty()) text.append(deviceQualifier).append(".");
        break;
    case Middle::ChannelPath:
        // The row was chosen by type code, not by C++ class, so the cast is checked; if it fails,
        // the middle part stays empty.
        if (const auto* channel = dynamic_cast<const QelChannel*>(this)) builder.ChannelPath(*channel);
        break;
    case Middle::ChannelOfDataPoint: {
        const auto* dataPoint = dynamic_cast<const QelDP*>(this);
        if (const auto channel = dataPoint ? dataPoint->GetChannel_ptr() : nullptr) {
            builder.ChannelPath(*channel);
            // Point "STATE" of channel "Ch" on device "D" becomes "dp:D:Ch:STATE"; without a
            // channel it is "dp:STATE".
            text.append(channel->GetName()).append(":");
        }
        break;
    }
    case Middle::ComponentPath:
        if (const auto* component = dynamic_cast<const QelComponent*>(this)) builder.ComponentPath(*component);
        break;
    case Middle::Ancestors: {
        const auto* element = dynamic_cast<const QelTypedElement*>(this);
        text.append(element ? TypedElementTag(element->GetElementType()) : std::string_view("obj:"));
        // A "Location" named "Kitchen" whose ancestors give "House:Floor:" becomes
        // "loc:House:Floor:Kitchen".
        if (element) text.append(element->GetParentUrnPart());
        break;
    }
    case Middle::ComponentOfRef:
        if (const auto* ref = dynamic_cast<const QelChannelRef*>(this)) ChannelRefPart(*ref, builder, text);
        break;
    case Middle::ViewCollection:
        if (const auto* view = dynamic_cast<const QelDPView*>(this)) DPViewPart(*view, text);
        break;
    }
    return text.append(m_name);
}

std::string QelObject::GetQualifiedUrnByObjectId(const std::string& prefix) const {
    if (IsTypeOf(kCode<QelObjectRef>)) return m_name;
    // Uses the id in decimal and no path: prefix "x." and id 1234 give "x.oid:1234".
    return prefix + "oid:" + std::to_string(m_id);
}

// Replaces the text. Listed datapoint kinds with a channel show the channel's name; all other
// objects show their own.
void QelObject::GetFullName(std::string& text, bool qualifyDatapoint) const {
    static constexpr std::array kChannelShown{kCode<QelDP>,     kCode<QelTimerDP>, kCode<QelMapDP>,
                                              kCode<QelVarDP>,  kCode<QelKnxDP>,   kCode<QelCalendarDP>};
    text.clear();
    const auto* dataPoint = dynamic_cast<const QelDP*>(this);
    // Compares the exact type, so a kind derived from a listed one must be listed itself to show
    // its channel.
    const auto shown = std::find(kChannelShown.begin(), kChannelShown.end(), GetType()) != kChannelShown.end();
    const auto channel = shown && dataPoint ? dataPoint->GetChannel_ptr() : nullptr;
    if (!channel) {
        text = m_name;
        return;
    }
    text = channel->GetName();
    // The point's name is added only where the channel's name alone would be ambiguous: with a
    // count of 1 the text is "Lamp", with 2 it is "Lamp | STATE".
    if (qualifyDatapoint && channel->GetDataPointIds().CountEnabledVisibleIDs(m_container) >= 2)
        text.append(" | ").append(m_name);
}
