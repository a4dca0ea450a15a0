// Value texts: the display-text parse into every type, the type detection,
// and both serialised forms. What the typed form writes it reads back.
#include <array>
#include <string>

#include "Config/qelValue.h"
#include "FuzzInput.h"

namespace {

using VT = QelValueType;

constexpr std::array kTypes = {
    VT::Null,         VT::Empty,      VT::Binary,      VT::Float,       VT::Integer,      VT::Int64,
    VT::Byte,         VT::Word,       VT::DWord,       VT::QWord,       VT::String,       VT::Date,
    VT::Time,         VT::DateTime,   VT::TimeSpan,    VT::DayTime,     VT::ObjectId,     VT::CurrentValue,
    VT::CurrentDateTime, VT::CurrentTime, VT::CurrentDate, VT::Delay,   VT::RelScaling,   VT::Scaling,
    VT::SceneNumber,  VT::Percent,    VT::Percentage,  VT::Temperature,
};

// The index wraps, so any selector bits name a type: with 28 entries, 30 becomes index 2, Binary.
VT TypeOf(unsigned index) { return kTypes[index % kTypes.size()]; }

// Compares the written texts, not the values: write, read, write again, and both texts must be
// equal.
void TypedFormReadsBack(const QELVALUE& value) {
    std::string written;
    value.Serialize(written, true);
    // Built without a type, so the type has to come from the text itself.
    QELVALUE back;
    FUZZ_CHECK(back.Deserialize(written));
    std::string again;
    back.Serialize(again, true);
    FUZZ_CHECK(again == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::Input in(data, size);
    const std::string text(in.text);

    QELVALUE parsed(TypeOf(in.selector & 0x1F));
    if (parsed.FromString(text)) TypedFormReadsBack(parsed);
    (void)parsed.ToString();
    QELVALUE converted = parsed;
    // The target type comes from the upper bits, with the lowest two moved above them. Selector
    // 0x41 parses as index 1, Empty, and converts to index 2 + 8 = 10, String.
    converted.ConvertTo(TypeOf(in.selector >> 5 | (in.selector & 3) << 3));
    (void)converted.ToString();
    (void)QELVALUE::IsValid(parsed.Type, text);

    std::string valueText;
    // The detection also fills valueText, which the parse below reads, so it has to run first.
    QELVALUE detected(QELVALUE::GetValueTypeFromString(in.text, valueText));
    detected.FromString(valueText);
    (void)detected.ToString();

    QELVALUE read(TypeOf(in.selector));
    if (read.Deserialize(in.text)) {
        TypedFormReadsBack(read);
        std::string prefixed;
        // This form is read into a value that is given the type beforehand, and the result is not
        // compared.
        read.Serialize(prefixed, false);
        QELVALUE again(read.Type);
        (void)again.Deserialize(prefixed);
        (void)read.ToString();
    }
    return 0;
}
