// The KNX codec: unpacking the bytes of a telegram into every type, then
// packing the value into buffers of exactly each capacity; the datapoint-type
// text. Buffers live on the heap with their exact size, so any access past
// them is reported.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "Config/qelKnxCodec.h"
#include "FuzzInput.h"

namespace {

using VT = QelValueType;

constexpr std::array kTypes = {
    VT::Binary,  VT::RelScaling, VT::Percentage, VT::Byte,     VT::SceneNumber, VT::Scaling,
    VT::Percent, VT::Word,       VT::DWord,      VT::QWord,    VT::Float,       VT::Temperature,
    VT::String,  VT::Date,       VT::Time,       VT::Delay,    VT::DateTime,    VT::CurrentDateTime,
    VT::Integer, VT::DayTime,    VT::Null,       VT::Empty,
};

void PackEveryCapacity(const QELVALUE& value) {
    for (unsigned int capacity = 0; capacity <= 10; ++capacity) {
        const auto buffer = std::make_unique<unsigned char[]>(capacity);
        unsigned int length = capacity;
        if (QelValueToByteArray(value, buffer.get(), length)) FUZZ_CHECK(length <= capacity);
    }
}

bool HoldsTime(VT type) {
    return type == VT::Date || type == VT::Time || type == VT::Delay || type == VT::DateTime ||
           type == VT::CurrentDateTime;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::Input in(data, size);
    const VT type = kTypes[(in.selector >> 1) % kTypes.size()];
    const bool shortData = in.selector & 1;

    const std::size_t length = in.text.size();
    const auto bytes = std::make_unique<unsigned char[]>(length);
    if (length > 0) std::memcpy(bytes.get(), in.text.data(), length);
    QELVALUE unpacked(type);
    if (ByteArrayToQelValue(bytes.get(), static_cast<unsigned int>(length), unpacked, shortData)) {
        (void)unpacked.ToString();
        PackEveryCapacity(unpacked);
    }

    // The payload as the bytes give it, whatever its fields hold.
    QELVALUE raw(type);
    if (length > 0) std::memcpy(&raw.Data, in.text.data(), std::min(length, sizeof raw.Data));
    if (HoldsTime(type)) {
        // A bool holds 0 or 1 only.
        raw.Data.Time.Local = in.selector & 0x40;
        raw.Data.Time.DST = in.selector & 0x80;
    }
    raw.Text.assign(in.text);
    PackEveryCapacity(raw);

    (void)KNXDPT::parse(in.text);
    return 0;
}
