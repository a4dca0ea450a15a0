#pragma once
// QelTovDP: the datapoint of a device service. Its value lives in a device
// that the host reaches through the default read and write hooks, addressed
// by the datapoint's field-handler name (its own or its channel's), which the
// library hands over without reading it. Without a hook or a handler the
// datapoint works on its stored value alone.
#include <string>
#include <string_view>

#include "Config/qelDOMdp.h"

class QelTovDP : public DOM::Typed<QelTovDP, QelDP> {
public:
    QelTovDP(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelTovDP() override;

    bool WriteValue(const QELVALUE& value, unsigned int triggerId) override;
    bool WriteValue(const QELVALUE& value, unsigned int triggerId, std::string_view user) override;
    bool ReadValue(QELVALUE& value) override;
    // A read value that differs from the stored one is stored; the answer is
    // true after a successful read even when that store fails. A failed read
    // leaves `value` as the hook left it.
    bool ReadValue(QELVALUE& value, std::string_view user) override;

    // Data of the host; the library never reads or writes it.
    std::string Text;
};
