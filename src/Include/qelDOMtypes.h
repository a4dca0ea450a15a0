#pragma once
// Type codes of the object model: the one table of every model class with its
// code and its base, the table of upper-case type names beside it, and the
// template DOM::Typed that gives each class GetType and IsTypeOf.
#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "PAL/qelTypes.h"

// Every class of the model: X(class, code, code of its base; 0 for none).
#define QEL_DOM_CLASSES(X)                        \
    X(QelObject, 0x1, 0x0)                        \
    X(QelEnum, 0x3, 0x1)                          \
    X(QelRoot, 0x5, 0x1)                          \
    X(QelDOM, 0x9, 0x1)                           \
    X(QelDevice, 0x11, 0x1)                       \
    X(QelDevices, 0x13, 0x3)                      \
    X(QelChannel, 0x21, 0x1)                      \
    X(QelChannels, 0x23, 0x3)                     \
    X(QelDP, 0x41, 0x1)                           \
    X(QelDPs, 0x43, 0x3)                          \
    X(QelUser, 0x81, 0x1)                         \
    X(QelUsers, 0x83, 0x3)                        \
    X(QelTimerDP, 0x141, 0x41)                    \
    X(QelApplication, 0x201, 0x1)                 \
    X(QelApplications, 0x203, 0x3)                \
    X(QelComponent, 0x401, 0x1)                   \
    X(QelComponents, 0x403, 0x3)                  \
    X(QelObjectRef, 0x801, 0x1)                   \
    X(QelObjectRefs, 0x803, 0x3)                  \
    X(QelChannelRef, 0x1001, 0x1)                 \
    X(QelChannelRefs, 0x1003, 0x3)                \
    X(QelGroup, 0x2001, 0x1)                      \
    X(QelGroups, 0x2003, 0x3)                     \
    X(QelMapDP, 0x10041, 0x41)                    \
    X(QelVarDP, 0x20041, 0x41)                    \
    X(QelKnxDP, 0x30041, 0x41)                    \
    X(QelCalendarDP, 0x40141, 0x141)              \
    X(QelDOMPrg, 0x50041, 0x41)                   \
    X(QelRule, 0x60001, 0x1)                      \
    X(QelCondition, 0x70001, 0x1)                 \
    X(QelSingleCondition, 0x80001, 0x1)           \
    X(QelDestination, 0x90001, 0x1)               \
    X(QelSingleDestination, 0xA0001, 0x1)         \
    X(QelGatewayConfig, 0x100001, 0x1)            \
    X(QelRuntimeConfig, 0x200001, 0x1)            \
    X(QelWebConfig, 0x300001, 0x1)                \
    X(QelValueEventing, 0x400001, 0x1)            \
    X(QelTovDP, 0x500041, 0x41)                   \
    X(QelChannelView, 0x600001, 0x1)              \
    X(QelChannelViews, 0x600003, 0x3)             \
    X(QelDPView, 0x700001, 0x1)                   \
    X(QelDPViews, 0x700003, 0x3)                  \
    X(QelTypedElement, 0x800003, 0x3)             \
    X(QelChannelConnector, 0x900001, 0x1)         \
    X(QelChannelConnectors, 0x900003, 0x3)        \
    X(QelChannelMapping, 0xA00001, 0x1)           \
    X(QelChannelMappings, 0xA00003, 0x3)          \
    X(QelProjectPart, 0xB00001, 0x1)              \
    X(QelProjectParts, 0xB00003, 0x3)

#define QEL_DOM_DECLARE_CLASS(name, code, base) class name;
QEL_DOM_CLASSES(QEL_DOM_DECLARE_CLASS)
#undef QEL_DOM_DECLARE_CLASS

namespace DOM {

struct TypeRecord {
    DWORD code;
    DWORD base;  // 0: the chain ends here
    std::string_view className;
};

#define QEL_DOM_TYPE_RECORD(name, code, base) TypeRecord{code, base, #name},
inline constexpr std::array TypeTable{QEL_DOM_CLASSES(QEL_DOM_TYPE_RECORD)};
#undef QEL_DOM_TYPE_RECORD

inline constexpr DWORD CollectionBit = 0x2;
inline constexpr DWORD TypedElementCode = 0x800003;  // a collection of its own class

// The row of a code; TypeTable.size() when no class has it.
constexpr std::size_t IndexOfType(DWORD code) {
    std::size_t index = 0;
    while (index < TypeTable.size() && TypeTable[index].code != code) ++index;
    return index;
}

constexpr bool IsTypeCode(DWORD code) { return IndexOfType(code) < TypeTable.size(); }

// The code of the base class; 0 at the end of the chain and for unknown codes.
constexpr DWORD BaseOfType(DWORD code) { return IsTypeCode(code) ? TypeTable[IndexOfType(code)].base : 0; }

// True when `type` is `code` or the code of one of its bases.
constexpr bool ChainContains(DWORD code, DWORD type) {
    for (; IsTypeCode(code); code = BaseOfType(code))
        if (code == type) return true;
    return false;
}

// The code of a model class; specialised for every class of the table.
template <class T>
struct TypeCodeOf;

#define QEL_DOM_TYPE_CODE(name, code, base) \
    template <>                             \
    struct TypeCodeOf<::name> {             \
        static constexpr DWORD value = code; \
    };
QEL_DOM_CLASSES(QEL_DOM_TYPE_CODE)
#undef QEL_DOM_TYPE_CODE

// The end of every chain: no code, no virtual operations.
class TypedWithoutParent {
public:
    static constexpr DWORD TypeCode = 0;
    bool IsTypeOf(DWORD) const { return false; }
};

namespace Detail {
template <class Base>
constexpr DWORD BaseCode() {
    if constexpr (std::is_same_v<Base, TypedWithoutParent>)
        return 0;
    else
        return TypeCodeOf<Base>::value;
}
}  // namespace Detail

// A model class T derives from Typed<T, Base>; the code is tested against the
// table, so a class with the wrong base does not compile.
template <class T, class Base>
class Typed : public Base {
public:
    static constexpr DWORD TypeCode = TypeCodeOf<T>::value;
    static_assert(IsTypeCode(TypeCode) && BaseOfType(TypeCode) == Detail::BaseCode<Base>(),
                  "the base of a model class must be the one of the type table");

    using Base::Base;
    ~Typed() override = default;

    DWORD GetType() const override { return TypeCode; }
    bool IsTypeOf(DWORD type) const override { return type == TypeCode || Base::IsTypeOf(type); }
};

// The first link of the chain introduces the two virtual operations.
template <class T>
class Typed<T, TypedWithoutParent> : public TypedWithoutParent {
public:
    static constexpr DWORD TypeCode = TypeCodeOf<T>::value;
    static_assert(IsTypeCode(TypeCode) && BaseOfType(TypeCode) == 0);

    Typed() = default;
    Typed(const Typed&) = default;
    Typed& operator=(const Typed&) = default;
    virtual ~Typed() = default;

    virtual DWORD GetType() const { return TypeCode; }
    virtual bool IsTypeOf(DWORD type) const { return type == TypeCode || TypedWithoutParent::IsTypeOf(type); }
};

// The upper-case type names: 48 rows in their fixed order; 0x803 has none.
struct TypeName {
    std::string_view name;
    DWORD code;
};

inline constexpr std::array<TypeName, 48> TypeNames{{
    {"OBJECT", 0x1},
    {"OBJECTREF", 0x801},
    {"ENUM", 0x3},
    {"ROOT", 0x5},
    {"DOM", 0x9},
    {"DEVICE", 0x11},
    {"DEVICES", 0x13},
    {"CHANNEL", 0x21},
    {"CHANNELS", 0x23},
    {"DP", 0x41},
    {"DPS", 0x43},
    {"TIMERDP", 0x141},
    {"CALENDARDP", 0x40141},
    {"MAPDP", 0x10041},
    {"VARDP", 0x20041},
    {"KNXDP", 0x30041},
    {"USER", 0x81},
    {"USERS", 0x83},
    {"GROUP", 0x2001},
    {"GROUPS", 0x2003},
    {"PROGRAM", 0x50041},
    {"RULE", 0x60001},
    {"CONDITION", 0x70001},
    {"SINGLECOND", 0x80001},
    {"DESTINATION", 0x90001},
    {"SINGLEDESTINATION", 0xA0001},
    {"GATEWAYCONFIG", 0x100001},
    {"RUNTIMECONFIG", 0x200001},
    {"WEBCONFIG", 0x300001},
    {"VALUEEVENTING", 0x400001},
    {"TOVDP", 0x500041},
    {"TOVCHANNELVIEW", 0x600001},
    {"TOVCHANNELVIEWS", 0x600003},
    {"TOVDPVIEW", 0x700001},
    {"TOVDPVIEWS", 0x700003},
    {"TOVTYPEDELEMENT", 0x800003},
    {"APPLICATION", 0x201},
    {"APPLICATIONS", 0x203},
    {"COMPONENT", 0x401},
    {"COMPONENTS", 0x403},
    {"CHANNELREF", 0x1001},
    {"CHANNELREFS", 0x1003},
    {"CHANNELCONNECTOR", 0x900001},
    {"CHANNELCONNECTORS", 0x900003},
    {"CHANNELMAPPING", 0xA00001},
    {"CHANNELMAPPINGS", 0xA00003},
    {"PROJECTPART", 0xB00001},
    {"PROJECTPARTS", 0xB00003},
}};

inline constexpr std::string_view UnknownTypeName = "<unknown>";

constexpr std::string_view NameOfType(DWORD code) {
    for (const TypeName& row : TypeNames)
        if (row.code == code) return row.name;
    return UnknownTypeName;
}

constexpr DWORD TypeOfName(std::string_view name) {
    for (const TypeName& row : TypeNames)
        if (row.name == name) return row.code;
    return 0;
}

namespace Detail {

constexpr bool CodesAreUnique() {
    for (std::size_t i = 0; i < TypeTable.size(); ++i)
        for (std::size_t j = i + 1; j < TypeTable.size(); ++j)
            if (TypeTable[i].code == TypeTable[j].code) return false;
    return true;
}

constexpr bool CodesContainTheirBases() {
    for (const TypeRecord& record : TypeTable) {
        if (record.base == 0) continue;
        if (!IsTypeCode(record.base) || (record.code & record.base) != record.base) return false;
    }
    return true;
}

// Bits 0x1 everywhere; bits 14-15 and 24-31 nowhere; 0 is no code.
constexpr bool CodesHaveTheirLayout() {
    for (const TypeRecord& record : TypeTable)
        if ((record.code & 0x1) == 0 || (record.code & 0xFF00C000) != 0) return false;
    return !IsTypeCode(0);
}

// A collection derives from QelEnum and has its element's code with bit 0x2.
constexpr bool CollectionsMatchTheirElements() {
    for (const TypeRecord& record : TypeTable) {
        if ((record.code & CollectionBit) == 0 || record.code == 0x3) continue;
        if (record.base != 0x3) return false;
        if (record.code == TypedElementCode) continue;
        if (!IsTypeCode(record.code & ~CollectionBit)) return false;
    }
    return true;
}

constexpr bool NamesMatchTheTable() {
    for (const TypeName& row : TypeNames)
        if (!IsTypeCode(row.code) || TypeOfName(row.name) != row.code) return false;
    for (const TypeRecord& record : TypeTable)
        if ((NameOfType(record.code) == UnknownTypeName) != (record.code == 0x803)) return false;
    return true;
}

}  // namespace Detail

static_assert(TypeTable.size() == 49);
static_assert(Detail::CodesAreUnique());
static_assert(Detail::CodesContainTheirBases());
static_assert(Detail::CodesHaveTheirLayout());
static_assert(Detail::CollectionsMatchTheirElements());
static_assert(Detail::NamesMatchTheTable());

}  // namespace DOM
