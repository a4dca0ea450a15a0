/*
 * Passes reads and writes to the host's default hooks and reduces their three outcomes to a bool.
 * The overloads without a user forward an empty one, so each direction has a single path.
 */
#include "Config/qelDOMdpTov.h"

#include "PAL/qelLog.h"

QelTovDP::QelTovDP(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelTovDP::~QelTovDP() = default;

bool QelTovDP::WriteValue(const QELVALUE& value, unsigned int triggerId) {
    return WriteValue(value, triggerId, std::string_view{});
}

bool QelTovDP::WriteValue(const QELVALUE& value, unsigned int triggerId, std::string_view user) {
    // A missing hook is no error: NoHook and Succeeded both answer true, and only Failed is
    // logged.
    if (CallDefaultWriteHook(value, triggerId, user) != DefaultHookCall::Failed) return true;
    QEL_LOG(Error, "Write handler failed on data point '{}' (ID = {}, Value = {}).", GetName(), GetID(),
            TextOf(value));
    return false;
}

bool QelTovDP::ReadValue(QELVALUE& value) { return ReadValue(value, std::string_view{}); }

bool QelTovDP::ReadValue(QELVALUE& value, std::string_view user) {
    switch (CallDefaultReadHook(value, GetFieldHandler(false), user)) {
    case DefaultHookCall::NoHook:
        value = GetValue();
        return true;
    case DefaultHookCall::Succeeded:
        // The comparison spares a store when the device reports the value already held.
        if (!EqualsCurrentValue(value)) SetValue(value, false, false, std::string());
        return true;
    case DefaultHookCall::Failed:
        break;
    }
    QEL_LOG(Error, "Read handler failed on data point '{}' (ID = {}, Value = {}).", GetName(), GetID(),
            TextOf(value));
    return false;
}
