/*
 * Scenes and scene managers are exercised here from single recalls up to a whole evening setup. A
 * scene is a map that holds one stored value per member; writing to it sends those values out,
 * while the learn command replaces them with the members' current states. A manager takes a signed
 * number, picks the scene of that number in its channel, and runs it or, for a negative number,
 * teaches it. Member changes reach the recorder through a notification queue, so the queue must be
 * drained before sources are read, and delayed members need the clock advanced before the
 * scheduler is run.
 */
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Config/DataPointTestUtil.h"
#include "Config/MapTestUtil.h"
#include "Config/qelDOMchn.h"
#include "support/NotifyHandlerOwner.h"
#include "support/TestSupport.h"

using namespace MapTest;
using TestSupport::LogCapture;
using Type = QelMapDP::Type;
using namespace std::chrono_literals;

namespace {

class Scenes : public Fixture {
protected:
    // A fatal failure here keeps the test body from running, so tests use the channel without
    // checking it. Its id has to be 42 because the expected sources, such as "s:42:7", contain it.
    void SetUp() override {
        ASSERT_TRUE(notify.Started());
        channel = hub.container.CreateObject_ptr<QelChannel>(QelObjectHandler::Managed, "Evening", 42u);
        ASSERT_TRUE(channel);
        ASSERT_EQ(channel->GetID(), 42u);
    }
    std::shared_ptr<QelVarDP> Member(VT type, const char* name) {
        auto dp = MakeDP(type, name);
        // The name doubles as the recorder's key, so it must be unique within a test for Sources()
        // to separate the members.
        dp->RegisterOnValueChange(recorder.Callback(name));
        return dp;
    }
    std::shared_ptr<QelMapDP> MakeScene(unsigned int number) {
        auto scene = MakeMap(Type::Scene);
        scene->SetValueType(VT::Byte);
        // Number and channel together form the source text the scene puts on its writes, so both
        // are set before a test uses it.
        scene->SetSceneNumber(number);
        scene->SetChannel_ptr(channel);
        return scene;
    }
    std::shared_ptr<QelMapDP> MakeManager() {
        auto manager = MakeMap(Type::SceneManager);
        // Integer rather than the Byte of a scene, since a manager must accept negative numbers
        // for teaching.
        manager->SetValueType(VT::Integer);
        manager->SetChannel_ptr(channel);
        return manager;
    }
    // Sources of the notifications per member name, after the queue ran.
    std::vector<std::string> Sources(const std::string& who) {
        // Without the drain, notifications still in the queue would be missed. The recorder is not
        // emptied, so the result covers the test from its start; longer tests look at the last
        // entry.
        EXPECT_TRUE(notify.Drain());
        std::vector<std::string> sources;
        for (const auto& call : recorder.Calls())
            if (call.who == who) sources.push_back(call.source);
        return sources;
    }

    // Outlives the handler thread that calls into it.
    DataPointTest::Recorder recorder;
    TestSupport::RunningNotifyHandler notify;
    std::shared_ptr<QelChannel> channel;
};

TEST_F(Scenes, RunWritesTheStoredValuesWithTheSceneSource) {
    auto dimmer = Member(VT::Integer, "dimmer");
    auto lamp = Member(VT::Binary, "lamp");
    auto empty = Member(VT::Integer, "empty");
    auto scene = MakeScene(7);
    for (const auto& dp : {dimmer, lamp, empty}) scene->AddDestinationDP(dp->GetID());
    scene->SetDestinationValue(dimmer->GetID(), Make(VT::Integer, 1));
    scene->SetDestinationValue(lamp->GetID(), Make(VT::Binary, false));
    // A record with an Empty value, which a scene skips. In a link the same record would pass the
    // written value through.
    scene->SetDestinationValueData(empty->GetID(), {});
    EXPECT_EQ(scene->GetSceneSource(), "s:42:7");

    LogCapture capture;
    // The written 5 merely starts the scene. Members receive their stored values, 1 and false, and
    // the 5 reaches none of them.
    ASSERT_TRUE(scene->SetState(Make(VT::Byte, static_cast<unsigned char>(5)), NoId));
    EXPECT_EQ(dimmer->GetValue(), Make(VT::Integer, 1));
    EXPECT_EQ(lamp->GetValue(), Make(VT::Binary, false));
    EXPECT_EQ(dimmer->GetLastTriggeredDpID(), scene->GetID()) << "no trigger: the scene's own id";
    EXPECT_EQ(Sources("dimmer"), std::vector<std::string>{"s:42:7"});
    EXPECT_EQ(Sources("lamp"), std::vector<std::string>{"s:42:7"});
    EXPECT_TRUE(Sources("empty").empty());
    EXPECT_FALSE(capture.Contains(std::to_string(empty->GetID()))) << "an Empty stored value is skipped silently";

    // A trigger id is passed on.
    ASSERT_TRUE(scene->SetState(Make(VT::Byte, static_cast<unsigned char>(5)), 4711));
    // A given trigger id takes the place of the scene's own id, so members can tell what
    // originally caused the recall.
    EXPECT_EQ(dimmer->GetLastTriggeredDpID(), 4711u);
}

TEST_F(Scenes, LearnTakesTheMembersStates) {
    auto dimmer = Member(VT::Integer, "dimmer");
    auto lamp = Member(VT::Binary, "lamp");
    auto scene = MakeScene(7);
    for (const auto& dp : {dimmer, lamp}) scene->AddDestinationDP(dp->GetID());
    // The dimmer gets a record and the lamp none, so learning has to both replace an old value (1
    // becomes 60) and create a missing record.
    scene->SetDestinationValue(dimmer->GetID(), Make(VT::Integer, 1));
    // Called with these arguments, SetValue puts a state in place without a notification. The
    // later check that no member was written depends on that.
    dimmer->SetValue(Make(VT::Integer, 60), true, false, "");
    lamp->SetValue(Make(VT::Binary, true), true, false, "");
    // Atomic because the callback may run on another thread. It counts this scene's changes alone,
    // and learning two members must add up to one change, not one per member.
    std::atomic<int> configChanges{0};
    const unsigned int sceneId = scene->GetID();
    hub.container.RegisterOnObjectConfigChange([&](unsigned int id) {
        if (id == sceneId) ++configChanges;
    });

    ASSERT_TRUE(scene->SetState(QelMapDP::LearnCommand(), NoId));
    EXPECT_EQ(scene->GetDestinationValue(dimmer->GetID()), Make(VT::Integer, 60));
    EXPECT_EQ(scene->GetDestinationValue(lamp->GetID()), Make(VT::Binary, true));
    EXPECT_TRUE(Sources("dimmer").empty()) << "no member is written";
    EXPECT_EQ(configChanges.load(), 1);

    // Without the learn flag the same command runs the scene.
    scene->SetLearnFlag(false);
    // Moved away from the stored 60, so that finding 60 again proves the learn command was treated
    // as an ordinary run. The change count stays at 1, as nothing was learned.
    dimmer->SetValue(Make(VT::Integer, 5), true, false, "");
    ASSERT_TRUE(scene->SetState(QelMapDP::LearnCommand(), NoId));
    EXPECT_EQ(dimmer->GetValue(), Make(VT::Integer, 60));
    EXPECT_EQ(configChanges.load(), 1);
}

TEST_F(Scenes, OppositeValuesAndInactiveMembers) {
    auto dimmer = Member(VT::Integer, "dimmer");
    auto idle = Member(VT::Integer, "idle");
    auto scene = MakeScene(3);
    for (const auto& dp : {dimmer, idle}) scene->AddDestinationDP(dp->GetID());
    scene->SetDestinationValue(dimmer->GetID(), Make(VT::Integer, 1));
    scene->SetDestinationOppositeValue(dimmer->GetID(), Make(VT::Integer, 2));
    // The idle member is inactive in both maps, so it is skipped whichever map a run picks; the
    // first run below picks the opposite one.
    scene->SetDestinationValueData(idle->GetID(), {Make(VT::Integer, 9), {}, false, true, 0});
    scene->SetDestinationOppositeValueData(idle->GetID(), {Make(VT::Integer, 9), {}, false, true, 0});

    QELVALUE internal = Make(VT::Byte, static_cast<unsigned char>(1));
    // The Internal state on the written value selects the opposite values, whatever the value
    // itself is: the dimmer gets 2 and not 1.
    internal.State = QelValueState::Internal;
    LogCapture capture;
    ASSERT_TRUE(scene->SetState(internal, NoId));
    EXPECT_EQ(dimmer->GetValue(), Make(VT::Integer, 2));
    EXPECT_TRUE(capture.Contains("WriteValue(): scene: QelMapDP ID = " + std::to_string(scene->GetID()) +
                                 " internal flag is active."));
    EXPECT_TRUE(capture.Contains("Skipping inactive data point " + std::to_string(idle->GetID())));
    EXPECT_EQ(idle->GetValue().Type, VT::Empty);

    // This plain run brings the dimmer back to 1. Without it the 2 from the first run would still
    // be there, and the false condition below would prove nothing.
    ASSERT_TRUE(scene->SetState(Make(VT::Byte, static_cast<unsigned char>(1)), NoId));
    EXPECT_EQ(dimmer->GetValue(), Make(VT::Integer, 1));
    MakeConditionFalse(*scene);
    ASSERT_TRUE(scene->SetState(Make(VT::Byte, static_cast<unsigned char>(1)), NoId));
    EXPECT_EQ(dimmer->GetValue(), Make(VT::Integer, 2)) << "a false condition runs the opposite values";
}

TEST_F(Scenes, ManagerCreatesFindsAndRemovesScenes) {
    auto manager = MakeManager();
    // The last argument ends up in the two lowest UI flag bits: true gives 2, and false, tried
    // below with scene 6, gives 0.
    auto scene = manager->CreateSceneWithNumber_ptr(5, 0, true);
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->GetName(), "Scene5");
    EXPECT_GE(scene->GetID(), 1000000u);
    EXPECT_EQ(scene->GetMappingType(), Type::Scene);
    EXPECT_EQ(scene->GetSceneNumber(), 5u);
    EXPECT_EQ(scene->GetValueType(), VT::Byte);
    EXPECT_EQ(scene->GetOperations(), QelDP::WRITE);
    EXPECT_EQ(scene->GetUIFlags() & 0x3, 0x2u);
    EXPECT_EQ(scene->GetChannel_ptr(), channel);
    EXPECT_TRUE(channel->GetDataPointIds().Contains(scene->GetID()));
    EXPECT_TRUE(Lists(hub.dom->m_Root.m_DataPoints, scene->GetID()));
    EXPECT_TRUE(manager->GetDestinationDPs().Contains(scene->GetID()));
    // The manager keeps a record for each scene it creates, here Byte 1 with the state Missing.
    // Type, number and state are compared one by one so that a failure names the part that
    // differs.
    QELVALUE run = manager->GetDestinationValue(scene->GetID());
    EXPECT_EQ(run.Type, VT::Byte);
    EXPECT_EQ(run.Data.Byte, 1);
    EXPECT_EQ(run.State, QelValueState::Missing);
    // A number already in use returns the existing scene, so repeating the call cannot produce
    // duplicates.
    EXPECT_EQ(manager->CreateSceneWithNumber_ptr(5, 0, true), scene);
    EXPECT_EQ(manager->CreateSceneWithNumber_ptr(6, 0, false)->GetUIFlags() & 0x3, 0u);
    // A scene belongs to a channel, so a manager without one creates nothing and returns null.
    EXPECT_FALSE(MakeMap(Type::SceneManager)->CreateSceneWithNumber_ptr(1, 0, true)) << "no channel";

    {
        LogCapture capture;
        EXPECT_FALSE(manager->GetSceneByNumber_ptr(NoId));
        EXPECT_TRUE(capture.Contains("Invalid scene number: sceneMgr ID = " + std::to_string(manager->GetID())));
    }
    // Removing a number that has no scene counts as success, so callers need not look first.
    EXPECT_TRUE(manager->RemoveSceneWithNumber(9));
    // The test still holds the scene while the lookups below fail: the manager must take it out of
    // the registry, the channel and its own destinations itself, not leave that to the object's
    // end.
    const unsigned int id = scene->GetID();
    EXPECT_TRUE(manager->RemoveSceneWithNumber(5));
    EXPECT_FALSE(manager->GetDestinationDPs().Contains(id));
    EXPECT_FALSE(hub.container.GetObject_ptr(id));
    EXPECT_FALSE(channel->GetDataPointIds().Contains(id));
}

TEST_F(Scenes, ClearSceneSetBothWays) {
    auto manager = MakeManager();
    auto one = manager->CreateSceneWithNumber_ptr(1, 0, true);
    auto two = manager->CreateSceneWithNumber_ptr(2, 0, true);
    auto other = MakeDP(VT::Integer, "Other");
    manager->AddDestinationDP(other->GetID());
    // Gives the opposite map an entry, so the last check can tell whether clearing reached that
    // map as well.
    manager->SetDestinationOppositeValue(one->GetID(), Make(VT::Integer, 0));
    MakeConditionFalse(*manager);

    // The two arguments act independently: the first clears the scenes and destinations, the
    // second the conditions. With (false, true) the condition empties while two scenes and the
    // other datapoint stay, 3 destinations in all.
    EXPECT_TRUE(manager->ClearSceneSet(false, true));
    EXPECT_EQ(manager->GetMapCondition().GetSingleConditionCount(), 0u);
    EXPECT_EQ(manager->GetDestinationDPs().GetCount(), 3u);

    // The ids are taken before the handles are reset, as the pointers are null afterwards. Letting
    // go of them leaves no owner in the test that would keep the scenes alive.
    const unsigned int ids[] = {one->GetID(), two->GetID()};
    one.reset();
    two.reset();
    EXPECT_TRUE(manager->ClearSceneSet(true, false));
    for (unsigned int id : ids) EXPECT_FALSE(hub.container.GetObject_ptr(id));
    EXPECT_TRUE(hub.container.GetObject_ptr(other->GetID())) << "other destinations stay in the model";
    // The other datapoint is unlinked along with the scenes, though just the scenes are deleted
    // from the model.
    EXPECT_EQ(manager->GetDestinationDPs().GetCount(), 0u);
    // Listed again because an id that is not a destination always reads as Empty. Had its record
    // survived, the old Integer 0 would come back.
    manager->AddDestinationDP(ids[0]);
    EXPECT_EQ(manager->GetDestinationOppositeValue(ids[0]).Type, VT::Empty);
}

// Gives the manager cases two ready scenes with one member each: scene 1 stores 10 for the first
// member and scene 2 stores 20 for the second, so the member values show which scene ran.
class SceneManager : public Scenes {
protected:
    void SetUp() override {
        // Must come first: the manager and its scenes need the channel created there, and the
        // members report to its notification thread.
        Scenes::SetUp();
        manager = MakeManager();
        for (unsigned int n : {1u, 2u}) {
            auto scene = manager->CreateSceneWithNumber_ptr(n, 0, true);
            auto member = Member(VT::Integer, n == 1 ? "one" : "two");
            scene->AddDestinationDP(member->GetID());
            scene->SetDestinationValue(member->GetID(), Make(VT::Integer, static_cast<int>(n * 10)));
            members.push_back(member);
            scenes.push_back(scene);
        }
    }
    // Member values of scene 1 and 2.
    std::vector<QELVALUE> Values() const { return {members[0]->GetValue(), members[1]->GetValue()}; }

    std::shared_ptr<QelMapDP> manager;
    // Members and scenes are parallel lists in order of scene number, so index 0 belongs to scene
    // 1 and index 1 to scene 2.
    std::vector<std::shared_ptr<QelVarDP>> members;
    std::vector<std::shared_ptr<QelMapDP>> scenes;
};

TEST_F(SceneManager, NumbersRunOrTeach) {
    const QELVALUE empty;
    ASSERT_TRUE(manager->SetState(Make(VT::Integer, 2), NoId));
    EXPECT_EQ(Values(), (std::vector<QELVALUE>{empty, Make(VT::Integer, 20)}));
    EXPECT_EQ(Sources("two"), std::vector<std::string>{"s:42:2"});

    members[1]->SetValue(Make(VT::Integer, 25), true, false, "");
    // The sign chooses between running and teaching, the magnitude is the scene number. The stored
    // 20 becomes the member's current 25.
    ASSERT_TRUE(manager->SetState(Make(VT::Integer, -2), NoId));
    EXPECT_EQ(scenes[1]->GetDestinationValue(members[1]->GetID()), Make(VT::Integer, 25)) << "-2 teaches scene 2";

    // Scene 3 is missing: nothing, or the channel's fallback.
    members[0]->SetValue(Make(VT::Integer, 0), true, false, "");
    // An unknown number is no error: SetState succeeds and the 0 just placed in the first member
    // stays. A run of scene 1 would turn it into 10.
    ASSERT_TRUE(manager->SetState(Make(VT::Integer, 3), NoId));
    EXPECT_EQ(members[0]->GetValue(), Make(VT::Integer, 0));
    // Fallback texts that give no usable number are ignored. "x1" does not begin with a digit, and
    // 99999999999 is larger than a 32-bit number can hold.
    for (const char* bad : {"", "x1", "99999999999"}) {
        channel->SetMetaData(QelMapDP::sm_metadataFallbackScene, bad);
        ASSERT_TRUE(manager->SetState(Make(VT::Integer, 3), NoId));
        EXPECT_EQ(members[0]->GetValue(), Make(VT::Integer, 0)) << bad;
    }
    // Leading digits are enough: "1a" is read as 1, so the missing scene 3 is replaced by scene 1
    // and its member gets 10.
    channel->SetMetaData(QelMapDP::sm_metadataFallbackScene, "1a");
    LogCapture capture;
    ASSERT_TRUE(manager->SetState(Make(VT::Integer, 3), NoId));
    EXPECT_EQ(members[0]->GetValue(), Make(VT::Integer, 10));
    EXPECT_TRUE(capture.Contains("Requested scene number 3 in channel 42 not found, using fallback scene number: 1"));
}

TEST_F(SceneManager, LearnSceneMetadataOfTheTrigger) {
    auto button = MakeDP(VT::Integer, "Button");
    for (const auto& [text, learns] : {std::pair{"TRUE", true}, {"true", false}, {"FALSE", false}}) {
        SCOPED_TRACE(text);
        // The metadata sits on the datapoint that triggers the write and is found through the
        // trigger id. It is compared exactly, so "TRUE" teaches while "true" runs the scene like
        // any other text.
        button->SetMetaData(QelMapDP::sm_metadataLearnSceneName, text);
        members[1]->SetValue(Make(VT::Integer, 33), true, false, "");
        // Each round starts with 33 in the member and 20 in the record. Teaching copies 33 into
        // the record; running copies 20 into the member. Both end up equal, and the number tells
        // which way it went.
        scenes[1]->SetDestinationValue(members[1]->GetID(), Make(VT::Integer, 20));
        ASSERT_TRUE(manager->WriteValueSceneManager(Make(VT::Integer, 2), button->GetID()));
        EXPECT_EQ(scenes[1]->GetDestinationValue(members[1]->GetID()), Make(VT::Integer, learns ? 33 : 20));
        EXPECT_EQ(members[1]->GetValue(), Make(VT::Integer, learns ? 33 : 20));
    }
}

TEST_F(SceneManager, UnconvertibleValueRunsNothing) {
    LogCapture capture;
    // The conversion to a number fails before a scene is chosen, so the write is refused and
    // neither member leaves its Empty state.
    EXPECT_FALSE(manager->WriteValueSceneManager(Make(VT::String, "two"), NoId));
    EXPECT_TRUE(capture.Contains("Invalid scene value: sceneMgr ID = "));
    EXPECT_EQ(Values(), (std::vector<QELVALUE>{QELVALUE(), QELVALUE()}));
}

TEST_F(SceneManager, FalseConditionWithoutOppositeValues) {
    // A false condition makes the manager use its opposite records. A newly created scene has
    // none, so the positive number 1 is refused instead of running scene 1.
    MakeConditionFalse(*manager);
    LogCapture capture;
    EXPECT_FALSE(manager->WriteValueSceneManager(Make(VT::Integer, 1), NoId));
    EXPECT_TRUE(capture.Contains("Condition is false, so ignore scenes: sceneMgr ID = "));
    // An opposite record is itself a value sent to the scene, so it can hold the learn command.
    // Writing 1 then teaches scene 1, whose stored 10 becomes 44.
    manager->SetDestinationOppositeValue(scenes[0]->GetID(), QelMapDP::LearnCommand());
    members[0]->SetValue(Make(VT::Integer, 44), true, false, "");
    EXPECT_TRUE(manager->WriteValueSceneManager(Make(VT::Integer, 1), NoId));
    EXPECT_EQ(scenes[0]->GetDestinationValue(members[0]->GetID()), Make(VT::Integer, 44))
        << "the opposite value taught the scene";
}

// Recalled on one thread while taught on another: the maps stay consistent.
TEST_F(SceneManager, RecallAndLearnOnTwoThreads) {
    std::thread recall([&] {
        for (int i = 0; i < 300; ++i) manager->SetState(Make(VT::Integer, 1), NoId);
    });
    std::thread learn([&] {
        for (int i = 0; i < 300; ++i) {
            // The member alternates between 10 and 11 before each -1, so learning keeps changing
            // the record that the other thread is reading.
            members[0]->SetState(Make(VT::Integer, i % 2 == 0 ? 10 : 11), NoId);
            manager->SetState(Make(VT::Integer, -1), NoId);
        }
    });
    recall.join();
    learn.join();
    // Either number is correct. The recall may write an old 10 into the member after the 11 was
    // set and before it is learned, so the order of the threads decides; another value would mean
    // a damaged record.
    const QELVALUE stored = scenes[0]->GetDestinationValue(members[0]->GetID());
    EXPECT_TRUE(stored == Make(VT::Integer, 10) || stored == Make(VT::Integer, 11)) << stored.ToString();
}

// The host's project: an "Evening" channel with a scene manager, two lamps
// and a blind, and a motion link.
class HostHook {
public:
    // Static because the handler is registered as a plain function with a context pointer; self
    // must be the hook that was passed along with it.
    static bool Write(void* self, std::string_view, const QelDP& dp, const QELVALUE& value, unsigned int,
                      std::string_view) {
        auto* hook = static_cast<HostHook*>(self);
        // Member writes may come from other threads than the one reading the list, so both sides
        // take the lock, and Writes() returns a copy rather than a reference.
        std::lock_guard lock(hook->m_lock);
        hook->writes.emplace_back(dp.GetName(), value);
        return true;
    }
    std::vector<std::pair<std::string, QELVALUE>> Writes() {
        std::lock_guard lock(m_lock);
        return writes;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<std::string, QELVALUE>> writes;
};

TEST_F(Scenes, EveningEndToEnd) {
    HostHook host;
    QelDP::SetDefaultWriteHandler(&HostHook::Write, &host);
    // The default handler is shared by all datapoints and points at the local hook. The guard
    // clears it even when an ASSERT leaves the test early, and as it is declared after the hook,
    // it does so before the hook is destroyed.
    struct Restore {
        ~Restore() { QelDP::SetDefaultWriteHandler(nullptr, nullptr); }
    } restore;
    auto manager = MakeManager();
    manager->CreateSceneWithNumber_ptr(1, 0, false);
    auto evening = manager->CreateSceneWithNumber_ptr(2, 0, false);
    auto dimmer = Member(VT::Scaling, "dimmer");
    auto lamp = Member(VT::Binary, "lamp");
    auto blind = Member(VT::Scaling, "blind");
    for (const auto& dp : {dimmer, lamp, blind}) {
        dp->SetFieldHandler("Lamps");
        evening->AddDestinationDP(dp->GetID());
    }
    // Given before teaching so that learning is seen to replace the value alone: 0 becomes 40 and
    // the delay of 30 seconds stays.
    evening->SetDestinationValueData(blind->GetID(), {Make(VT::Scaling, 0.0), {}, true, true, 30});

    ASSERT_TRUE(dimmer->SetState(Make(VT::Scaling, 80.0), NoId));
    ASSERT_TRUE(lamp->SetState(Make(VT::Binary, true), NoId));
    ASSERT_TRUE(blind->SetState(Make(VT::Scaling, 40.0), NoId));
    ASSERT_TRUE(manager->SetState(Make(VT::Integer, -2), NoId));
    // Dimmer and lamp are moved away from the learned state so that the recall has something to
    // restore; the count taken afterwards separates the recall's writes from these.
    ASSERT_TRUE(dimmer->SetState(Make(VT::Scaling, 10.0), NoId));
    ASSERT_TRUE(lamp->SetState(Make(VT::Binary, false), NoId));
    const std::size_t writesBefore = host.Writes().size();

    ASSERT_TRUE(manager->SetState(Make(VT::Integer, 2), NoId));
    EXPECT_EQ(dimmer->GetValue(), Make(VT::Scaling, 80.0));
    EXPECT_EQ(lamp->GetValue(), Make(VT::Binary, true));
    EXPECT_EQ(Sources("dimmer").back(), "s:42:2");
    EXPECT_EQ(Sources("lamp").back(), "s:42:2");
    // The recall touches three members, but two are written at once and the blind becomes a
    // scheduler job, hence an increase of two.
    EXPECT_EQ(host.Writes().size(), writesBefore + 2) << "the blind waits";
    ASSERT_EQ(scheduler.Pending().size(), 1u);
    EXPECT_EQ(scheduler.Pending()[0].objectId, blind->GetID());
    EXPECT_EQ(scheduler.Pending()[0].due, clock.NowSeconds() + 30);
    // Checks both sides of the due time: nothing runs after 29 seconds, and the one further second
    // makes 30 and releases the job.
    clock.Advance(29s);
    EXPECT_EQ(scheduler.RunDue(), 0u);
    clock.Advance(1s);
    EXPECT_EQ(scheduler.RunDue(), 1u);
    EXPECT_EQ(blind->GetValue(), Make(VT::Scaling, 40.0));
    // The job must carry the scene source along, otherwise a delayed write could no longer be
    // traced to scene 2.
    EXPECT_EQ(Sources("blind").back(), "s:42:2");

    // Motion: the sensor's value goes to the corridor lamp and, mapped, "off"
    // to a second lamp a minute later.
    auto sensor = MakeDP(VT::Binary, "Motion");
    auto corridor = Member(VT::Binary, "corridor");
    auto stairs = Member(VT::Binary, "stairs");
    auto motion = MakeMap(Type::Link);
    motion->SetValueType(VT::Binary);
    motion->AddSourceDP(sensor->GetID());
    motion->AddDestinationDP(corridor->GetID());
    motion->AddDestinationDP(stairs->GetID());
    // A record with an Empty value lets a link pass on what was written, so the corridor follows
    // the sensor.
    motion->SetDestinationValue(corridor->GetID(), QELVALUE());
    motion->SetDestinationValueData(stairs->GetID(), {Make(VT::Binary, false), {}, true, true, 60});
    // Switched on beforehand, so the delayed "off" is a visible change and the check right after
    // the motion can show that it has not happened yet.
    stairs->SetValue(Make(VT::Binary, true), true, false, "");
    // The link is written directly, with the sensor's id as the trigger. The immediate and the
    // delayed write must both report that id, so the job has to keep it for the full 60 seconds.
    ASSERT_TRUE(motion->SetState(Make(VT::Binary, true), sensor->GetID()));
    EXPECT_EQ(corridor->GetValue(), Make(VT::Binary, true));
    EXPECT_EQ(corridor->GetLastTriggeredDpID(), sensor->GetID());
    EXPECT_EQ(stairs->GetValue(), Make(VT::Binary, true));
    clock.Advance(60s);
    EXPECT_EQ(scheduler.RunDue(), 1u);
    EXPECT_EQ(stairs->GetValue(), Make(VT::Binary, false));
    EXPECT_EQ(stairs->GetLastTriggeredDpID(), sensor->GetID());
}

}  // namespace
