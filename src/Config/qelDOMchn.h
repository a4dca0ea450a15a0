#pragma once
// QelChannel: one function of a device; it lists its datapoints and names
// the field handler they inherit.
#include <memory>
#include <string>
#include <string_view>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMobj.h"
#include "Config/qelFieldHandler.h"
#include "Config/qelIdArray.h"
#include "Config/qelParameterSet.h"

struct QELVALUE;

class QelChannel : public DOM::Typed<QelChannel, QelObject>,
                   public HasParameterSet,
                   public QelDomContainer::InContainer<QelChannel, 4> {
public:
    QelChannel(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelChannel() override;

    // The ids of the channel's datapoints, in their defined order.
    QelIdArray& GetDataPointIds() { return m_dataPoints; }
    const QelIdArray& GetDataPointIds() const { return m_dataPoints; }

    // The channel's own field handler; empty when it names none.
    std::string_view GetFieldHandler() const;
    // A copy of the parameters of that handler.
    QelFieldHandlerParams GetFieldHandlerParams() const;
    void SetFieldHandler(const std::string& name);
    // Refused (false) while the channel names no handler of its own.
    bool SetFieldHandlerParams(QelFieldHandlerParams params);

    // Runs after every notified store of one of the channel's datapoints.
    static bool HandleChannelLogic(unsigned int dataPointId, const QELVALUE& value);

private:
    QelIdArray m_dataPoints;
    QelOwnFieldHandler m_fieldHandler;
};
