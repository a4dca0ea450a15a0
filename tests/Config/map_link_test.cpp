/*
 * Link datapoints are driven here through creation, per-destination records, removal and
 * execution, with destinations observed through their values, the captured log and the scheduler.
 * A value written to a link is looked up per destination: a record can replace it, a delay sends
 * it to the scheduler, and without a record it goes through as written. Two record maps, normal
 * and opposite, are keyed by destination id, and an id has to be listed as a destination before a
 * setter accepts it. The later cases rely on this and relist an id to prove that its records were
 * dropped.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/DataPointTestUtil.h"
#include "Config/MapTestUtil.h"
#include "Config/qelManageDP.h"
#include "support/NotifyHandlerOwner.h"
#include "support/TestSupport.h"

using namespace MapTest;
using TestSupport::LogCapture;
using Type = QelMapDP::Type;
using namespace std::chrono_literals;

namespace {

// Adds nothing to the base; it gives the link cases a suite name of their own, while the hub and
// the helpers used in the bodies are inherited.
class MapLink : public Fixture {};

TEST_F(MapLink, NewMapDatapoint) {
    // The last argument decides the id range, seen here on the condition: false gives ids from
    // 1000000 up, true gives ids from 1000 to 999999.
    auto map = DOM::AddMapDP(*hub.dom, NoId, false);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->GetName(), "MapDP");
    EXPECT_EQ(map->GetType(), 0x10041u);
    // A type matches when the bits asked for are present in 0x10041. 0x41 and 0x1 are contained in
    // it; 0x141 also asks for 0x100 and 0x20041 for 0x20000, which the type lacks, so sharing 0x41
    // is not enough.
    EXPECT_TRUE(map->IsTypeOf(0x41) && map->IsTypeOf(0x1));
    EXPECT_FALSE(map->IsTypeOf(0x141) || map->IsTypeOf(0x20041));
    EXPECT_EQ(map->GetMappingType(), Type::None);
    EXPECT_EQ(map->GetSourceDPs().GetCount(), 0u);
    EXPECT_EQ(map->GetDestinationDPs().GetCount(), 0u);
    EXPECT_EQ(map->GetSceneNumber(), NoId);
    EXPECT_EQ(map->GetTriggerDelay(), 0);
    EXPECT_TRUE(map->GetLearnFlag());
    EXPECT_EQ(map->GetLastTriggerTime(), 0);
    const QelCondition& condition = map->GetMapCondition();
    EXPECT_EQ(condition.GetName(), "MapCondition");
    EXPECT_FALSE(condition.IsEnabled());
    EXPECT_TRUE(condition.GetUIFlags() & 0x2);
    EXPECT_GE(condition.GetID(), 1000000u);
    // The condition is registered under its own id, and the registry must hand back the very
    // object the map refers to, not a copy; hence the comparison of addresses.
    EXPECT_EQ(hub.container.GetObject_ptr(condition.GetID()).get(), &condition);
    EXPECT_TRUE(Lists(hub.dom->m_Root.m_DataPoints, map->GetID()));

    auto ordinary = DOM::AddMapDP(*hub.dom, NoId, true);
    ASSERT_TRUE(ordinary);
    EXPECT_GE(ordinary->GetMapCondition().GetID(), 1000u);
    EXPECT_LT(ordinary->GetMapCondition().GetID(), 1000000u);

    // Starts as Integer 3 so that the Empty type afterwards proves ReadValue overwrote the
    // caller's value instead of leaving it alone.
    QELVALUE read = Make(VT::Integer, 3);
    EXPECT_TRUE(map->ReadValue(read));
    EXPECT_EQ(read.Type, VT::Empty);
}

TEST_F(MapLink, DestructionLeavesTheRoutedCollectionsAndTheRegistry) {
    auto map = DOM::AddMapDP(*hub.dom, NoId, false);
    // Both ids are copied while the map is alive, since the checks after the reset can no longer
    // ask the map or its condition.
    const unsigned int id = map->GetID();
    const unsigned int conditionId = map->GetMapCondition().GetID();
    QelRoot& root = hub.dom->m_Root;
    auto links = std::dynamic_pointer_cast<QelEnum>(hub.container.GetObject_ptr(QelRoot::LinksId));
    auto scenes = std::dynamic_pointer_cast<QelEnum>(hub.container.GetObject_ptr(QelRoot::ScenesId));
    ASSERT_TRUE(links && scenes);
    links->Add(map.get(), 0);
    scenes->Add(map.get(), 0);
    // The map has two owners to shed, the container and the local handle. After both are gone its
    // destruction has to clear the three lists by itself and take the condition out of the
    // registry too.
    hub.container.Remove(id);
    map.reset();
    EXPECT_FALSE(Lists(*links, id));
    EXPECT_FALSE(Lists(*scenes, id));
    EXPECT_FALSE(Lists(root.m_DataPoints, id));
    EXPECT_FALSE(hub.container.GetObject_ptr(conditionId));
}

TEST(MapTypeNames, BothWays) {
    const struct {
        const char* text;
        Type type;
    } names[] = {{"None", Type::None},   {"Link", Type::Link},           {"Scene", Type::Scene},
                 {"Scene Manager", Type::SceneManager}, {"scene", Type::None}, {"Scenes", Type::None},
                 {"", Type::None}};
    // The lookup is exact and case-sensitive. Text that matches no name yields None, as "scene"
    // and "Scenes" do, so a None result does not tell a valid "None" from a misspelt name.
    for (const auto& n : names) EXPECT_EQ(QelMapDP::GetMappingTypeFromName(n.text), n.type) << n.text;
    // Just the three rows with a distinct type can be turned back into their text; several texts
    // share None, so that name is checked separately below.
    for (const auto& n : {names[1], names[2], names[3]}) {
        EXPECT_EQ(QelMapDP::GetNameFromMappingType(n.type), n.text);
    }
    EXPECT_EQ(QelMapDP::GetNameFromMappingType(Type::None), "None");
    // Values outside the named types must produce a fixed text, so a number read from elsewhere
    // can still be printed.
    EXPECT_EQ(QelMapDP::GetNameFromMappingType(Type{3}), "<unknown>");
    EXPECT_EQ(QelMapDP::GetNameFromMappingType(Type{9}), "<unknown>");
}

TEST_F(MapLink, TriggerDelay) {
    auto map = MakeMap(Type::None);
    map->SetValueType(VT::Integer);
    map->SetTriggerDelay(10);
    const std::int64_t t = clock.NowSeconds();
    // A write is refused when more than 0 and fewer than 10 seconds have passed since the last
    // accepted one. t+5 is 5 seconds after t and fails, t+10 is exactly 10 and passes. The repeat
    // at t+10 (0 seconds) and the step back to t+3 (-7 seconds) pass as well, and t+3 becomes the
    // new base: t+4 fails, t+13 passes.
    const struct {
        std::int64_t at;
        bool passes;
    } writes[] = {{t, true}, {t + 5, false}, {t + 10, true}, {t + 10, true}, {t + 3, true} /* clock set back */,
                  {t + 4, false}, {t + 13, true}};
    std::int64_t lastAccepted = 0;
    for (const auto& w : writes) {
        SCOPED_TRACE(w.at - t);
        clock.Set(w.at);
        LogCapture capture;
        EXPECT_EQ(map->WriteValue(Make(VT::Integer, 1), NoId), w.passes);
        EXPECT_EQ(capture.Contains("QelMapDP::WriteValue(): within the trigger delay 10"), !w.passes);
        // A refused write must not move the base time. Had t+5 counted, t+10 would be 5 seconds
        // after it and be refused, and a steady stream of early writes could block the map for
        // good.
        if (w.passes) lastAccepted = w.at;
        EXPECT_EQ(map->GetLastTriggerTime(), lastAccepted);
    }
}

TEST_F(MapLink, NoneStoresTwice) {
    auto map = MakeMap(Type::None);
    map->SetValueType(VT::Integer);
    // Both stores carry the same 4, so the map is told to report a value even when it is
    // unchanged; that makes the second store visible as a second notification.
    map->SetValueEventAlways(true);
    DataPointTest::Recorder recorder;
    map->RegisterOnValueChange(recorder.Callback("map"));
    // Declared after the recorder, so it is destroyed first and its thread cannot call into a
    // recorder that is already gone.
    TestSupport::RunningNotifyHandler notify;
    ASSERT_TRUE(map->SetState(Make(VT::Integer, 4), NoId));
    // Notifications arrive through a queue. Counting before it has run could see fewer than the
    // two expected.
    ASSERT_TRUE(notify.Drain());
    EXPECT_EQ(recorder.Count(), 2u);
    EXPECT_EQ(map->GetValue(), Make(VT::Integer, 4));
}

// Each accessor with the line it logs for a listed destination without a record.
struct Getter {
    const char* name;
    // The two accessors that return a whole record are narrowed to its Value in the table, so one
    // signature fits all six.
    std::function<QELVALUE(const QelMapDP&, unsigned int)> get;
    const char* line;
};

TEST_F(MapLink, ValueMapGettersWithoutRecords) {
    auto map = MakeMap(Type::Link);
    // 4000 is listed but gets no record, while 4001 is never listed. The accessors treat these
    // differently: an unlisted id gives Empty in silence, a listed one gives Empty with the state
    // Missing and one log line.
    map->AddDestinationDP(4000);
    const std::vector<Getter> getters{
        {"value", [](const QelMapDP& m, unsigned id) { return m.GetDestinationValue(id); },
         "GetDestinationValue(): no destination value exists for ID = 4000"},
        {"parameter", [](const QelMapDP& m, unsigned id) { return m.GetDestinationValueParameter(id); },
         "GetDestinationValueParameter(): no destination value exists for ID = 4000"},
        {"data", [](const QelMapDP& m, unsigned id) { return m.GetDestinationValueData(id).Value; },
         "GetDestinationValueData(): no destination value exists for ID = 4000"},
        {"opposite", [](const QelMapDP& m, unsigned id) { return m.GetDestinationOppositeValue(id); },
         "GetDestinationOppositeValue(): no destination value exists"},
        {"opposite parameter", [](const QelMapDP& m, unsigned id) { return m.GetDestinationOppositeValueParameter(id); },
         "GetDestinationOppositeValueParameter(): no destination value exists for ID = 4000"},
        {"opposite data", [](const QelMapDP& m, unsigned id) { return m.GetDestinationOppositeValueData(id).Value; },
         "GetDestinationOppositeValueData(): no destination value exists for ID = 4000"},
    };
    for (const Getter& g : getters) {
        SCOPED_TRACE(g.name);
        LogCapture capture;
        EXPECT_EQ(g.get(*map, 4001).Type, VT::Empty);
        EXPECT_EQ(capture.Text(), "") << "not a destination: no line";
        const QELVALUE missing = g.get(*map, 4000);
        EXPECT_EQ(missing.Type, VT::Empty);
        EXPECT_EQ(missing.State, QelValueState::Missing);
        ASSERT_EQ(capture.Messages().size(), 1u);
        EXPECT_EQ(capture.Messages()[0], g.line);
        // The opposite value accessor differs from the other five in two ways: it logs at info
        // level, and its text carries no id. The message is compared whole, so a change to either
        // shows up here.
        const bool info = std::string(g.name) == "opposite";
        EXPECT_NE(capture.Lines()[0].find(info ? "Info" : "Error"), std::string::npos) << capture.Lines()[0];
    }
    // The record returned for an unlisted id is a usable default: both flags set, no delay,
    // nothing mapped. A caller cannot tell from the flags that no record exists.
    const QelMapDP::_VALUE_MAP_DATA record = map->GetDestinationValueData(4001);
    EXPECT_TRUE(record.Active && record.SecondFlag);
    EXPECT_EQ(record.Delay, 0);
    EXPECT_EQ(record.Parameter.Type, VT::Empty);
}

TEST_F(MapLink, ValueMapSetters) {
    auto map = MakeMap(Type::Link);
    map->AddDestinationDP(4000);
    const QELVALUE v = Make(VT::Integer, 5);
    const QELVALUE p = Make(VT::String, "param");
    struct Setter {
        const char* name;
        // The lambdas capture v and p by reference, so those two must stay alive as long as the
        // table is used.
        std::function<bool(QelMapDP&, unsigned)> set;
        bool opposite;
        // What the record should hold after the setter has run with no earlier record. A part the
        // setter does not take stays Empty, for example the value after a parameter setter.
        QELVALUE value, parameter;
    };
    const std::vector<Setter> setters{
        {"value", [&](QelMapDP& m, unsigned id) { return m.SetDestinationValue(id, v); }, false, v, {}},
        {"value and parameter", [&](QelMapDP& m, unsigned id) { return m.SetDestinationValue(id, v, p); }, false, v, p},
        {"parameter", [&](QelMapDP& m, unsigned id) { return m.SetDestinationValueParameter(id, p); }, false, {}, p},
        {"opposite", [&](QelMapDP& m, unsigned id) { return m.SetDestinationOppositeValue(id, v); }, true, v, {}},
        {"opposite and parameter", [&](QelMapDP& m, unsigned id) { return m.SetDestinationOppositeValue(id, v, p); },
         true, v, p},
        {"opposite parameter", [&](QelMapDP& m, unsigned id) { return m.SetDestinationOppositeValueParameter(id, p); },
         true, {}, p},
    };
    for (const Setter& s : setters) {
        SCOPED_TRACE(s.name);
        // An unlisted id is refused, so no record can come into being for something that is not a
        // destination.
        EXPECT_FALSE(s.set(*map, 4001));
        EXPECT_TRUE(s.set(*map, 4000));
        const auto record = s.opposite ? map->GetDestinationOppositeValueData(4000) : map->GetDestinationValueData(4000);
        // Each case also reads the map it did not write, to catch a setter that stores in the
        // wrong one or in both.
        const auto other = s.opposite ? map->GetDestinationValueData(4000) : map->GetDestinationOppositeValueData(4000);
        EXPECT_EQ(record.Value, s.value);
        EXPECT_EQ(record.Parameter, s.parameter);
        EXPECT_TRUE(record.Active && record.SecondFlag);
        EXPECT_EQ(record.Delay, 0);
        EXPECT_EQ(other.Value.Type, VT::Empty) << "the other map is untouched";
        // Both records have to go before the next case. Otherwise the parameter setter, which
        // follows the one for value and parameter, would find the old 5 still in place where an
        // Empty value is expected.
        map->ClearDestinationValue(4000);
        map->ClearDestinationOppositeValue(4000);
    }

    // A setter replaces only its parts; the record's flags and delay stay.
    map->SetDestinationValueData(4000, {Make(VT::Integer, 1), p, false, false, 30});
    // The record just stored has both flags off and a delay of 30, unlike the defaults. A setter
    // that built a new record instead of editing this one would show up as flags on and delay 0.
    QELVALUE missingState = Make(VT::Integer, 9);
    missingState.State = QelValueState::Missing;
    map->SetDestinationValue(4000, missingState);
    const auto kept = map->GetDestinationValueData(4000);
    EXPECT_EQ(kept.Value.State, QelValueState::Missing) << "copied whole, state included";
    EXPECT_EQ(kept.Parameter, p);
    EXPECT_FALSE(kept.Active || kept.SecondFlag);
    EXPECT_EQ(kept.Delay, 30);

    LogCapture capture;
    // The first call finds a record and logs nothing; the repeat finds none and logs. Unlike the
    // accessors, clearing does not stay silent for an id that is not listed, which 4002 shows.
    map->ClearDestinationValue(4000);
    map->ClearDestinationValue(4000);
    map->ClearDestinationOppositeValue(4002);
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{
                                      "ClearDestinationValue(): no destination object exists, id = 4000",
                                      "ClearDestinationOppositeValue(): no destination object exists, id = 4002"}));
}

TEST_F(MapLink, RemovingDestinations) {
    auto map = MakeMap(Type::Link);
    for (unsigned int id : {4000u, 4001u, 4002u}) {
        map->AddDestinationDP(id);
        // The same ids serve as sources and destinations, so a removal that touched the wrong list
        // would be noticed in the source count.
        map->AddSourceDP(id);
        map->SetDestinationValue(id, Make(VT::Integer, 1));
        map->SetDestinationOppositeValue(id, Make(VT::Integer, 0));
    }
    EXPECT_FALSE(map->RemoveDestinationDP(4100));
    EXPECT_TRUE(map->RemoveDestinationDP(4001));
    EXPECT_EQ(map->GetDestinationDPs().GetIds(), (std::vector<DWORD>{4000, 4002}));
    EXPECT_EQ(map->GetSourceDPs().GetCount(), 3u) << "sources stay";
    // The id must be listed again before its records are read: an unlisted id reads as Empty in
    // any case, which would prove nothing. Empty after relisting shows that removal erased the
    // record in both maps.
    map->AddDestinationDP(4001);
    EXPECT_EQ(map->GetDestinationValue(4001).Type, VT::Empty) << "its records went with it";
    EXPECT_EQ(map->GetDestinationOppositeValue(4001).Type, VT::Empty);

    // The bulk form must keep the same rule as the single one, list entry and records together;
    // 4000 is relisted below to check that its opposite 0 is gone.
    map->RemoveDestinationDPs({4000, 4002});
    EXPECT_EQ(map->GetDestinationDPs().GetIds(), (std::vector<DWORD>{4001}));
    map->AddDestinationDP(4000);
    EXPECT_EQ(map->GetDestinationOppositeValue(4000).Type, VT::Empty);
    map->RemoveSourceDPs({4000, 4001});
    EXPECT_TRUE(map->RemoveSourceDP(4002));
    // The id has just been removed, so a second removal finds nothing and reports false.
    EXPECT_FALSE(map->RemoveSourceDP(4002));
}

TEST_F(MapLink, ExecuteLink) {
    struct Case {
        const char* name;
        // Runs after the destination has been linked, so a case can add records for it, make the
        // condition false or swap it for another id.
        std::function<void(QelMapDP&, QelVarDP&)> prepare;
        QELVALUE written;
        std::optional<QELVALUE> received;  // empty: the destination is not written
        bool result;
        // Log text the case must produce, up to the id that varies; an empty text means the log is
        // not looked at.
        const char* line;
    };
    const std::vector<Case> cases{
        {"no record passes the value", [](QelMapDP&, QelVarDP&) {}, Make(VT::Integer, 21), Make(VT::Integer, 21), true,
         "GetDestinationValueData(): no destination value exists for ID = "},
        {"mapped value", [](QelMapDP& m, QelVarDP& d) { m.SetDestinationValue(d.GetID(), Make(VT::Integer, 3)); },
         Make(VT::Integer, 21), Make(VT::Integer, 3), true, ""},
        {"condition false: opposite value",
         [this](QelMapDP& m, QelVarDP& d) {
             m.SetDestinationValue(d.GetID(), Make(VT::Integer, 3));
             m.SetDestinationOppositeValue(d.GetID(), Make(VT::Integer, 4));
             MakeConditionFalse(m);
         },
         Make(VT::Integer, 21), Make(VT::Integer, 4), true, ""},
        {"condition false without opposite: the value",
         [this](QelMapDP& m, QelVarDP& d) {
             // A false condition moves the lookup to the opposite map and does not fall back to
             // the normal record. With no opposite record there, the written 21 goes through and
             // not the mapped 3.
             m.SetDestinationValue(d.GetID(), Make(VT::Integer, 3));
             MakeConditionFalse(m);
         },
         Make(VT::Integer, 21), Make(VT::Integer, 21), true, ""},
        {"missing destination",
         [](QelMapDP& m, QelVarDP&) {
             // The sole destination is exchanged for an id under which no object is registered, so
             // the lookup fails and the failure comes back through SetState.
             m.RemoveDestinationDP(m.GetDestinationDPs().GetObjectIDAt(0));
             m.AddDestinationDP(987654);
         },
         Make(VT::Integer, 21), std::nullopt, false,
         "ExecuteLink(): No destination DP found. QelMapDP ID = "},
        {"empty value", [](QelMapDP&, QelVarDP&) {}, QELVALUE(), std::nullopt, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new map and destination per case, so that no record, condition or stored value carries
        // over.
        auto map = MakeMap(Type::Link);
        map->SetValueType(VT::Integer);
        auto dest = MakeDP(VT::Integer, "Dest");
        map->AddDestinationDP(dest->GetID());
        c.prepare(*map, *dest);
        LogCapture capture;
        EXPECT_EQ(map->SetState(c.written, 33), c.result);
        if (c.received) {
            EXPECT_EQ(dest->GetValue(), *c.received);
            // The 33 given to SetState as the trigger must reach the destination unchanged; the
            // link does not put its own id in its place.
            EXPECT_EQ(dest->GetLastTriggeredDpID(), 33u);
        } else {
            EXPECT_EQ(dest->GetValue().Type, VT::Empty);
        }
        // The case with an empty value is left out, because a map that stored nothing could equal
        // an empty written value and the comparison would say nothing.
        if (c.written.Type != VT::Empty) {
            EXPECT_EQ(map->GetValue() == c.written, c.result) << "stored only when the link succeeded";
        }
        if (*c.line != '\0') {
            EXPECT_TRUE(capture.Contains(c.line)) << capture.Text();
        }
        // None of the records in the table has a delay, so destinations are written directly and
        // the scheduler must stay unused.
        EXPECT_TRUE(scheduler.Filed().empty());
    }
}

TEST_F(MapLink, DelayedDestinationGoesThroughTheScheduler) {
    auto map = MakeMap(Type::Link);
    auto dest = MakeDP(VT::Binary, "Lamp");
    map->AddDestinationDP(dest->GetID());
    // The mapped value is the opposite of the written one, so the job shows which was filed: it
    // must carry the mapped false, not the written true.
    map->SetDestinationValueData(dest->GetID(), {Make(VT::Binary, false), {}, true, true, 60});
    // Filing the job counts as success although the lamp has not been written yet. The job names
    // the map as its entry and the lamp as its object, keeps trigger 33, and has an empty source
    // because a link supplies none.
    ASSERT_TRUE(map->ExecuteLink(true, 33, Make(VT::Binary, true)));
    ASSERT_EQ(scheduler.Pending().size(), 1u);
    const SchedulerTest::Job job = scheduler.Pending()[0];
    EXPECT_EQ(job.entryId, map->GetID());
    EXPECT_EQ(job.objectId, dest->GetID());
    EXPECT_EQ(job.value, Make(VT::Binary, false));
    EXPECT_EQ(job.delay, 60u);
    EXPECT_EQ(job.triggerId, 33u);
    EXPECT_EQ(job.source, "");

    // The scheduler is scripted to refuse the next job; the refusal must come back as the link's
    // own result and be logged with both ids.
    scheduler.Script({false});
    LogCapture capture;
    EXPECT_FALSE(map->ExecuteLink(true, 33, Make(VT::Binary, true)));
    EXPECT_TRUE(capture.Contains("ExecuteLink(): AddSchedulerEntry failed: QelMapDP ID = " +
                                 std::to_string(map->GetID()) + " pdpDest ID = " + std::to_string(dest->GetID())));
}

TEST_F(MapLink, ResultIsTheLastDestinationWritten) {
    auto refusing = hub.container.CreateObject_ptr<DataPointTest::FieldDP>(QelObjectHandler::Managed, "Refuses", NoId);
    refusing->writeResult = false;
    auto accepting = MakeDP(VT::Integer, "Accepts");
    // The loop over destinations goes on after a failure, and each write replaces the result.
    // Refusing then accepting gives true, accepting then refusing gives false, so an earlier
    // failure shows just in the log, which is checked in both orders.
    for (bool refusingLast : {false, true}) {
        auto map = MakeMap(Type::Link);
        map->AddDestinationDP(refusingLast ? accepting->GetID() : refusing->GetID());
        map->AddDestinationDP(refusingLast ? refusing->GetID() : accepting->GetID());
        LogCapture capture;
        EXPECT_EQ(map->ExecuteLink(true, NoId, Make(VT::Integer, 1)), !refusingLast);
        EXPECT_TRUE(capture.Contains("ExecuteLink(): pdpDest->SetState failed: QelMapDP ID = "));
    }
}

// The deletion context takes a deleted datapoint out of every routed map
// datapoint, and a deleted map datapoint out of "Links" and "Scenes".
TEST_F(MapLink, DeletionContextRemovesFromMapDatapoints) {
    auto link = MakeMap(Type::Link);
    auto scene = MakeMap(Type::Scene);
    auto loose = MakeMap(Type::Link);
    auto links = std::dynamic_pointer_cast<QelEnum>(hub.container.GetObject_ptr(QelRoot::LinksId));
    auto scenes = std::dynamic_pointer_cast<QelEnum>(hub.container.GetObject_ptr(QelRoot::ScenesId));
    links->Add(link.get(), 0);
    scenes->Add(scene.get(), 0);
    auto sensor = MakeDP(VT::Integer, "Sensor");
    auto lamp = MakeDP(VT::Integer, "Lamp");
    // The sensor is source, destination and record key in all three maps, but the third map is in
    // neither list, so it shows how far the deletion reaches.
    for (const auto& map : {link, scene, loose}) {
        map->AddSourceDP(sensor->GetID());
        map->AddDestinationDP(sensor->GetID());
        map->SetDestinationValue(sensor->GetID(), Make(VT::Integer, 1));
        map->AddDestinationDP(lamp->GetID());
    }
    {
        LogCapture capture;
        QelManageDP::Remove context(*hub.dom, hub.container);
        // The sensor goes before the scene: the scene must still be listed at this point for its
        // own source and destination lists to be cleaned.
        EXPECT_TRUE(context.DeleteDP(*sensor));
        const std::string link_id = std::to_string(link->GetID());
        const std::string sensor_id = std::to_string(sensor->GetID());
        EXPECT_TRUE(capture.Contains("RemoveDPFromMapDP: removed source dp id= " + sensor_id + " mapdp id= " + link_id));
        EXPECT_TRUE(
            capture.Contains("RemoveDPFromMapDP: removed destination dp id= " + sensor_id + " mapdp id= " + link_id));
        // The test still holds the scene, so its destructor has not run. When it disappears from
        // the list, the context removed it, not the object's own clean-up.
        EXPECT_TRUE(context.DeleteDP(*scene));
    }
    for (const auto& map : {link, scene}) {
        EXPECT_FALSE(map->GetSourceDPs().Contains(sensor->GetID()));
        EXPECT_EQ(map->GetDestinationDPs().GetIds(), (std::vector<DWORD>{lamp->GetID()}));
    }
    EXPECT_TRUE(loose->GetSourceDPs().Contains(sensor->GetID())) << "not routed: not looked at";
    EXPECT_FALSE(Lists(*scenes, scene->GetID()));
    EXPECT_TRUE(Lists(*links, link->GetID()));

    // Deferred: the lists keep the ids until the pending run.
    link->AddSourceDP(lamp->GetID());
    // Deferred mode has to be set before DeleteDP. The call then just notes the lamp, and the maps
    // change when the pending run is made; that run is called on the moved context, which is
    // finished afterwards.
    QelManageDP::Remove deferred(*hub.dom, hub.container);
    deferred.DeferredMode = true;
    EXPECT_TRUE(deferred.DeleteDP(*lamp));
    EXPECT_TRUE(link->GetSourceDPs().Contains(lamp->GetID()));
    std::move(deferred).RunPendingDataPointDeletions();
    EXPECT_FALSE(link->GetSourceDPs().Contains(lamp->GetID()));
    // The lamp was source and destination of this link, so one pending run has to clear both
    // lists.
    EXPECT_EQ(link->GetDestinationDPs().GetCount(), 0u);
}

}  // namespace
