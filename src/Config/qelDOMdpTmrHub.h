#pragma once
// What the timer and calendar datapoints ask of the hub: the gateway's
// position for the sun times, and the runtime update that makes the timer
// thread take up changed settings. Without a hub both have an answer of
// their own, so the datapoints work in a container that has none.
#include "Config/qelDOMconfig.h"

class QelDomContainer;

namespace TimerHub {

// The gateway configuration's position; QelDefaultGatewayPosition without a hub.
QelGeoPosition GatewayPosition(const QelDomContainer& container);

// Asks a running runtime (one whose update handler is registered with the
// hub) to take up changed timer settings, without waiting; nothing while no
// runtime runs, so loading a project marks nothing modified. Callers hold no
// timer lock: the handler may run timer code on this thread.
void RequestTimerUpdate(const QelDomContainer& container);

}  // namespace TimerHub
