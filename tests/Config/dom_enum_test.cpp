/*
 * Checks QelEnum as an ordered list of ids, each with a stored type, whose objects belong to the
 * container and not to the collection. An entry may lack a registered object or a type, so the
 * tests keep apart what is read from the entry and what is looked up in the container. One test
 * runs random operations against a plain vector; the others take adding, removing, filtered
 * lookups, nested collections, iteration and the container's search by kind and name one at a
 * time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "ObjectTestUtil.h"
#include "support/TestSupport.h"

using ObjectTest::Probe;

namespace {

using Channel = Probe<0x21>;
using KnxDP = Probe<0x30041>;

struct EnumFixture : testing::Test {
    QelDomContainer container;
    QelEnum collection{QelObjectHandler::Unmanaged, container, "Root channels", 4};

    std::shared_ptr<QelObject> Make(DWORD id, std::string name = "Probe") {
        auto object = container.CreateObject_ptr<Channel>(QelObjectHandler::Managed, std::move(name), id);
        EXPECT_TRUE(object);
        return object;
    }
};

}  // namespace

TEST_F(EnumFixture, RandomOperationsMatchAVectorModel) {
    // type mirrors what the entry stores: 0x21 for an object, 0x23 for a collection, 0 for none.
    struct Model {
        DWORD id;
        DWORD type;
    };
    std::vector<Model> model;
    std::vector<std::shared_ptr<QelObject>> objects;
    for (DWORD id = 2000; id < 2040; ++id) objects.push_back(Make(id));
    std::mt19937 random(11);
    for (int step = 0; step < 3000; ++step) {
        // Ids 2000 to 2039 have objects. 2040 to 2047 can enter only through the id overload of
        // Add, which takes unregistered ids too.
        const DWORD id = 2000 + random() % 48;  // some ids are never registered
        auto inModel = std::find_if(model.begin(), model.end(), [id](const Model& m) { return m.id == id; });
        const DWORD expectedPosition = inModel == model.end() ? 0xFFFFFFFF : DWORD(inModel - model.begin());
        switch (random() % 5) {
            case 0:
                if (id < 2040) {
                    const DWORD position = collection.Add(objects[id - 2000].get(), random() % 2 ? 0x23 : 0);
                    // Adding a member again returns its present position and leaves the entry as
                    // it was.
                    if (inModel != model.end()) {
                        EXPECT_EQ(position, expectedPosition);
                    } else {
                        EXPECT_EQ(position, model.size());
                        // The random type went straight into Add, so the model asks the collection
                        // which one was stored. The final loop then checks that later steps did
                        // not change it.
                        model.push_back({id, collection.IsEnumAt(position) ? 0x23u : 0x21u});
                    }
                }
                break;
            case 1:
                collection.Add(id, 0);
                if (inModel == model.end()) model.push_back({id, 0});
                break;
            case 2:
                EXPECT_EQ(collection.Remove(id), inModel != model.end());
                if (inModel != model.end()) model.erase(inModel);
                break;
            case 3: {
                // Runs up to size plus one: with 3 entries, positions 3 and 4 must be refused.
                const DWORD position = random() % (model.size() + 2);
                EXPECT_EQ(collection.RemoveAt(position), position < model.size());
                if (position < model.size()) model.erase(model.begin() + position);
                break;
            }
            default:
                EXPECT_EQ(collection.GetPositionByID(id), expectedPosition);
                EXPECT_EQ(collection.ExistsObject(id), inModel != model.end());
        }
        ASSERT_EQ(collection.GetSize(), model.size());
    }
    std::vector<DWORD> ids;
    for (DWORD pos = 0; pos < model.size(); ++pos) {
        ids.push_back(model[pos].id);
        EXPECT_EQ(collection.GetObjectIDAt(pos), model[pos].id);
        EXPECT_EQ(collection.GetPositionByID(model[pos].id), pos);
        EXPECT_EQ(collection.IsObjectAt(pos), model[pos].type == 0x21);
        EXPECT_EQ(collection.IsEnumAt(pos), model[pos].type == 0x23);
        // IsObjectAt and IsEnumAt go by the stored type, GetTypeAt by the registered object. An
        // entry stored as 0x23 or 0 therefore still reports 0x21 here, and an id without an object
        // reports 0.
        EXPECT_EQ(collection.GetTypeAt(pos), model[pos].id < 2040 ? 0x21u : 0u);
    }
    EXPECT_EQ(collection.GetObjectIds(), ids);
}

TEST_F(EnumFixture, AddingKeepsTheFirstEntry) {
    auto a = Make(2000);
    EXPECT_EQ(collection.Add(a.get(), 0), 0u);
    EXPECT_EQ(collection.Add(a.get(), 0x23), 0u);
    EXPECT_TRUE(collection.IsObjectAt(0));
    EXPECT_FALSE(collection.IsEnumAt(0));
    EXPECT_EQ(collection.GetSize(), 1u);
    EXPECT_EQ(collection.Add(nullptr, 0), 0xFFFFFFFFu);
    // It has an id, but the container does not hold it, so Add refuses it.
    QelObject unregistered(QelObjectHandler::NotRegistered, container, "free", 3000);
    EXPECT_EQ(collection.Add(&unregistered, 0), 0xFFFFFFFFu);
    // As an id 0xFFFFFFFF means none and is never stored or found; as a position it means not
    // found.
    EXPECT_FALSE(collection.Remove(0xFFFFFFFF));
    EXPECT_FALSE(collection.ExistsObject(0xFFFFFFFF));
    EXPECT_EQ(collection.GetPositionByID(0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_FALSE(collection.Add(0xFFFFFFFF, 0));
    EXPECT_EQ(collection.GetSize(), 1u);
}

TEST_F(EnumFixture, EntriesWithoutTypeAndUnknownIds) {
    auto a = Make(2000);
    // The id overload returns the object, not a position. Type 0 makes the entry neither object
    // nor collection to the two checks below, while lookups still reach the object through the
    // container.
    EXPECT_EQ(collection.Add(2000, 0), a);
    EXPECT_FALSE(collection.IsObjectAt(0));
    EXPECT_FALSE(collection.IsEnumAt(0));
    EXPECT_EQ(collection.GetObjectAt_ptr(0, 0), a);
    EXPECT_EQ(collection.GetTypeAt(0), 0x21u);
    EXPECT_FALSE(collection.Add(2000, 0x41));  // member, but the filter refuses
    // The null result says only that no object was found. The id is stored all the same, which
    // makes the size 2.
    EXPECT_FALSE(collection.Add(9999, 0x21));
    EXPECT_EQ(collection.GetSize(), 2u);
    EXPECT_TRUE(collection.ExistsObject(9999));
    EXPECT_EQ(collection.GetTypeAt(1), 0u);
    EXPECT_TRUE(collection.IsObjectAt(1));
    EXPECT_FALSE(collection.GetObjectAt_ptr(1, 0));
}

TEST_F(EnumFixture, RemovalClosesTheGap) {
    // The pointer from Make is gone after the statement; the container's own reference keeps the
    // object registered.
    for (DWORD id : {2000u, 2001u, 2002u}) collection.Add(Make(id).get(), 0);
    EXPECT_TRUE(collection.RemoveAt(1));
    EXPECT_EQ(collection.GetObjectIDAt(1), 2002u);
    EXPECT_FALSE(collection.RemoveAt(2));
    EXPECT_TRUE(collection.RemoveAt(1));
    EXPECT_EQ(collection.GetObjectIDAt(1), 0xFFFFFFFFu);
    collection.Add(Make(2003).get(), 0);
    collection.Remove(std::vector<DWORD>{2003, 4711, 0xFFFFFFFF});
    EXPECT_EQ(collection.GetObjectIds(), std::vector<DWORD>{2000});
    collection.Free();
    EXPECT_EQ(collection.GetSize(), 0u);
    EXPECT_TRUE(container.GetObject_ptr(2000));  // members stay registered
}

TEST_F(EnumFixture, LookupsWithFiltersAndTheFirstMatch) {
    auto channel = Make(2000, "twin");
    auto knx = container.CreateObject_ptr<KnxDP>(QelObjectHandler::Managed, "twin", 2001);
    auto other = Make(2002, "other");
    for (const auto& object : {std::shared_ptr<QelObject>(channel), std::shared_ptr<QelObject>(knx), other})
        collection.Add(object.get(), 0);
    EXPECT_EQ(collection.GetObjectByName_ptr("twin", 0), channel);
    // The search stops at the first "twin", the channel. The datapoint of the same name would pass
    // the filter but is not tried.
    EXPECT_FALSE(collection.GetObjectByName_ptr("twin", 0x41));  // the first match is refused
    EXPECT_EQ(collection.GetObjectByName_ptr("other", 0x21), other);
    EXPECT_FALSE(collection.GetObjectByName_ptr("", 0));
    EXPECT_FALSE(collection.GetObjectByName_ptr("Twin", 0));
    EXPECT_EQ(collection.GetObjectAt_ptr(1, 0x41), knx);
    EXPECT_FALSE(collection.GetObjectAt_ptr(1, 0x21));
    EXPECT_FALSE(collection.GetObjectAt_ptr(3, 0));
    EXPECT_EQ(collection.GetObjectByID_ptr(2001, 0x30041), knx);
    // 0x41 accepts the type 0x30041 but 0x10041 does not, although all its bits are set there too,
    // so a filter is more than a test for common bits.
    EXPECT_FALSE(collection.GetObjectByID_ptr(2001, 0x10041));
    auto outsider = Make(2003);
    EXPECT_FALSE(collection.GetObjectByID_ptr(2003, 0));  // registered, not a member
    EXPECT_EQ(collection.GetObjects_ptr(0x41), std::vector<std::shared_ptr<QelObject>>{knx});
    EXPECT_EQ(collection.GetObjects_ptr(0).size(), 3u);
    auto channels = collection.GetObjects_ptr<Channel>();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0], channel);
    EXPECT_EQ(channels[1], other);
}

TEST_F(EnumFixture, MemberCollections) {
    // 0xFFFFFFFF lets the container choose the id. One call creates the collection, registers it
    // and adds it as an entry.
    auto member = collection.AddEnum_ptr(0xFFFFFFFF);
    ASSERT_TRUE(member);
    EXPECT_EQ(member->GetName(), "Enum");
    EXPECT_EQ(container.GetObject_ptr(member->GetID()), member);
    EXPECT_TRUE(collection.IsEnumAt(0));
    EXPECT_FALSE(collection.IsObjectAt(0));
    // This is the object's own type code; IsEnumAt above goes by the type in the entry.
    EXPECT_EQ(collection.GetTypeAt(0), 0x3u);
    EXPECT_EQ(collection.GetEnumAt_ptr(0), member);
    EXPECT_EQ(collection.GetEnumByID_ptr(member->GetID()), member);
    auto channel = Make(2000);
    collection.Add(channel.get(), 0);
    EXPECT_FALSE(collection.GetEnumAt_ptr(1));
    EXPECT_FALSE(collection.GetEnumByID_ptr(2000));

    TestSupport::LogCapture log;
    // The failure changes nothing: the object that has the id stays registered and no entry is
    // added.
    EXPECT_FALSE(collection.AddEnum_ptr(2000));  // id taken
    EXPECT_TRUE(log.Contains("QelEnum::AddEnum failed"));
    EXPECT_EQ(container.GetObject_ptr(2000), channel);
    EXPECT_EQ(collection.GetSize(), 2u);
}

TEST_F(EnumFixture, IteratorVisitsMatchingMembersOnly) {
    auto knx = container.CreateObject_ptr<KnxDP>(QelObjectHandler::Managed, "dp", 2001);
    collection.Add(Make(2000).get(), 0);
    EXPECT_TRUE(collection.Begin<KnxDP>() == collection.End<KnxDP>());
    collection.Add(knx.get(), 0);
    collection.Add(Make(2002).get(), 0);
    std::vector<std::shared_ptr<KnxDP>> seen;
    // The matching entry lies between two channels, so both Begin and the increment have to skip
    // one.
    for (auto it = collection.Begin<KnxDP>(); !(it == collection.End<KnxDP>()); ++it) seen.push_back(*it);
    EXPECT_EQ(seen, std::vector<std::shared_ptr<KnxDP>>{knx});
}

TEST(DomEnum, KindNames) {
    // Names are matched case-sensitively; an unknown name gives 0.
    EXPECT_EQ(QelEnum::GetEnumTypeFromName("Links"), 10u);
    EXPECT_EQ(QelEnum::GetEnumTypeFromName("links"), 0u);
    EXPECT_EQ(QelEnum::GetEnumTypeFromName("CalendarDPs"), 37u);
    EXPECT_EQ(QelEnum::GetEnumNameFromType(_QelEnumType{251}), "Programs");
    EXPECT_EQ(QelEnum::GetEnumNameFromType(_QelEnumType{12}), "<unknown>");
    QelDomContainer container;
    QelEnum collection(QelObjectHandler::NotRegistered, container, "c", 0);
    EXPECT_EQ(collection.EnumType, 0u);
    EXPECT_EQ(collection.CopiedFromID, 0xFFFFFFFFu);
    EXPECT_TRUE(collection.IsTypeOf(0x3));
}

TEST(DomEnum, DestroyingACollectionKeepsItsMembers) {
    QelDomContainer container;
    auto channel = container.CreateObject_ptr<Channel>(QelObjectHandler::Managed, "Channel", 2000);
    {
        auto collection = container.CreateObject_ptr<QelEnum>(QelObjectHandler::Managed, "Enum", 3000);
        collection->Add(channel.get(), 0);
        // Drops the container's reference. The local pointer goes at the closing brace, so the
        // checks below run after both are gone.
        container.Remove(3000);
    }
    EXPECT_FALSE(container.GetObject_ptr(3000));
    EXPECT_EQ(container.GetObject_ptr(2000), channel);
}

TEST_F(EnumFixture, RegistryFindsACollectionByItsTypeAndName) {
    auto links = container.CreateObject_ptr<QelEnum>(QelObjectHandler::Managed, "Shared", 3000);
    auto scenes = container.CreateObject_ptr<QelEnum>(QelObjectHandler::Managed, "Shared", 3001);
    auto plain = Make(2000, "Shared");  // same name, not a collection
    ASSERT_TRUE(links && scenes && plain);
    // The kind is set after registration, so the lookup has to go by the object's present
    // EnumType. Both collections share one name and differ only in this.
    std::dynamic_pointer_cast<QelEnum>(links)->EnumType = QelEnum::Links;
    std::dynamic_pointer_cast<QelEnum>(scenes)->EnumType = QelEnum::Scenes;

    EXPECT_EQ(container.GetObject_ptr(QelEnum::Links, "Shared"), links);
    EXPECT_EQ(container.GetObject_ptr(QelEnum::Scenes, "Shared"), scenes);
    EXPECT_FALSE(container.GetObject_ptr(QelEnum::Rules, "Shared"));
    EXPECT_FALSE(container.GetObject_ptr(QelEnum::Links, "Other"));
    // DWORD{0x21} picks the overload that takes a type code instead of a collection kind.
    EXPECT_EQ(container.GetObject_ptr(DWORD{0x21}, "Shared"), plain) << "the type-code lookup stays apart";

    TestSupport::LogCapture log;
    EXPECT_FALSE(container.GetObject_ptr(QelEnum::Links, ""));
    // One lookup with an empty name logs this message three times, and nothing else may be in the
    // log.
    EXPECT_EQ(log.Messages(), std::vector<std::string>(3, "Find object failed! Name is null."));
}
