#pragma once
// The construction functions of project loading: each creates one object of
// its class under a fixed name, owned by the hub's container, registers it
// under the id (0: a new internal id, 0xFFFFFFFF: a new ordinary id, any
// other: that id, refused when taken) and lists it in its root collection.
// Empty on failure, with Error lines, and nothing of the object left behind.
// They neither mark the project modified nor notify the runtime: a caller
// that adds to a running project calls QelDOM::RTUpdate itself.
#include <memory>

class QelApplication;
class QelCalendarDP;
class QelComponent;
class QelDOM;
class QelDOMPrg;
class QelKnxDP;
class QelMapDP;
class QelTimerDP;
class QelUser;
class QelVarDP;

namespace DOM {

// "User" in collection 7.
std::shared_ptr<QelUser> AddUser(QelDOM& dom, unsigned id);
// "TimerDP" in collection 5; `defaults` gives it the default settings under id 0.
std::shared_ptr<QelTimerDP> AddTimerDP(QelDOM& dom, unsigned id, bool defaults);
// "CalendarDP" in collection 34 only; `defaults` as for AddTimerDP.
std::shared_ptr<QelCalendarDP> AddCalendarDP(QelDOM& dom, unsigned id, bool defaults);
// "VarDP" in collection 5.
std::shared_ptr<QelVarDP> AddVarDP(QelDOM& dom, unsigned id);
// "KNXDP" in collection 5.
std::shared_ptr<QelKnxDP> AddKnxDP(QelDOM& dom, unsigned id);
// "MapDP" in collection 5 only. The runtime routes source values only to
// members of "Links" (301) and "Scenes" (401): a caller that wants the map
// datapoint run adds it to one of them. Its condition gets a new ordinary id
// when `ordinaryConditionId`, else a new internal id.
std::shared_ptr<QelMapDP> AddMapDP(QelDOM& dom, unsigned id, bool ordinaryConditionId);
// "ProgramDP" in collection 15 only, with its three auxiliary datapoints
// under new internal ids in no collection.
std::shared_ptr<QelDOMPrg> AddProgram(QelDOM& dom, unsigned id);
// "Application" in collection 43.
std::shared_ptr<QelApplication> AddApplication(QelDOM& dom, unsigned id);
// "Component" in collection 11.
std::shared_ptr<QelComponent> AddComponent(QelDOM& dom, unsigned id);

}  // namespace DOM
