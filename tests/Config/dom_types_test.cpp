/*
 * Checks the type codes of the model classes and the names that belong to them. Each row of
 * DOM::TypeTable is turned into an object of its class, whose answers to IsTypeOf are compared
 * with the chain of base classes the table gives. Hand-picked cases then fix some chains
 * independently of the table, and the last tests convert between names and codes in both
 * directions.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

#include "ObjectTestUtil.h"

using ObjectTest::ClassOf;

namespace {

// Single bits that occur inside type codes. A bit test would accept them, for example 0x10 for
// 0x13, so every class has to refuse them.
constexpr std::array<DWORD, 12> kFamilyBits{0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000};

// The row number is a template parameter because ClassOf needs the code as a constant at compile
// time.
template <std::size_t I>
void CheckRow(QelDomContainer& container) {
    constexpr DWORD code = DOM::TypeTable[I].code;
    const ClassOf<code> object(QelObjectHandler::Unregistered, container);
    const QelObject& base = object;
    SCOPED_TRACE(std::string(DOM::TypeTable[I].className));
    EXPECT_EQ(base.GetType(), code);
    // Each class is asked about every code in the table, so one answer too many fails as surely as
    // one missing.
    for (const DOM::TypeRecord& other : DOM::TypeTable)
        EXPECT_EQ(base.IsTypeOf(other.code), DOM::ChainContains(code, other.code)) << std::hex << other.code;
    EXPECT_FALSE(base.IsTypeOf(0));
    for (const DWORD bit : kFamilyBits) EXPECT_FALSE(base.IsTypeOf(bit)) << std::hex << bit;
    // A collection is not one of its elements.
    if ((code & 0x2) != 0 && code != 0x3) {
        // For 0x13 this asks about 0x11, which has to be refused. The plain collection 0x3 is left
        // out above because it would give 0x1, the code of the base class, which it rightly
        // accepts.
        EXPECT_FALSE(base.IsTypeOf(code & ~DWORD{0x2}));
    }
}

template <std::size_t... I>
void CheckAllRows(QelDomContainer& container, std::index_sequence<I...>) {
    (CheckRow<I>(container), ...);
}

}  // namespace

TEST(DomTypes, EveryClassAnswersExactlyItsChain) {
    QelDomContainer container;
    CheckAllRows(container, std::make_index_sequence<DOM::TypeTable.size()>());
}

TEST(DomTypes, ChainsAreEqualityTestsNotBitTests) {
    QelDomContainer container;
    struct Case {
        DWORD code;
        std::vector<DWORD> yes;
        std::vector<DWORD> no;
    };
    // The code 0x40141 contains all bits of 0x40041, yet that code is not in its chain and has to
    // be refused.
    const ClassOf<0x40141> calendar(QelObjectHandler::Unregistered, container);
    const ClassOf<0x141> timer(QelObjectHandler::Unregistered, container);
    const ClassOf<0x41> dp(QelObjectHandler::Unregistered, container);
    const ClassOf<0x50041> program(QelObjectHandler::Unregistered, container);
    const ClassOf<0x13> devices(QelObjectHandler::Unregistered, container);
    const ClassOf<0x23> channels(QelObjectHandler::Unregistered, container);
    const ClassOf<0x800003> typedElement(QelObjectHandler::Unregistered, container);
    const QelObject plain(QelObjectHandler::Unregistered, container);
    const std::vector<std::pair<const QelObject*, Case>> cases{
        {&calendar, {0x40141, {0x40141, 0x141, 0x41, 0x1}, {0x40041, 0x40, 0x100, 0x140, 0x3}}},
        {&timer, {0x141, {0x141, 0x41, 0x1}, {0x40141, 0x101}}},
        {&dp, {0x41, {0x41, 0x1}, {0x141, 0x40}}},
        {&program, {0x50041, {0x50041, 0x41, 0x1}, {0x141, 0x10041, 0x40001}}},
        {&devices, {0x13, {0x13, 0x3, 0x1}, {0x11, 0x2}}},
        {&channels, {0x23, {0x23, 0x3, 0x1}, {0x21}}},
        {&typedElement, {0x800003, {0x800003, 0x3, 0x1}, {0x800001}}},
        {&plain, {0x1, {0x1}, {0x3, 0x0, 0xFFFFFFFF}}},
    };
    for (const auto& [object, c] : cases) {
        EXPECT_EQ(object->GetType(), c.code);
        for (const DWORD t : c.yes) EXPECT_TRUE(object->IsTypeOf(t)) << std::hex << c.code << " " << t;
        for (const DWORD t : c.no) EXPECT_FALSE(object->IsTypeOf(t)) << std::hex << c.code << " " << t;
    }
}

TEST(DomTypes, NamesRoundTrip) {
    for (const DOM::TypeName& row : DOM::TypeNames) {
        EXPECT_EQ(QelObject::GetTypeFromName(row.name), row.code) << row.name;
        EXPECT_EQ(QelObject::GetNameFromType(row.code), row.name);
    }
    EXPECT_EQ(QelObject::GetTypeFromName("PROGRAM"), 0x50041u);
    EXPECT_EQ(QelObject::GetNameFromType(0xB00003), "PROJECTPARTS");
    EXPECT_EQ(QelObject::GetNameFromType(0x40141), "CALENDARDP");
}

TEST(DomTypes, UnknownNamesAndCodes) {
    // Names have to match exactly, including case and spaces. The text for an unknown code is no
    // name itself, and 0 is the answer for a failed lookup.
    for (const char* name : {"program", "PROGRAM ", " PROGRAM", "", "<unknown>", "OBJECTREFS"})
        EXPECT_EQ(QelObject::GetTypeFromName(name), 0u) << '"' << name << '"';
    for (const DWORD code : {0x0u, 0x803u, 0x40u, 0x800001u, 0xFFFFFFFFu})
        EXPECT_EQ(QelObject::GetNameFromType(code), "<unknown>") << std::hex << code;
}
