/*
 * Exercises QelObject and its registration in a QelDomContainer: how ids are granted, what copying
 * carries over, how state calls are dispatched and how a change is announced. Each test builds its
 * own container first and its objects after it, so the objects are destroyed while the container
 * still exists. A change travels from OnChange through the queue of the notify handler's thread to
 * the callbacks registered in the container. The tests that need that thread start it with
 * RunningHandler and use promises to learn how far it has got.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "Config/qelValue.h"
#include "Include/qelNotifyHandler.h"
#include "ObjectTestUtil.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using ObjectTest::Probe;

namespace {

// All ones stands for no id. An object built without an id reports it, and an Unmanaged object
// that requests it is given a picked one.
constexpr DWORD kNone = 0xFFFFFFFF;

// Overrides only the plain text forms, as channels and devices do.
class TextState : public Probe<0x21> {
public:
    using Probe<0x21>::Probe;
    using QelObject::GetState;
    using QelObject::SetState;
    // Both overrides return false where the base forms return true, so a false result shows that
    // the call arrived here.
    bool GetState(std::string& text) override {
        text = "state:" + GetName();
        return false;
    }
    bool SetState(std::string text) override {
        written = std::move(text);
        return false;
    }
    std::string written;
};

// Polls once a millisecond for up to 5 seconds. The condition is tested before the deadline, so
// one that already holds returns true without sleeping.
bool WaitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The notify-handler thread as the value-event thread runs it.
class RunningHandler {
public:
    RunningHandler() {
        m_handler.ResetEvents();
        EXPECT_TRUE(m_handler.Create());
        // Create alone does not mean that the thread is up, and OnChange ignores notifications
        // while the handler is not running, so wait here.
        EXPECT_TRUE(WaitFor([&] { return m_handler.IsRunning(); }));
    }
    ~RunningHandler() {
        // Signal the stop first, then drop what is still queued and close. The tests declare the
        // container before the handler, so it outlives the thread that runs its callbacks.
        m_handler.GetStopEvent().Set();
        m_handler.DiscardQueuedJobs();
        m_handler.Close();
    }
    QelEventNotifyHandler& operator*() { return m_handler; }

private:
    QelEventNotifyHandler m_handler;
};

}  // namespace

TEST(DomObject, ConstructionDefaults) {
    QelDomContainer container;
    const QelObject unnamed(QelObjectHandler::Managed, container, "", 5);
    EXPECT_EQ(unnamed.GetName(), "Object");
    EXPECT_EQ(unnamed.GetID(), 5u);  // the factory registers it later
    EXPECT_TRUE(unnamed.IsEnabled());
    EXPECT_EQ(unnamed.GetUIFlags(), 1u);
    EXPECT_EQ(unnamed.GetLastError(), 0u);
    EXPECT_TRUE(unnamed.GetRights().empty());
    EXPECT_EQ(&unnamed.GetContainer(), &container);
    const QelObject plain(QelObjectHandler::Managed, container);
    EXPECT_EQ(plain.GetName(), "Object");
    EXPECT_EQ(plain.GetID(), kNone);
    // A Managed object does not enter the container by being constructed, whether or not it was
    // given an id.
    EXPECT_EQ(container.GetCount(), 0u);
}

TEST(DomObject, UnmanagedObjectsRegisterThemselves) {
    QelDomContainer container;
    const QelObject holder(QelObjectHandler::Unmanaged, container, "holder", 42);
    struct Case {
        DWORD requested;
        DWORD low, high;
    };
    // The requested id, then the range the granted one must lie in. 0 yields an id from 1000000
    // up, kNone one from 1000 to 999999, 42 is taken by holder and moves on to 43, and the free 77
    // is granted as asked.
    const std::vector<Case> cases{{0, 1000000, 0xFFFFFFFE}, {kNone, 1000, 999999}, {42, 43, 43}, {77, 77, 77}};
    for (const Case& c : cases) {
        DWORD id = kNone;
        {
            const QelObject object(QelObjectHandler::Unmanaged, container, "x", c.requested);
            id = object.GetID();
            EXPECT_GE(id, c.low) << c.requested;
            EXPECT_LE(id, c.high) << c.requested;
            EXPECT_EQ(container.GetObject_ptr(id).get(), &object);
            EXPECT_EQ(object.GetRegistrationState(), 1u);
        }
        // The destructor has to take its entry out, or the container would go on handing out a
        // dead object.
        EXPECT_FALSE(container.GetObject_ptr(id)) << c.requested;
    }
    // The object that asked for the taken 42 must neither replace holder nor remove its entry on
    // destruction.
    EXPECT_EQ(container.GetObject_ptr(42).get(), &holder);
}

TEST(DomObject, RefusedUnmanagedRegistrationIsLogged) {
    TestSupport::LogCapture log(QelLogLevel::Error);
    QelDomContainer container;
    // With the top id of the 1000 to 999999 range in use, a request for kNone is refused although
    // lower ids are free. The refused object keeps kNone, which the log shows in decimal.
    const QelObject last(QelObjectHandler::Unmanaged, container, "last", 999999);
    const QelObject refused(QelObjectHandler::Unmanaged, container, "refused", kNone);
    EXPECT_EQ(refused.GetID(), kNone);
    EXPECT_TRUE(log.Contains("Failed add unmanaged object with ID: 4294967295"));
}

TEST(DomObject, UnregisteredObjectsNeverTouchTheRegistry) {
    QelDomContainer container;
    const QelObject holder(QelObjectHandler::Unmanaged, container, "holder", 5);
    {
        // The requested 5 is dropped. If part kept it, its destruction could remove the entry that
        // belongs to holder.
        const QelObject part(QelObjectHandler::NotRegistered, container, "part", 5);
        EXPECT_EQ(part.GetID(), kNone);
    }
    EXPECT_EQ(container.GetObject_ptr(5).get(), &holder);
    EXPECT_EQ(container.GetCount(), 1u);
}

TEST(DomObject, MetaData) {
    QelDomContainer container;
    QelObject object(QelObjectHandler::Unregistered, container);
    object.SetMetaData(std::string_view("MIN"), "1");
    // Adding a key that exists succeeds and overwrites the value. The calls are repeated with a
    // std::string key because both key types have to behave alike.
    EXPECT_TRUE(object.AddMetaData(std::string_view("MIN"), "2"));
    EXPECT_EQ(object.GetMetaData("MIN"), "2");
    // Keys are case-sensitive.
    EXPECT_FALSE(object.GetMetaData("min"));
    object.SetMetaData(std::string("MAX"), "9");
    EXPECT_TRUE(object.AddMetaData(std::string("MAX"), "10"));
    EXPECT_EQ(object.GetMetaData("MAX"), "10");
    EXPECT_TRUE(object.RemoveMetaData("MIN"));
    EXPECT_FALSE(object.RemoveMetaData("MIN"));
    object.ClearMetaData();
    EXPECT_FALSE(object.GetMetaData("MAX"));
}

TEST(DomObject, CopyContentsBetweenEqualCodesOnly) {
    QelDomContainer container;
    Probe<0x21> source(QelObjectHandler::Unmanaged, container, "source", 100);
    source.SetEnabled(false);
    source.SetUIFlags(3);
    source.SetMetaData(std::string_view("UNIT"), "K");
    source.SetRights(5, 0);
    Probe<0x21> target(QelObjectHandler::Unmanaged, container, "target", 101);
    target.SetMetaData(std::string_view("OLD"), "x");
    Probe<0x11> device(QelObjectHandler::Unmanaged, container, "device", 102);

    // The codes 0x11 and 0x21 differ, so nothing is copied and no error is raised.
    device.CopyContents(source);
    EXPECT_EQ(device.GetName(), "device");
    EXPECT_TRUE(device.IsEnabled());

    target.CopyContents(source);
    EXPECT_EQ(target.GetName(), "source");
    EXPECT_FALSE(target.IsEnabled());
    EXPECT_EQ(target.GetUIFlags(), 3u);
    EXPECT_EQ(target.GetMetaData("UNIT"), "K");
    // Metadata is replaced as a whole, not merged, so the target's earlier key is gone.
    EXPECT_FALSE(target.GetMetaData("OLD"));
    // The id, the rights and the container entry belong to the object itself and stay behind when
    // contents are copied.
    EXPECT_EQ(target.GetID(), 101u);
    EXPECT_TRUE(target.GetRights().empty());
    EXPECT_EQ(container.GetObject_ptr(101).get(), &target);

    target.CopyContents(target);
    EXPECT_EQ(target.GetName(), "source");
}

TEST(DomObject, StateFormsWithAUserCallThePlainForms) {
    QelDomContainer container;
    QelObject plain(QelObjectHandler::Unregistered, container);
    // Filled beforehand, so the empty text below proves that the base form clears its output.
    std::string text = "junk";
    EXPECT_TRUE(plain.GetState(text, "user"));
    EXPECT_EQ(text, "");
    QELVALUE value;
    value.Type = QelValueType::Integer;
    EXPECT_TRUE(plain.GetState(value, "user"));
    EXPECT_EQ(value.Type, QelValueType::Integer);
    EXPECT_TRUE(plain.SetState(std::string("x"), "user"));
    EXPECT_TRUE(plain.SetState(value, 7, "user"));

    TextState channel(QelObjectHandler::Unregistered, container, "chn");
    // Through the base reference, the form with a user has to reach the override by virtual
    // dispatch. The user is not passed on.
    QelObject& base = channel;
    EXPECT_FALSE(base.GetState(text, "user"));
    EXPECT_EQ(text, "state:chn");
    EXPECT_FALSE(base.SetState(std::string("on"), "user"));
    EXPECT_EQ(channel.written, "on");
}

TEST(DomObject, GetThisPointer) {
    TestSupport::LogCapture log(QelLogLevel::Error);
    QelDomContainer container;
    Probe<0x21> channel(QelObjectHandler::Unmanaged, container, "chn", 200);
    auto self = channel.GetThis_ptr<Probe<0x21>>();
    EXPECT_EQ(self.get(), &channel);
    // A wrong type gives a null pointer and a log entry, not an exception.
    EXPECT_FALSE(channel.GetThis_ptr<Probe<0x11>>());
    EXPECT_TRUE(log.Contains("Get this pointer failed for ID 200 (chn), requested type '"));
    const Probe<0x21>& constChannel = channel;
    EXPECT_EQ(constChannel.GetThis_ptr<Probe<0x21>>().get(), &channel);
    EXPECT_FALSE(constChannel.GetThis_ptr<Probe<0x11>>());
    EXPECT_TRUE(log.Contains("Get const this pointer failed for ID 200 (chn)"));

    // This object was never registered, so no shared pointer owns it and the standard library
    // throws.
    QelObject loose(QelObjectHandler::Unregistered, container);
    EXPECT_THROW(loose.GetThis_ptr<QelObject>(), std::bad_weak_ptr);
}

TEST(DomObject, OnChangeWithoutARunningHandler) {
    TestSupport::LogCapture log(QelLogLevel::Info);
    QelDomContainer container;
    int calls = 0;
    container.RegisterOnChange([&](unsigned int) { ++calls; });
    QelObject object(QelObjectHandler::Unmanaged, container, "x", 300);
    // The silent case needs a process without a handler instance; one left over from elsewhere
    // would change the outcome.
    ASSERT_EQ(QelEventNotifyHandler::sm_pValueEventHandlerInstance.load(), nullptr);
    object.OnChange();
    EXPECT_TRUE(log.Messages().empty());
    // Construction alone makes the instance known, but without Create it is not running, so the
    // same call now logs that it was ignored.
    QelEventNotifyHandler stopped;
    object.OnChange();
    EXPECT_TRUE(log.Contains("Notify object configuration change handler not running so ignore notify. Object ID = 300"));
    EXPECT_EQ(calls, 0);
}

TEST(DomObject, OnChangeRunsTheContainersCallbacksOnTheHandlerThread) {
    QelDomContainer container;
    RunningHandler handler;
    std::promise<std::pair<unsigned int, std::thread::id>> seen;
    // A promise takes one value only, so a second callback would throw instead of passing
    // unnoticed.
    container.RegisterOnChange([&](unsigned int id) { seen.set_value({id, std::this_thread::get_id()}); });
    QelObject object(QelObjectHandler::Unmanaged, container, "x", 301);
    object.OnChange();
    auto result = seen.get_future();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    const auto [id, thread] = result.get();
    EXPECT_EQ(id, 301u);
    EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(DomObject, OnChangeOfAnUnownedObjectDoesNotThrow) {
    QelDomContainer container;
    RunningHandler handler;
    int calls = 0;
    container.RegisterOnChange([&](unsigned int) { ++calls; });
    QelObject loose(QelObjectHandler::Unregistered, container);
    // Getting a shared pointer to an unowned object throws, and OnChange must not let that out.
    EXPECT_NO_THROW(loose.OnChange());
    // Jobs run in the order of the queue, so once this one is done, a notification queued before
    // it would have run too.
    std::promise<void> drained;
    (*handler).InsertEventEntry([&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(calls, 0);
}

TEST(DomObject, ANotificationNeverKeepsItsObjectAlive) {
    TestSupport::LogCapture log(QelLogLevel::Error);
    QelDomContainer container;
    RunningHandler handler;
    int calls = 0;
    container.RegisterOnChange([&](unsigned int) { ++calls; });
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    (*handler).InsertEventEntry([released] { released.wait(); });  // holds the queue
    auto object = std::make_unique<QelObject>(QelObjectHandler::Unmanaged, container, "x", 302);
    object->OnChange();
    // Destroys the object while its notification is still waiting behind the blocked job.
    object.reset();
    std::promise<void> drained;
    (*handler).InsertEventEntry([&] { drained.set_value(); });
    // Released only after the notification and the drain job are both queued. The notification
    // then finds its object gone, logs an error and calls no callback.
    release.set_value();
    ASSERT_EQ(drained.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(log.Contains("Object pointer is NULL."));
}
