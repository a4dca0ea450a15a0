/*
 * Checks how typed elements and project parts are created below a parent, how they are listed and
 * what their destruction leaves behind. A typed element stores the id of its parent, and
 * GetParentUrnPart follows these ids through the container to build the path of ancestor names.
 * The parent in turn lists its children by id and keeps their sort indexes. The two directions are
 * independent, so the tests can build parents that are missing, of another class or in a cycle,
 * and lists that name destroyed objects.
 */
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/ModelTestUtil.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMtypedElement.h"
#include "support/TestSupport.h"

using TestSupport::LogCapture;

namespace {

struct TypedElements : testing::Test {
    // Declared before the root element, so it is destroyed after it and the element can still
    // unregister itself.
    QelDomContainer container;
    QelTypedElement root{QelObjectHandler::Unmanaged, container, "Root-Typed-Element", "Root", "Root", -1, "Root", 47,
                         0xFFFFFFFF};

    // The id 0xFFFFFFFF leaves the choice to the container, so any number of children can be made
    // this way.
    std::shared_ptr<QelTypedElement> Child(QelTypedElement& parent, std::string name, const std::string& index = "") {
        return parent.AddTypedElement_ptr(std::move(name), "Location", "second", 3, "third", index, 0xFFFFFFFF);
    }
    // An element with a parent id given freely, as a host may give it.
    std::shared_ptr<QelTypedElement> Loose(std::string name, unsigned int parentId) {
        // Going straight to the factory skips AddTypedElement_ptr: no parent lists the element,
        // and the parent id may name nothing at all.
        return container.CreateObject_ptr<QelTypedElement>(QelObjectHandler::Managed, std::move(name),
                                                           std::string("Zone"), std::string(), 0, std::string(),
                                                           0xFFFFFFFFu, parentId);
    }
    std::vector<std::string> Names(const QelEnum& collection) {
        std::vector<std::string> names;
        // An id in the list whose object is gone comes back as null and is shown as "-".
        for (const auto& member : collection.GetObjects_ptr(0)) names.push_back(member ? member->GetName() : "-");
        return names;
    }
};

// The walk runs on another thread, so that a walk without end fails the
// test instead of hanging it.
std::string PartWithin(const QelTypedElement& element) {
    auto part = std::async(std::launch::async, [&] { return element.GetParentUrnPart(); });
    if (part.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "GetParentUrnPart does not end";
        // Returning is no way out here: the destructor of a future from std::async waits for its
        // thread, so the test would hang after all. Ending the process is what stops an endless
        // walk.
        std::abort();
    }
    return part.get();
}

}  // namespace

TEST_F(TypedElements, RootAndChildrenKeepTheirMembers) {
    EXPECT_TRUE(root.IsTypeOf(0x800003) && root.IsTypeOf(0x3) && root.IsTypeOf(0x1));
    EXPECT_EQ(root.GetElementType(), "Root");
    EXPECT_EQ(root.GetNumber(), -1);
    EXPECT_EQ(root.GetParentId(), 0xFFFFFFFFu);

    // Id 0 asks for a generated id just as 0xFFFFFFFF does; generated ids start at 1000000, well
    // above the fixed ones.
    auto child = root.AddTypedElement_ptr("Kitchen", "Location", "2nd", 42, "3rd", "1", 0);
    ASSERT_TRUE(child);
    EXPECT_GE(child->GetID(), 1000000u);
    EXPECT_EQ(child->GetName(), "Kitchen");
    EXPECT_EQ(child->GetElementType(), "Location");
    EXPECT_EQ(child->GetSecondText(), "2nd");
    EXPECT_EQ(child->GetNumber(), 42);
    EXPECT_EQ(child->GetThirdText(), "3rd");
    // The parent id is filled in from the element the child was added to, here the root with id
    // 47.
    EXPECT_EQ(child->GetParentId(), 47u);
    EXPECT_EQ(child->GetType(), 0x800003u);
    // The sort index is kept by the parent's list, not by the child, so it has to be asked for
    // there.
    EXPECT_EQ(root.GetSortIndexByID(child->GetID()), "1");
}

TEST_F(TypedElements, ParentPartListsTheAncestorsBelowTheTop) {
    auto a = Child(root, "Ground floor");
    auto b = Child(*a, "Kitchen");
    auto c = Child(*b, "Sink");
    // The walk goes up from Sink and puts each name in front: "Kitchen:", then "Ground
    // floor:Kitchen:". It ends at the root, whose name is left out, as is that of the element
    // asked.
    EXPECT_EQ(PartWithin(*c), "Ground floor:Kitchen:");
    EXPECT_EQ(PartWithin(*b), "Ground floor:");
    EXPECT_EQ(PartWithin(*a), "");
    EXPECT_EQ(PartWithin(root), "");
    EXPECT_EQ(PartWithin(*Loose("Top", 0xFFFFFFFF)), "");
    EXPECT_EQ(PartWithin(*Child(*Loose("Top too", 0xFFFFFFFF), "Below")), "Top too:")
        << "0xFFFFFFFF marks a top-level element as 47 does";

    // Colons in names are not escaped, so an element "a:b" reads like two levels "a" and "b".
    auto colon = Child(*c, "a:b");
    EXPECT_EQ(PartWithin(*Child(*colon, "leaf")), "Ground floor:Kitchen:Sink:a:b:");
}

TEST_F(TypedElements, BrokenChainsEndWhereTheyBreak) {
    auto plain = container.CreateObject_ptr<QelObject>(QelObjectHandler::Managed, std::string("Plain"), 5000u);
    struct Case {
        const char* name;
        unsigned int parentId;
    };
    // Id 9999 is not registered, and 5000 belongs to a plain object that has no parent id to
    // follow.
    const Case cases[] = {{"missing parent", 9999}, {"parent of another class", 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto orphan = Loose("Orphan", c.parentId);
        EXPECT_EQ(PartWithin(*orphan), "");
        auto below = Child(*orphan, "Below");
        EXPECT_EQ(PartWithin(*Child(*below, "Leaf")), "Orphan:Below:") << "the ones below the break still count";
    }
}

TEST_F(TypedElements, ParentCyclesEnd) {
    // Two elements naming each other, created with the ids they will get.
    auto p = container.CreateObject_ptr<QelTypedElement>(QelObjectHandler::Managed, std::string("P"),
                                                         std::string("Zone"), std::string(), 0, std::string(), 6001u,
                                                         6002u);
    auto q = container.CreateObject_ptr<QelTypedElement>(QelObjectHandler::Managed, std::string("Q"),
                                                         std::string("Zone"), std::string(), 0, std::string(), 6002u,
                                                         6001u);
    ASSERT_TRUE(p && q);
    // From P the walk takes Q, whose parent is P again, the element it started from, and stops
    // there.
    EXPECT_EQ(PartWithin(*p), "Q:");
    EXPECT_EQ(PartWithin(*q), "P:");
    // Here the start lies outside the cycle: the walk takes P, then Q, and ends when P comes up a
    // second time. Each name appears once.
    EXPECT_EQ(PartWithin(*Child(*p, "Inside")), "Q:P:");

    auto self = container.CreateObject_ptr<QelTypedElement>(QelObjectHandler::Managed, std::string("Self"),
                                                            std::string("Zone"), std::string(), 0, std::string(),
                                                            6100u, 6100u);
    ASSERT_TRUE(self);
    // The element is its own parent, so the walk ends at the first step with nothing collected.
    EXPECT_EQ(PartWithin(*self), "");
    EXPECT_EQ(PartWithin(*Child(*self, "Inside")), "Self:");
}

TEST_F(TypedElements, ChildrenAreListedBySortIndex) {
    // Indexes are compared part by part as numbers: 1.9 comes before 1.10 because 9 is less than
    // 10, and 2 before 10. Compared as text, 1.10 would come first and 10 before 2.
    for (const char* index : {"2", "1.5", "10", "1.10", "1.9"}) Child(root, std::string("at ") + index, index);
    EXPECT_EQ(Names(root), (std::vector<std::string>{"at 1.5", "at 1.9", "at 1.10", "at 2", "at 10"}));
}

TEST_F(TypedElements, TakenIdCreatesNothing) {
    auto holder = container.CreateObject_ptr<QelObject>(QelObjectHandler::Managed, std::string("Holder"), 7000u);
    LogCapture capture(QelLogLevel::Error);
    EXPECT_FALSE(root.AddTypedElement_ptr("Cellar", "Location", "", 0, "", "1", 7000));
    // The whole list of records is compared, so a missing, extra or reordered line fails the test.
    // The factory reports the taken id first, then the caller names the element.
    EXPECT_EQ(ModelTest::Records(capture),
              (std::vector<std::string>{
                  "Error | Create Object failed. [CreateObject_ptr] (qelDOMcntFactory.h)",
                  "Error | Failed to create typed element 'Cellar' [AddTypedElement_ptr] (qelDOMtypedElement.cpp)"}));
    EXPECT_EQ(root.GetSize(), 0u);
    EXPECT_EQ(container.GetObject_ptr(7000), holder);
}

// An index the order cannot compare with a sibling's fails the creation:
// nothing of the child stays registered or listed.
TEST_F(TypedElements, AnIndexThatIsNoNumberCreatesNothing) {
    // An index is compared only when there is a sibling. Against "1.2", "x" fails at the first
    // part, while "1.y" is equal there and fails at the second.
    const auto first = Child(root, "First", "1.2");
    const DWORD registered = container.GetCount();
    for (const char* index : {"x", "1.y"}) {
        SCOPED_TRACE(index);
        LogCapture capture(QelLogLevel::Error);
        // A fixed id lets the test look for the child afterwards. No factory line is expected,
        // because the creation itself succeeds and the insertion fails.
        EXPECT_FALSE(root.AddTypedElement_ptr("Cellar", "Location", "", 0, "", index, 7000));
        EXPECT_EQ(ModelTest::Records(capture),
                  (std::vector<std::string>{
                      "Error | Failed to create typed element 'Cellar' [AddTypedElement_ptr] (qelDOMtypedElement.cpp)"}));
        EXPECT_EQ(root.GetObjectIds(), (std::vector<DWORD>{first->GetID()}));
        EXPECT_EQ(container.GetObject_ptr(7000), nullptr);
        EXPECT_EQ(container.GetCount(), registered);
    }
}

TEST_F(TypedElements, DestroyedElementsLeaveTheRootOnly) {
    auto top = Child(root, "Top");
    auto below = Child(*top, "Below");
    root.Add(below.get(), 0);  // listed in both
    const DWORD belowId = below->GetID();
    // The local pointer has to go first; otherwise Remove would not drop the last owner and the
    // destructor would not run yet.
    below.reset();
    container.Remove(belowId);
    EXPECT_EQ(root.GetObjectIds(), std::vector<DWORD>{top->GetID()});
    EXPECT_EQ(top->GetObjectIds(), std::vector<DWORD>{belowId}) << "its parent keeps listing it";

    const DWORD topId = top->GetID();
    top.reset();
    container.Remove(topId);
    EXPECT_EQ(root.GetSize(), 0u);
}

// The root element is its own collection 47: dying, it must not look itself
// up, whatever it lists.
TEST_F(TypedElements, RootElementDiesWithoutLookingInItself) {
    // Pointers let the element be destroyed while its container lives on, so the registry can be
    // examined afterwards.
    auto inner = std::make_unique<QelDomContainer>();
    auto element = std::make_unique<QelTypedElement>(QelObjectHandler::Unmanaged, *inner, "Root-Typed-Element", "Root",
                                                     "Root", -1, "Root", 47, 0xFFFFFFFF);
    ASSERT_EQ(inner->GetObject_ptr(47).get(), element.get());
    // Listing itself gives the element an entry that a lookup in collection 47 would find, which
    // is the case to be ruled out.
    element->Add(element.get(), 0);
    auto child = element->AddTypedElement_ptr("Child", "Zone", "", 0, "", "1", 0xFFFFFFFF);
    LogCapture capture(QelLogLevel::Error);
    element.reset();
    EXPECT_FALSE(inner->GetObject_ptr(47));
    // The child outlives its parent, still registered under its own id.
    EXPECT_EQ(inner->GetObject_ptr(child->GetID()), child);
    EXPECT_EQ(capture.Text(), "");
}

struct ProjectParts : testing::Test {
    QelDomContainer container;
    QelProjectParts root{QelObjectHandler::Unmanaged, container, "Root-Project-Parts", 52};
};

TEST_F(ProjectParts, AddAppendsAndDestructionLeaves) {
    auto first = root.AddProjectPart_ptr("Ground floor", 0xFFFFFFFF);
    auto second = root.AddProjectPart_ptr("Garden", 0);
    ASSERT_TRUE(first && second);
    // The collection code 0xB00003 and the element code 0xB00001 differ in bit 0x2, so a part is
    // an object but not a collection.
    EXPECT_TRUE(first->IsTypeOf(0xB00001) && first->IsTypeOf(0x1) && !first->IsTypeOf(0x3));
    EXPECT_TRUE(root.IsTypeOf(0xB00003) && root.IsTypeOf(0x3));
    EXPECT_EQ(first->GetName(), "Ground floor");
    EXPECT_GE(second->GetID(), 1000000u);
    EXPECT_EQ(root.GetObjectIds(), (std::vector<DWORD>{first->GetID(), second->GetID()}));
    EXPECT_EQ(root.GetTypeAt(0), 0xB00001u);

    const DWORD id = first->GetID();
    first.reset();
    // A dying part takes itself out of the collection, and the other part keeps its place.
    container.Remove(id);
    EXPECT_EQ(root.GetObjectIds(), std::vector<DWORD>{second->GetID()});
}

TEST_F(ProjectParts, TakenIdLogsOnlyTheFactoryLines) {
    ASSERT_TRUE(root.AddProjectPart_ptr("First", 2000));
    LogCapture capture(QelLogLevel::Error);
    EXPECT_FALSE(root.AddProjectPart_ptr("Second", 2000));
    // The text 14QelProjectPart is the typeid name as GCC and Clang write it, the length of the
    // class name followed by the name. AddProjectPart_ptr adds no line of its own, unlike
    // AddTypedElement_ptr.
    EXPECT_EQ(ModelTest::Records(capture),
              (std::vector<std::string>{"Error | Create Object failed. [CreateObject_ptr] (qelDOMcntFactory.h)",
                                        "Error | Adding 14QelProjectPart failed! [CreateObjectAndAdd_ptr] "
                                        "(qelDOMcntFactory.h)"}));
    EXPECT_EQ(root.GetSize(), 1u);
}
