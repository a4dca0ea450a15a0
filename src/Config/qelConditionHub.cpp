// What single conditions ask of the hub: deleting and copying the timer
// datapoint they own. Callers hold no registry or collection lock.
#include <memory>

#include "Config/qelCondition.h"
#include "Config/qelConditionDetail.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMdpCal.h"
#include "Config/qelDOMmisc.h"
#include "Config/qelManageObj.h"

bool QelSingleCondition::DeleteOwnedTimer(unsigned int id) const {
    const std::shared_ptr<QelDOM> dom = GetContainer().GetDOM_ptr();
    return !dom || QelManageObj::DeleteObject(*dom, id);
}

DWORD ConditionDetail::CreateTimerCopy(QelDomContainer& container, const QelTimerDP& from) {
    const std::shared_ptr<QelDOM> dom = container.GetDOM_ptr();
    if (!dom) return QelObject::InvalidId;
    const std::shared_ptr<QelCalendarDP> created = DOM::AddCalendarDP(*dom, 0, true);
    if (!created) return QelObject::InvalidId;
    created->CopyContents(from);
    return created->GetID();
}
