/*
 * Checks how a QelEnum lists its entries as tab-separated names or ids and how it counts them.
 * Make registers objects in a container, the tests add these or bare ids to one collection, and
 * tables of start, count and conditions give the expected text and return value. The listing calls
 * append to the string they are given, so the table loops reset that string before each call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ObjectTestUtil.h"

using ObjectTest::Probe;

namespace {

using Channel = Probe<0x21>;

// Passed as start, this asks for the count alone: the text stays as it is and the count argument
// has no effect.
constexpr DWORD kCountOnly = 0xFFFFFFFF;

// The first item is recognised by its address and not its value, so an item that merely equals it
// still gets its tab.
std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (&item == &items.front() ? "" : "\t") + item;
    return text;
}

// Tabs plus one, so "2000\t2002" gives 2. A lone empty item looks the same as no items.
DWORD ItemCount(std::string_view text) {
    return text.empty() ? 0 : 1 + static_cast<DWORD>(std::count(text.begin(), text.end(), '\t'));
}

struct EnumListFixture : testing::Test {
    QelDomContainer container;
    QelEnum collection{QelObjectHandler::Unmanaged, container, "Root channels", 4};

    // A failed creation is recorded and returned as null before any setter runs. In uiFlags 1
    // means visible and 2 hidden. The container keeps the object registered even if the caller
    // drops the result.
    std::shared_ptr<QelObject> Make(DWORD id, std::string name, bool enabled = true, DWORD uiFlags = 1) {
        auto object = container.CreateObject_ptr<Channel>(QelObjectHandler::Managed, name, id);
        EXPECT_TRUE(object);
        if (!object) return object;
        object->SetName(std::move(name));  // construction replaces an empty name
        object->SetEnabled(enabled);
        object->SetUIFlags(uiFlags);
        return object;
    }

    // Enum with default objects listed (not hidden), no conditions.
    DWORD EnumAll(std::string& text, DWORD start, DWORD count, bool names) const {
        return collection.Enum(text, start, count, false, false, names, false, true);
    }
};

}  // namespace

// Four registered members: paging, the count + 1 of EnumNames/EnumIDs against
// the count of Enum, and appending to empty and pre-filled text.
TEST_F(EnumListFixture, PagingOverRegisteredMembers) {
    // 3000000000 lies above the signed 32-bit range; formatted as signed it would read
    // -1294967296.
    const std::vector<DWORD> ids{2000, 3000000000u, 2002, 2003};
    const std::vector<std::string> names{"alpha", "beta", "gamma", "delta"};
    for (std::size_t i = 0; i < ids.size(); ++i) collection.Add(Make(ids[i], names[i]).get(), 0);

    struct Case {
        DWORD start, count;
        std::size_t plusOneEnd;  // end position for EnumNames/EnumIDs
        std::size_t enumEnd;     // end position for Enum
    };
    // Count 0 means up to the end. Start 0 with count 1 lists alpha and beta through EnumNames
    // (end 2) but only alpha through Enum (end 1). A count that is too large is cut, and a start
    // at or past the size lists nothing.
    const Case cases[] = {
        {0, 0, 4, 4}, {0, 1, 2, 1}, {0, 2, 3, 2}, {0, 3, 4, 3}, {1, 1, 3, 2}, {1, 0, 4, 4},
        {2, 5, 4, 4}, {3, 0, 4, 4}, {3, 1, 4, 4}, {4, 0, 4, 4}, {4, 2, 4, 4}, {100, 0, 100, 100},
    };
    const auto expected = [&](DWORD start, std::size_t end, bool byName) {
        std::vector<std::string> items;
        for (std::size_t pos = start; pos < end && pos < ids.size(); ++pos)
            items.push_back(byName ? names[pos] : std::to_string(ids[pos]));
        return items;
    };
    for (const Case& c : cases) {
        // The second prefix must survive and be parted from the first new item by one tab, while
        // an empty string must not gain a leading tab.
        for (const std::string prefix : {"", "head"}) {
            SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count << " prefix '" << prefix
                                            << "'");
            const auto withPrefix = [&](const std::vector<std::string>& items) {
                std::vector<std::string> all;
                if (!prefix.empty()) all.push_back(prefix);
                all.insert(all.end(), items.begin(), items.end());
                return Join(all);
            };
            const auto plusOneNames = expected(c.start, c.plusOneEnd, true);
            const auto plusOneIds = expected(c.start, c.plusOneEnd, false);
            const auto enumNames = expected(c.start, c.enumEnd, true);
            const auto enumIds = expected(c.start, c.enumEnd, false);

            std::string text = prefix;
            EXPECT_EQ(collection.EnumNames(text, c.start, c.count), plusOneNames.size());
            EXPECT_EQ(text, withPrefix(plusOneNames));
            text = prefix;
            EXPECT_EQ(collection.EnumIDs(text, c.start, c.count), plusOneIds.size());
            EXPECT_EQ(text, withPrefix(plusOneIds));
            text = prefix;
            EXPECT_EQ(EnumAll(text, c.start, c.count, true), enumNames.size());
            EXPECT_EQ(text, withPrefix(enumNames));
            text = prefix;
            EXPECT_EQ(EnumAll(text, c.start, c.count, false), enumIds.size());
            EXPECT_EQ(text, withPrefix(enumIds));
        }
    }
}

// Unregistered ids, an entry without type code and an entry whose stored type
// the object does not have.
TEST_F(EnumListFixture, EntriesThatDoNotResolve) {
    collection.Add(9999, 0x21);  // 0: not registered
    collection.Add(Make(2000, "a").get(), 0);
    Make(2001, "b");
    collection.Add(2001, 0);  // 2: no type code
    auto mistyped = Make(2002, "c");
    // The object is a 0x21 Channel, so the 0x41 filter returns nothing, yet the entry is stored at
    // position 3.
    EXPECT_FALSE(collection.Add(2002, 0x41));  // 3: stored as a datapoint
    collection.Add(4000000000u, 0x21);         // 4: not registered
    collection.Add(Make(2003, "d").get(), 0);
    ASSERT_EQ(collection.GetSize(), 6u);

    struct Case {
        DWORD start, count;
        const char* prefix;
        DWORD listed;
        const char* names;
        const char* ids;
    };
    // An entry that does not resolve is listed by id and has an empty name. A tab is written only
    // when the text is not empty: 9999 leaves it empty, 2000 gives "a", then 2002, 4000000000 and
    // 2003 add a tab each, making "a\t\t\td". After "x" the first empty name does add its tab.
    const Case cases[] = {
        {0, 0, "", 5, "a\t\t\td", "9999\t2000\t2002\t4000000000\t2003"},
        {0, 0, "x", 5, "x\t\ta\t\t\td", "x\t9999\t2000\t2002\t4000000000\t2003"},
        {0, 1, "", 2, "a", "9999\t2000"},
        {1, 1, "", 2, "a\t", "2000\t2002"},  // the type-less entry neither lists nor counts
        {2, 0, "", 3, "d", "2002\t4000000000\t2003"},
        {3, 1, "", 2, "", "2002\t4000000000"},
        {3, 1, "x", 2, "x\t\t", "x\t2002\t4000000000"},
        {4, 0, "", 2, "d", "4000000000\t2003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count << " prefix '" << c.prefix
                                        << "'");
        std::string text = c.prefix;
        EXPECT_EQ(collection.EnumNames(text, c.start, c.count), c.listed);
        EXPECT_EQ(text, c.names);
        text = c.prefix;
        EXPECT_EQ(collection.EnumIDs(text, c.start, c.count), c.listed);
        EXPECT_EQ(text, c.ids);
    }

    // Enum resolves by the stored type: the type-less entry takes any object,
    // the mistyped one none.
    std::string text;
    EXPECT_EQ(EnumAll(text, 0, 0, true), 3u);
    EXPECT_EQ(text, "a\tb\td");
    text.clear();
    // Entry 9999 at position 0 is passed over without using up the count, so 2 reaches position 2.
    EXPECT_EQ(EnumAll(text, 0, 2, false), 2u);
    EXPECT_EQ(text, "2000\t2001");

    // CountIDs skips the type-less entry; with conditions it looks up by id
    // alone, so the mistyped member counts and unregistered ones do not.
    EXPECT_EQ(collection.CountIDs(false, false), 5u);
    EXPECT_EQ(collection.CountIDs(true, false), 3u);
    EXPECT_EQ(collection.CountIDs(false, true), 3u);
    mistyped->SetEnabled(false);
    EXPECT_EQ(collection.CountIDs(false, true), 2u);
    EXPECT_EQ(collection.CountIDs(true, false), 3u);

    // Start 0xFFFFFFFF gives the count and leaves the text.
    text = "keep";
    EXPECT_EQ(collection.EnumNames(text, kCountOnly, 1), 5u);
    EXPECT_EQ(collection.EnumIDs(text, kCountOnly, 1), 5u);
    // In this mode Enum counts as CountIDs does, so it reports 5 although its listing above holds
    // 3 items. With the enabled condition it is 2, because 2002 has been disabled.
    EXPECT_EQ(collection.Enum(text, kCountOnly, 1, false, false, true, true, false), 5u);
    EXPECT_EQ(collection.Enum(text, kCountOnly, 1, true, false, true, true, false), 3u);
    EXPECT_EQ(collection.Enum(text, kCountOnly, 1, false, true, true, true, false), 2u);
    EXPECT_EQ(text, "keep");
}

// Seven entries that differ in name, enabled state and flags run through the four conditions of
// Enum, alone and combined. The last one, 9999, is not registered and can show up only in the
// total without conditions.
TEST_F(EnumListFixture, EnumConditions) {
    Make(2000, "a");
    Make(2001, "");
    Make(2002, "c", false);
    Make(2003, "d", true, 0);  // neither visible nor hidden
    Make(2004, "e", true, 3);  // visible and hidden
    Make(2005, "f", true, 2);  // hidden
    for (DWORD id = 2000; id <= 2005; ++id) collection.Add(id, 0x21);
    collection.Add(9999, 0x21);

    struct Case {
        bool named, enabled, visible, notHidden;
        DWORD start, count;
        const char* ids;
        const char* names;
        DWORD total;  // Enum with start 0xFFFFFFFF
    };
    // With notHidden false only hidden objects are listed, 2004 and 2005, and not all of them. The
    // total ignores visible and notHidden: it is 7 without conditions, 5 when named drops 2001 and
    // 9999 or enabled drops 2002 and 9999, and 4 with both.
    const Case cases[] = {
        {false, false, false, true, 0, 0, "2000\t2001\t2002\t2003", "a\t\tc\td", 7},
        {false, false, false, false, 0, 0, "2004\t2005", "e\tf", 7},
        {true, false, false, true, 0, 0, "2000\t2002\t2003", "a\tc\td", 5},
        {false, true, false, true, 0, 0, "2000\t2001\t2003", "a\t\td", 5},
        {false, false, true, true, 0, 0, "2000\t2001\t2002", "a\t\tc", 7},
        {false, false, true, false, 0, 0, "2004", "e", 7},
        {true, true, true, true, 0, 0, "2000", "a", 4},
        {true, true, false, false, 0, 0, "2004\t2005", "e\tf", 4},
        // count is of listed objects, not of positions walked
        {true, false, false, true, 0, 2, "2000\t2002", "a\tc", 5},
        {false, false, false, false, 0, 1, "2004", "e", 7},
        {false, false, false, true, 1, 2, "2001\t2002", "c", 7},  // an empty name leaves nothing
        {false, true, false, true, 2, 0, "2003", "d", 5},
        {false, false, false, false, 5, 0, "2005", "f", 7},
        {false, false, false, true, 6, 0, "", "", 7},  // only an unregistered id left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "named " << c.named << " enabled " << c.enabled << " visible " << c.visible
                                        << " notHidden " << c.notHidden << " start " << c.start << " count "
                                        << c.count);
        // Counted from the ids, because an empty name may leave no trace: 2001 and 2002 read just
        // "c" by name, yet two objects are listed.
        const DWORD listed = ItemCount(c.ids);
        std::string text;
        EXPECT_EQ(collection.Enum(text, c.start, c.count, c.named, c.enabled, false, c.visible, c.notHidden), listed);
        EXPECT_EQ(text, c.ids);
        text.clear();
        EXPECT_EQ(collection.Enum(text, c.start, c.count, c.named, c.enabled, true, c.visible, c.notHidden), listed);
        EXPECT_EQ(text, c.names);
        text = "keep";
        EXPECT_EQ(collection.Enum(text, kCountOnly, c.count, c.named, c.enabled, true, c.visible, c.notHidden),
                  c.total);
        EXPECT_EQ(text, "keep");
        EXPECT_EQ(collection.CountIDs(c.named, c.enabled), c.total);
    }
}
