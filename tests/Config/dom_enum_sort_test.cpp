/*
 * Checks how a QelEnum orders its entries by dotted sort indices such as "1.10", compared as
 * integers component by component with empty indices last. The fixture creates objects by name and
 * reads the order back as names. Tests fill the collection through AddSorted, or through Add
 * followed by UpdateSortIndices with a map from id to index, and then compare positions and order,
 * also after sorts that throw. The last tests deal with proposing a following index and with
 * folding text for sorting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ObjectTestUtil.h"
#include "support/TestSupport.h"

using ObjectTest::Probe;

namespace {

using Channel = Probe<0x21>;
using Names = std::vector<std::string>;

struct SortFixture : testing::Test {
    QelDomContainer container;
    QelEnum collection{QelObjectHandler::Unmanaged, container, "Views", 40};
    std::map<std::string, std::shared_ptr<QelObject>> objects;

    // An object named `name`, created on first use.
    const QelObject* Object(const std::string& name) {
        // operator[] inserts a null pointer for a new name, which marks the object as still to be
        // created. Later calls return the same object, so a test can use the name again to re-add
        // a member or ask for its id. 0xFFFFFFFF leaves the choice of id to the container.
        auto& object = objects[name];
        if (!object) object = container.CreateObject_ptr<Channel>(QelObjectHandler::Managed, name, 0xFFFFFFFF);
        return object.get();
    }

    // Filter 0 lets entries without a type code through as well. Each entry has to resolve to a
    // registered object, because its name is read straight from the returned pointer.
    std::vector<std::string> Order() const {
        std::vector<std::string> names;
        for (DWORD position = 0; position < collection.GetSize(); ++position)
            names.push_back(collection.GetObjectAt_ptr(position, 0)->GetName());
        return names;
    }

    // Members named after their indices, in the given order: the sort fails.
    void SetIndicesUnsorted(const std::vector<std::string>& indices) {
        std::map<DWORD, std::string> map;
        for (const std::string& index : indices) {
            collection.Add(Object(index), 0);
            map[Object(index)->GetID()] = index;
        }
        // Swallowed because the callers test the state after the failure. The entries keep their
        // new indices, so a later SortBySortIndices meets the same text and throws again.
        try {
            collection.UpdateSortIndices(map);
        } catch (const std::exception&) {
        }
    }
};

}  // namespace

// As text "1.10" would come before "1.2"; as numbers 10 follows 2. The second half adds the same
// members unsorted, sorts them with one UpdateSortIndices call and must reach the same order.
TEST_F(SortFixture, DottedIndicesSortNumericallyPerComponentEmptyLast) {
    const Names indices{"1.10", "1.2", "", "2", "1.2.1"};
    for (const std::string& index : indices) collection.AddSorted(Object("m" + index), index);
    EXPECT_EQ(Order(), (Names{"m1.2", "m1.2.1", "m1.10", "m2", "m"}));

    QelEnum other(QelObjectHandler::Unregistered, container, "other", 0);
    std::map<DWORD, std::string> map;
    for (const std::string& index : indices) {
        other.Add(Object("m" + index), 0);
        map[Object("m" + index)->GetID()] = index;
    }
    other.UpdateSortIndices(map);
    EXPECT_EQ(other.GetObjectIds(), collection.GetObjectIds());
    EXPECT_EQ(other.GetSortIndexByID(Object("m1.10")->GetID()), "1.10");
}

TEST(SortIndexOrder, ComparesComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool aLess;
        bool bLess;
    };
    // Empty components are skipped, so "1..2" equals "1.2". The others are read as std::stoi does:
    // blanks, a plus sign and zeros may lead, and "12abc" is 12. "1.x" against "2" is settled by 1
    // and 2, and two "x" tie without being read. The last row holds the limits of int, where
    // comparing by subtraction would overflow.
    const Case cases[] = {
        {"1.2", "1.10", true, false},   {"1.2", "1.2.1", true, false}, {"2", "1.10", false, true},
        {"01.2", "1.2", false, false},  {"1.2", "1.2.", false, false}, {"1..2", "1.2", false, false},
        {".1", "1", false, false},      {"", "", false, false},        {"", "1", false, true},
        {"-1", "1", true, false},       {" 3", "2", false, true},      {"+4", "4", false, false},
        {"12abc", "12", false, false},  {"1.x", "2", true, false},     {"x", "x", false, false},
        {"2147483647", "-2147483648", false, true},
    };
    for (const Case& c : cases) {
        const QelEnum::ENUMENTRY a{0x21, c.a};
        const QelEnum::ENUMENTRY b{0x21, c.b};
        EXPECT_EQ(a < b, c.aLess) << c.a << " < " << c.b;
        EXPECT_EQ(b < a, c.bLess) << c.b << " < " << c.a;
    }
}

// A bad component throws from either side, but only if the ones before it tie: "1.2.x" against
// "1.2.3" gets that far, "1.x" against "2.x" does not. Text without a number gives
// invalid_argument, a value beyond int gives out_of_range.
TEST(SortIndexOrder, ComponentsThatAreNoIntThrowWhenReached) {
    const auto less = [](const char* a, const char* b) {
        return QelEnum::ENUMENTRY{1, a} < QelEnum::ENUMENTRY{1, b};
    };
    EXPECT_THROW(less("x", "1"), std::invalid_argument);
    EXPECT_THROW(less("1", "x"), std::invalid_argument);
    EXPECT_THROW(less("1.2.x", "1.2.3"), std::invalid_argument);
    EXPECT_THROW(less("+-1", "1"), std::invalid_argument);
    EXPECT_THROW(less("1.99999999999", "1.2"), std::out_of_range);
    EXPECT_THROW(less("2147483648", "1"), std::out_of_range);
    EXPECT_NO_THROW(less("1.x", "2.x"));
}

// Against a model that keeps integer-vector keys and sorts them stably.
TEST_F(SortFixture, MatchesAStableSortOfIntegerKeys) {
    struct Member {
        DWORD id;
        std::optional<std::vector<int>> key;  // none: no index
    };
    std::mt19937 random(7);
    // One to three components from 0 to 3, few enough values for equal keys to come up often among
    // the 60 objects.
    const auto randomKey = [&] {
        std::vector<int> key(1 + random() % 3);
        for (int& component : key) component = static_cast<int>(random() % 4);
        return key;
    };
    // The same numbers in several spellings: padding, doubled and trailing dots.
    const auto spell = [&](const std::vector<int>& key) {
        // For {1, 2} this may give "1.2", "01..2" or "1.02."; the spelling must not affect the
        // order.
        std::string text;
        for (std::size_t i = 0; i < key.size(); ++i) {
            if (i > 0) text += random() % 5 == 0 ? ".." : ".";
            if (random() % 4 == 0) text += '0';
            text += std::to_string(key[i]);
        }
        if (random() % 6 == 0) text += '.';
        return text;
    };
    // A member with a key comes before one without, and two without a key tie. Vectors compare
    // lexicographically, so {1, 2} precedes {1, 2, 1}.
    const auto modelLess = [](const Member& a, const Member& b) { return a.key && (!b.key || *a.key < *b.key); };
    std::vector<Member> model;
    for (int step = 0; step < 600; ++step) {
        const QelObject* object = Object("o" + std::to_string(random() % 60));
        auto member = std::find_if(model.begin(), model.end(), [&](const Member& m) { return m.id == object->GetID(); });
        switch (random() % 6) {
            case 0: {
                model.clear();
                // Members left out of the map, about a quarter, lose any index they had. The model
                // is rebuilt from the collection's current order, since that order decides among
                // equal keys.
                std::map<DWORD, std::string> map;
                for (DWORD id : collection.GetObjectIds()) {
                    std::optional<std::vector<int>> key;
                    if (random() % 4 != 0) map[id] = spell(*(key = randomKey()));
                    model.push_back({id, key});
                }
                std::stable_sort(model.begin(), model.end(), modelLess);
                collection.UpdateSortIndices(map);
                break;
            }
            case 1:
                if (member != model.end()) {
                    collection.Remove(object->GetID());
                    model.erase(member);
                }
                break;
            case 2:
                if (member == model.end()) {
                    EXPECT_EQ(collection.AddSorted(object, ""), model.size());
                    model.push_back({object->GetID(), std::nullopt});
                    break;
                }
                // Already a member: the branch below adds it again, which must change neither its
                // index nor its position.
                [[fallthrough]];
            default: {
                const std::vector<int> key = randomKey();
                // A new member is appended before the stable sort and so lands after equal keys.
                // For an existing one the key just drawn goes only to AddSorted, which must ignore
                // it.
                if (member == model.end()) model.push_back({object->GetID(), key});
                std::stable_sort(model.begin(), model.end(), modelLess);
                const DWORD position = collection.AddSorted(object, spell(key));
                const auto expected = std::find_if(model.begin(), model.end(),
                                                   [&](const Member& m) { return m.id == object->GetID(); });
                ASSERT_EQ(position, DWORD(expected - model.begin())) << "step " << step;
            }
        }
        std::vector<DWORD> ids;
        for (const Member& m : model) ids.push_back(m.id);
        ASSERT_EQ(collection.GetObjectIds(), ids) << "step " << step;
    }
}

TEST_F(SortFixture, AddSortedPositions) {
    struct Step {
        const char* name;
        const char* index;
        DWORD position;
    };
    // "02.0" reads as {2, 0}, which is longer than the {2} of A and F, so G goes after both and
    // before D.
    const Step steps[] = {
        {"A", "2", 0},
        {"B", "", 1},   // appended, no sort: the size before the call
        {"C", "1", 0},  // C A B
        {"D", "3", 2},  // C A D B
        {"A", "9", 1},  // a member keeps its index
        {"E", "", 4},   // C A D B E
        {"F", "2", 2},  // equal to A, after it: C A F D B E
        {"G", "02.0", 3},
    };
    for (const Step& step : steps)
        EXPECT_EQ(collection.AddSorted(Object(step.name), step.index), step.position) << step.name << step.index;
    EXPECT_EQ(Order(), (Names{"C", "A", "F", "G", "D", "B", "E"}));
    EXPECT_EQ(collection.GetSortIndexByID(Object("A")->GetID()), "2");
    EXPECT_EQ(collection.GetSortIndexByID(Object("B")->GetID()), "");
    // An empty result does not tell a member without an index from an object that is no member.
    EXPECT_EQ(collection.GetSortIndexByID(Object("unlisted")->GetID()), "");
    EXPECT_EQ(collection.GetSortIndexByID(0xFFFFFFFF), "");

    EXPECT_EQ(collection.AddSorted(nullptr, "1"), QelEnum::NoPosition);
    Channel unregistered(QelObjectHandler::Unregistered, container, "free", 0xFFFFFFFF);
    EXPECT_EQ(collection.AddSorted(&unregistered, "1"), QelEnum::NoPosition);
    EXPECT_EQ(collection.GetSize(), 7u);
}

TEST_F(SortFixture, FailedSortsLeaveTheOrderUnchanged) {
    SetIndicesUnsorted({"x", "1"});
    EXPECT_EQ(Order(), (Names{"x", "1"}));
    EXPECT_THROW(collection.SortBySortIndices(), std::invalid_argument);
    EXPECT_EQ(Order(), (Names{"x", "1"}));

    // A component that is no number reaches the caller; the entry stays appended.
    EXPECT_THROW(collection.AddSorted(Object("0"), "0"), std::invalid_argument);
    EXPECT_EQ(Order(), (Names{"x", "1", "0"}));
    EXPECT_EQ(collection.GetSortIndexByID(Object("0")->GetID()), "0");
}

// AddSorted treats the two failures differently: invalid_argument reaches the caller, while
// out_of_range is logged and the entry stays at the end, with that position returned.
TEST_F(SortFixture, AddSortedLogsAndIgnoresAnIndexBeyondInt) {
    collection.AddSorted(Object("2.1"), "2.1");
    collection.AddSorted(Object("3"), "3");
    TestSupport::LogCapture log;
    // Decided before the big component is reached.
    EXPECT_EQ(collection.AddSorted(Object("first"), "1.99999999999"), 0u);
    // The index ties with "2.1" on 2, so its second component is read and does not fit an int. The
    // entry therefore stays behind "3", although 2 is less than 3.
    EXPECT_EQ(collection.AddSorted(Object("big"), "2.99999999999"), 3u);
    EXPECT_EQ(collection.AddSorted(Object("big2"), "2.99999999999"), 4u);
    EXPECT_EQ(Order(), (Names{"first", "2.1", "3", "big", "big2"}));
    EXPECT_FALSE(log.Contains("position = 0"));
    EXPECT_TRUE(log.Contains("Failed get element at position = 3 exception = stoi")) << log.Text();
    EXPECT_TRUE(log.Contains("Failed get element at position = 4 exception = stoi")) << log.Text();
    EXPECT_THROW(collection.SortBySortIndices(), std::out_of_range);
}

// Removals before an entry that a failed sort left out of place must not
// make the collection pass for sorted.
TEST_F(SortFixture, AnEntryLeftOutOfPlaceStaysKnownAfterRemovals) {
    for (const char* index : {"1", "2.5", "3"}) collection.AddSorted(Object(index), index);
    EXPECT_EQ(collection.AddSorted(Object("big"), "2.99999999999"), 3u);
    EXPECT_EQ(collection.AddSorted(Object("last"), ""), 4u);
    collection.Remove(Object("1")->GetID());
    // "last" is already a member, so "1" is ignored and it keeps its empty index. The removal has
    // moved it from 4 to 3, and "2.5" is still there to make a sort fail on "big".
    EXPECT_EQ(collection.AddSorted(Object("last"), "1"), 3u);
    EXPECT_EQ(Order(), (Names{"2.5", "3", "big", "last"}));
    EXPECT_THROW(collection.SortBySortIndices(), std::out_of_range);

    collection.Remove(Object("2.5")->GetID());
    // With "2.5" gone no other index starts with 2, so "big" and "3" are settled by their first
    // components. Adding "big" again now sorts and moves it from 1 to 0, which needs the
    // collection to remember that it was out of order.
    EXPECT_EQ(collection.AddSorted(Object("big"), "1"), 0u);
    EXPECT_EQ(Order(), (Names{"big", "3", "last"}));
    EXPECT_NO_THROW(collection.SortBySortIndices());
}

TEST_F(SortFixture, InvalidComponentsAfterTheDecidingOneDoNotMatter) {
    std::map<DWORD, std::string> map;
    for (const char* index : {"2", "1.x"}) {
        collection.Add(Object(index), 0);
        map[Object(index)->GetID()] = index;
    }
    EXPECT_NO_THROW(collection.UpdateSortIndices(map));
    EXPECT_EQ(Order(), (Names{"1.x", "2"}));

    collection.Free();
    std::map<DWORD, std::string> same;
    for (const char* name : {"p", "q"}) {
        collection.Add(Object(name), 0);
        // Identical texts tie without being read as numbers, so "x" does no harm and p stays
        // before q.
        same[Object(name)->GetID()] = "x";
    }
    EXPECT_NO_THROW(collection.UpdateSortIndices(same));
    EXPECT_EQ(Order(), (Names{"p", "q"}));
}

// A failed sort leaves the order as it was; re-adding one misplaced member
// sorts again and puts it where a stable sort would.
TEST_F(SortFixture, ResortAfterAFailedSortMatchesAStableSort) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> members;  // name, index
        std::string resorted;
        Names order;
    };
    // In the third row A and C share index 2 and A was first, so the result is B, A, C. In the
    // fourth A stands after C and lands between C and D.
    const Case cases[] = {
        {{{"A", "3"}, {"B", "1"}, {"C", "2"}}, "A", {"B", "C", "A"}},
        {{{"C", "2"}, {"A", "3"}, {"B", "1"}}, "B", {"B", "C", "A"}},
        {{{"A", "2"}, {"B", "1"}, {"C", "2"}}, "A", {"B", "A", "C"}},
        {{{"B", "1"}, {"C", "2"}, {"D", "3"}, {"A", "2"}}, "A", {"B", "C", "A", "D"}},
        {{{"C", "2"}, {"B", "1"}, {"A", "2"}}, "A", {"B", "C", "A"}},
    };
    for (const Case& c : cases) {
        collection.Free();
        std::map<DWORD, std::string> map;
        for (const auto& [name, index] : c.members) {
            collection.Add(Object(name), 0);
            map[Object(name)->GetID()] = index;
        }
        // Its index is no number and makes the sort throw. Removing it afterwards leaves valid
        // indices in an unsorted order.
        collection.Add(Object("x"), 0);
        map[Object("x")->GetID()] = "x";
        EXPECT_THROW(collection.UpdateSortIndices(map), std::invalid_argument);
        collection.Remove(Object("x")->GetID());

        // The member keeps its index, so the text given here must not be read; compared with a
        // number it would throw.
        const DWORD position = collection.AddSorted(Object(c.resorted), "ignored");
        EXPECT_EQ(Order(), c.order) << c.resorted;
        EXPECT_EQ(position, collection.GetPositionByID(Object(c.resorted)->GetID()));
    }
}

TEST_F(SortFixture, UpdateSortIndicesWithAnEmptyMapClearsAndKeepsTheOrder) {
    for (const char* index : {"3", "1", "2"}) collection.AddSorted(Object(index), index);
    collection.Add(Object("untyped")->GetID(), 0);
    ASSERT_EQ(Order(), (Names{"1", "2", "3", "untyped"}));
    collection.UpdateSortIndices({});
    EXPECT_EQ(Order(), (Names{"1", "2", "3", "untyped"}));
    for (const char* name : {"1", "2", "3"}) EXPECT_EQ(collection.GetSortIndexByID(Object(name)->GetID()), "");
    EXPECT_EQ(collection.GetNextSortIndex(), "");

    // Entries without a type code keep their index.
    collection.UpdateSortIndices({{Object("untyped")->GetID(), "1"}, {Object("3")->GetID(), "4"}});
    EXPECT_EQ(Order(), (Names{"3", "1", "2", "untyped"}));
    EXPECT_EQ(collection.GetSortIndexByID(Object("untyped")->GetID()), "");
}

TEST_F(SortFixture, NextSortIndexFollowsTheLastEntry) {
    EXPECT_EQ(collection.GetNextSortIndex(), "5");
    struct Case {
        const char* last;
        const char* next;
    };
    // Only the first component counts and is raised by one: "7.3" gives 8 and "009" gives 10. Text
    // that does not start with a digit, such as "-2" or " 4", gives an empty result.
    const Case cases[] = {{"7.3", "8"}, {"12.3", "13"}, {"0", "1"},   {"009", "10"}, {"-2", ""},
                          {"x", ""},    {" 4", ""},     {"2147483646", "2147483647"}};
    for (const Case& c : cases) {
        collection.Free();
        collection.AddSorted(Object("m"), c.last);
        EXPECT_EQ(collection.GetNextSortIndex(), c.next) << c.last;
    }
    // 2147483647 fits an int but its successor does not; 99999999999 does not fit at all.
    for (const char* last : {"2147483647", "99999999999.1"}) {
        collection.Free();
        collection.AddSorted(Object("m"), last);
        EXPECT_THROW(collection.GetNextSortIndex(), std::out_of_range) << last;
    }
    collection.Free();
    collection.AddSorted(Object("m"), "3");
    // n is the last entry and has no index, so the 3 before it does not count.
    collection.AddSorted(Object("n"), "");
    EXPECT_EQ(collection.GetNextSortIndex(), "");
}

TEST(SortIndexText, ReplaceSpecialCharsForSort) {
    struct Case {
        std::string text;
        std::string folded;
    };
    // Two literals are split because a hex escape takes in all hex digits that follow: "BC" or "e"
    // would otherwise join the byte before it.
    const Case cases[] = {
        {"", ""},
        {"Living Room 2", "living room 2"},
        {"\xEF\xBF\xBD" "BC", "abc"},
        {"Gr\xC3\xB6\xC3\x9F" "e M\xC3\xBChle", "grose muhle"},
        {"\xC4\xD6", "\xC4\xD6"},  // bytes from 0x80 up keep their case
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_TRUE(QelEnum::ReplaceSpecialCharsForSort(text));
        EXPECT_EQ(text, c.folded);
    }
}
