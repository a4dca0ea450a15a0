/*
 * Exercises QelDomContainer as a registry of objects, as a distributor of change callbacks and as
 * one global instance. The tests on local containers cover lookups, the rule for a hub at id 1,
 * callback cookies and the order of release on destruction. The tests on the global instance go
 * through the get, create, set and destroy functions, which share the holder
 * g_GlobalDomContainer_ptr. The holder outlives a single test, so each of these tests must end
 * with DestroyGlobalContainer; the lifecycle test asserts that it starts out empty.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Config/qelValue.h"
#include "ObjectTestUtil.h"

using ObjectTest::Probe;
using ObjectTest::Tracked;

namespace {

// Runs its function when destroyed: a callable that records when the list
// holding it lets it go.
struct OnRelease {
    std::function<void()> run;
    ~OnRelease() {
        // An empty std::function throws when called, and an exception leaving a destructor ends
        // the process, so the function is tested first.
        if (run) run();
    }
};

}  // namespace

TEST(DomContainer, LookupsByIdAndType) {
    QelDomContainer container;
    EXPECT_EQ(container.State.load(), 0u);
    auto knx = std::make_shared<Probe<0x30041>>(QelObjectHandler::Managed, container, "knx", 2000);
    ASSERT_EQ(container.Add_ptr(knx), 2000u);
    EXPECT_EQ(container.GetObjectFromID_ptr(2000), knx);
    EXPECT_EQ(container.GetObjectFromID_ptr(2000, 0), knx);
    // An object of type 0x30041 is also found under the more general code 0x41, while type 0
    // accepts it whatever its type.
    EXPECT_EQ(container.GetObjectFromID_ptr(2000, 0x41), knx);
    EXPECT_EQ(container.GetObjectFromID_ptr(2000, 0x30041), knx);
    EXPECT_FALSE(container.GetObjectFromID_ptr(2000, 0x21));
    // The bit 0x40 is contained in 0x30041 and still finds nothing, so matching is more than a
    // test for shared bits.
    EXPECT_FALSE(container.GetObjectFromID_ptr(2000, 0x40));
    EXPECT_FALSE(container.GetObjectFromID_ptr(0xFFFFFFFF));
    EXPECT_FALSE(container.GetObjectFromID_ptr(2001, 0));
    EXPECT_EQ(container.GetObjectByName_ptr("knx"), knx);
    const QelDomContainer& constContainer = container;
    EXPECT_EQ(constContainer.GetObjectByName_ptr("knx"), knx);
}

TEST(DomContainer, NoHubWithoutAQelDOMAsObject1) {
    QelDomContainer container;
    QelObject child(QelObjectHandler::Unmanaged, container, "child", 2000);
    EXPECT_FALSE(container.GetDOM_ptr());
    EXPECT_FALSE(child.GetParentObjectRights());
    {
        // Object 1 of another class is no hub.
        Probe<0x5> notAHub(QelObjectHandler::Unmanaged, container, "DOM", 1);
        // Gives object 1 rights of its own, so that child could report parent rights if this
        // object were taken for the hub.
        notAHub.SetRights(7, 0);
        ASSERT_EQ(container.GetObject_ptr(1).get(), &notAHub);
        EXPECT_FALSE(container.GetDOM_ptr());
        EXPECT_FALSE(std::as_const(container).GetDOM_ptr());
        EXPECT_FALSE(child.GetParentObjectRights());
    }
    EXPECT_FALSE(container.GetObject_ptr(1));
}

TEST(DomContainer, ValueChangeRegistration) {
    QelDomContainer container;
    std::vector<std::string> calls;
    // Empty functions are refused with cookie 0 and occupy no slot, which is why the first real
    // registration below gets cookie 1.
    EXPECT_EQ(container.RegisterOnValueChangeAll(std::function<QelDomContainer::ValueChangeAll>()), 0u);
    EXPECT_EQ(container.RegisterOnValueChangeAll(std::function<QelDomContainer::ValueChangeAll4>()), 0u);
    EXPECT_EQ(container.RegisterOnChange({}), 0u);
    EXPECT_EQ(container.RegisterOnObjectConfigChange({}), 0u);
    EXPECT_EQ(container.ValueChangeAllCallbacks.SlotCount(), 0u);

    const DWORD five = container.RegisterOnValueChangeAll(
        [&](unsigned int id, const QELVALUE& n, const QELVALUE& o, bool flag, const std::string& source) {
            calls.push_back("5:" + std::to_string(id) + ":" + std::to_string(static_cast<int>(n.Type)) + ":" +
                            std::to_string(static_cast<int>(o.Type)) + ":" + std::to_string(flag) + ":" + source);
        });
    // The four-argument form goes into the same list as the five-argument one, so it gets cookie 2
    // and is called second, without the source text.
    const DWORD four = container.RegisterOnValueChangeAll(
        [&](unsigned int id, const QELVALUE& n, const QELVALUE& o, bool flag) {
            calls.push_back("4:" + std::to_string(id) + ":" + std::to_string(static_cast<int>(n.Type)) + ":" +
                            std::to_string(static_cast<int>(o.Type)) + ":" + std::to_string(flag));
        });
    EXPECT_EQ(five, 1u);
    EXPECT_EQ(four, 2u);
    QELVALUE newValue(QelValueType::Integer);
    QELVALUE oldValue(QelValueType::Float);
    container.OnValueChangeForRegisteredOnAll(7, newValue, oldValue, true, "src");
    const std::string types = std::to_string(static_cast<int>(QelValueType::Integer)) + ":" +
                              std::to_string(static_cast<int>(QelValueType::Float));
    EXPECT_EQ(calls, (std::vector<std::string>{"5:7:" + types + ":1:src", "4:7:" + types + ":1"}));

    EXPECT_TRUE(container.UnregisterOnValueChangeAll(four));
    calls.clear();
    container.OnValueChangeForRegisteredOnAll(8, newValue, oldValue, false, "");
    EXPECT_EQ(calls.size(), 1u);

    // Each list issues its own cookies.
    std::vector<unsigned int> changed, configured;
    EXPECT_EQ(container.RegisterOnChange([&](unsigned int id) { changed.push_back(id); }), 1u);
    EXPECT_EQ(container.RegisterOnObjectConfigChange([&](unsigned int id) { configured.push_back(id); }), 1u);
    container.OnChange(3);
    container.OnObjectConfigChange(4);
    EXPECT_EQ(changed, std::vector<unsigned int>{3});
    EXPECT_EQ(configured, std::vector<unsigned int>{4});
    EXPECT_TRUE(container.UnregisterOnChange(1));
    EXPECT_TRUE(container.UnregisterOnObjectConfigChange(1));
    // Cookie 2 was issued by the value list only; this list never gave it out.
    EXPECT_FALSE(container.UnregisterOnChange(2));
}

TEST(DomContainer, DestructionOrder) {
    std::vector<std::string> order;
    auto container = std::make_unique<QelDomContainer>();
    QelDomContainer* raw = container.get();
    auto note = [&](std::string what) {
        // Reads State through the raw pointer, because the unique_ptr no longer points to the
        // container while its destructor runs. The suffix :2 shows that the release happened
        // during destruction.
        return [&order, raw, what] { order.push_back(what + (raw->State.load() == 2 ? ":2" : ":0")); };
    };
    auto capture = [&](std::string what) {
        // std::function needs a copyable callable, so the guard sits behind a shared_ptr and
        // reports once, when the last copy of the callback is gone.
        auto guard = std::make_shared<OnRelease>();
        guard->run = note(std::move(what));
        return guard;
    };
    container->RegisterOnValueChangeAll(
        [guard = capture("values")](unsigned int, const QELVALUE&, const QELVALUE&, bool, const std::string&) {});
    container->RegisterOnChange([guard = capture("changes")](unsigned int) {});
    container->RegisterOnObjectConfigChange([guard = capture("config")](unsigned int) {});
    // Owned by the registry alone; its destructor unregisters from an empty registry.
    container->Add(new Tracked<0x1>(QelObjectHandler::Managed, *container, note("object"), "owned", 2000));
    container.reset();
    // The callback lists are released first and the owned object last, so its destructor runs when
    // the registered callables are already gone.
    EXPECT_EQ(order, (std::vector<std::string>{"config:2", "changes:2", "values:2", "object:2"}));
}

TEST(DomContainer, GlobalInstanceLifecycle) {
    ASSERT_FALSE(g_GlobalDomContainer_ptr);
    QelDomContainer* first = GetGlobalContainer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetGlobalContainer(), first);
    EXPECT_TRUE(CreateGlobalContainer());
    EXPECT_EQ(GetGlobalContainer(), first);

    SetGlobalContainer(nullptr);
    EXPECT_EQ(GetGlobalContainer(), first);
    auto own = std::make_unique<QelDomContainer>();
    // A container is already held, so the call changes nothing and own keeps its ownership.
    SetGlobalContainer(own.get());
    EXPECT_EQ(GetGlobalContainer(), first);
    own->Add_ptr(std::make_shared<QelObject>(QelObjectHandler::Managed, *own));  // still usable: not destroyed

    DestroyGlobalContainer();
    EXPECT_FALSE(g_GlobalDomContainer_ptr);
    DestroyGlobalContainer();
    // The holder is empty now and takes the container over. The count of 1 below is the object
    // added earlier, which proves that it is the same container.
    SetGlobalContainer(own.release());
    EXPECT_EQ(g_GlobalDomContainer_ptr.get(), GetGlobalContainer());
    EXPECT_EQ(GetGlobalContainer()->GetCount(), 1u);
    DestroyGlobalContainer();

    EXPECT_TRUE(CreateGlobalContainer());
    QelDomContainer* fresh = GetGlobalContainer();
    EXPECT_EQ(fresh->GetCount(), 0u);
    EXPECT_FALSE(fresh->GetDOM_ptr());
    DestroyGlobalContainer();
}

// The holder is exported: a host may reset or assign it without the global
// functions, and the next lookup must see what the holder holds.
TEST(DomContainer, GlobalInstanceFollowsDirectChangesOfTheHolder) {
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"reset", [] { g_GlobalDomContainer_ptr.reset(); }},
        {"assigned", [] { g_GlobalDomContainer_ptr = std::make_unique<QelDomContainer>(); }},
    };
    for (const Case& c : cases) {
        QelDomContainer* old = GetGlobalContainer();
        // Marks the old container: a count of 0 afterwards tells the new one from it even if both
        // were to get the same address.
        old->Add_ptr(std::make_shared<QelObject>(QelObjectHandler::Managed, *old));
        c.change();
        QelDomContainer* now = GetGlobalContainer();
        ASSERT_EQ(now, g_GlobalDomContainer_ptr.get()) << c.what;
        EXPECT_EQ(now->GetCount(), 0u) << c.what;
        EXPECT_EQ(GetGlobalContainer(), now) << c.what;
        DestroyGlobalContainer();
    }
}

TEST(DomContainer, GlobalInstanceRecreatedDuringItsDestructionStays) {
    QelDomContainer* old = GetGlobalContainer();
    QelDomContainer* during = nullptr;
    // The callback runs from the object's destructor while the old container is being destroyed.
    // The lookup inside it must create a new container and not return the dying one.
    old->Add(new Tracked<0x1>(QelObjectHandler::Managed, *old, [&] { during = GetGlobalContainer(); }, "x", 2000));
    DestroyGlobalContainer();
    ASSERT_NE(during, nullptr);
    EXPECT_EQ(g_GlobalDomContainer_ptr.get(), during);
    EXPECT_EQ(during->GetCount(), 0u);
    DestroyGlobalContainer();
    EXPECT_FALSE(g_GlobalDomContainer_ptr);
}

TEST(DomContainer, ConcurrentFirstUseCreatesOneInstance) {
    constexpr int kThreads = 16;
    std::vector<QelDomContainer*> seen(kThreads, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Holds each thread back until all 16 have started, so that the first uses of the
            // global instance overlap.
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            // Each thread writes only its own element and the joins come before the reads, so the
            // vector needs no lock.
            seen[i] = (i % 2 == 0) ? GetGlobalContainer() : (CreateGlobalContainer(), GetGlobalContainer());
        });
    }
    for (auto& t : threads) t.join();
    const std::set<QelDomContainer*> distinct(seen.begin(), seen.end());
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_EQ(*distinct.begin(), g_GlobalDomContainer_ptr.get());
    DestroyGlobalContainer();
}
