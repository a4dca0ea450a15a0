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
    const WriteHandler hook = sm_defaultWriteHandler.load();
    void* const instance = sm_pDefaultWriteInstance.load();
    const std::string_view fieldHandler = GetFieldHandler(false);
    if (hook == nullptr || fieldHandler.empty()) return true;
    if (hook(instance, fieldHandler, *this, value, triggerId, user)) return true;
    QEL_LOG(Error, "Write handler failed on data point '{}' (ID = {}, Value = {}).", GetName(), GetID(),
            TextOf(value));
    return false;
}

bool QelVarDP::ReadValue(QELVALUE& value) { return ReadValue(value, std::string_view{}); }

bool QelVarDP::ReadValue(QELVALUE& value, std::string_view user) {
    const ReadHandler hook = sm_defaultReadHandler.load();
    void* const instance = sm_pDefaultReadInstance.load();
    const std::string_view fieldHandler = GetFieldHandler(false);
    if (hook == nullptr || fieldHandler.empty()) {
        value = GetValue();
        return true;
    }
    if (hook(instance, fieldHandler, *this, value, user)) {
        if (fieldHandler.starts_with(kTovDataPointUrn) || EqualsCurrentValue(value)) return true;
        return SetValue(value, false, false, std::string());
    }
    QEL_LOG(Error, "Read handler failed on data point '{}' (ID = {}, Value = {}).", GetName(), GetID(),
            TextOf(value));
    value = GetValue();
    return false;
}
