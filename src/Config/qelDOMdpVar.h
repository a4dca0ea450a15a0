#pragma once
// QelVarDP: a variable of the installation, read and written through the
// host's default hooks under its field-handler name; without a hook or a
// handler it is a plain variable held in the model.
#include <string>
#include <string_view>

#include "Config/qelDOMdp.h"

class QelVarDP : public DOM::Typed<QelVarDP, QelDP> {
public:
    QelVarDP(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelVarDP() override;

    bool WriteValue(const QELVALUE& value, unsigned int triggerId) override;
    bool WriteValue(const QELVALUE& value, unsigned int triggerId, std::string_view user) override;
    bool ReadValue(QELVALUE& value) override;
    // A read through a handler that names a TOV datapoint URN stores nothing.
    bool ReadValue(QELVALUE& value, std::string_view user) override;
};
