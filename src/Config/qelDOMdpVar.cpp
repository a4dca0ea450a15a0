/*
 * Reads and writes a variable through the host's default hooks, answering reads from the stored
 * value when there is no hook. A value the hook delivers is normally stored as well, and the
 * result of that store becomes the result of the read.
 */
#include "Config/qelDOMdpVar.h"

#include "PAL/qelLog.h"

namespace {

constexpr std::string_view kTovDataPointUrn = "urn:tov:dp:";

}  // namespace

QelVarDP::QelVarDP(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelVarDP::~QelVarDP() = default;

bool QelVarDP::WriteValue(const QELVALUE& value, unsigned int triggerId) {
    return WriteValue(value, triggerId, std::string_view{});
}

bool QelVarDP::WriteValue(const QELVALUE& value, unsigned int triggerId, std::string_view user) {
    if (CallDefaultWriteHook(value, triggerId, user) != DefaultHookCall::Failed) return true;
    QEL_LOG(Error, "Write handler failed on data point '{}' (ID = {}, Value = {}).", GetName(), GetID(),
            TextOf(value));
    return false;
}

bool QelVarDP::ReadValue(QELVALUE& value) { return ReadValue(value, std::string_view{}); }

bool QelVarDP::ReadValue(QELVALUE& value, std::string_view user) {
    const std::string_view fieldHandler = GetFieldHandler(false);
    switch (CallDefaultReadHook(value, fieldHandler, user)) {
    case DefaultHookCall::NoHook:
        value = GetValue();
        return true;
    case DefaultHookCall::Succeeded:
        // With a handler such as urn:tov:dp:5 the value goes to the caller only and the stored one
        // stays as it was. An equal value needs no store either.
        if (fieldHandler.starts_with(kTovDataPointUrn) || EqualsCurrentValue(value)) return true;
        return SetValue(value, false, false, std::string());
    case DefaultHookCall::Failed:
        break;
    }
    QEL_LOG(Error, "Read handler failed on data point '{}' (ID = {}, Value = {}).", GetName(), GetID(),
            TextOf(value));
    // Must follow the log line, which still shows what the hook left; the caller gets the stored
    // value together with false.
    value = GetValue();
    return false;
}
