// Name tables of the datapoint: sub-types, default-value policies and
// operation flags.
#include <algorithm>
#include <array>
#include <cctype>

#include "Config/qelDOMdp.h"

namespace {

using SubType = QelDP::QelValueSubType;
using Policy = QelDP::DEFAULT_VALUE_INIT;

template <class Code>
struct NameRow {
    std::string_view name;
    Code code;
};

// Searched in this order.
constexpr std::array<NameRow<SubType>, 46> kSubTypes{{
    {"Generic", SubType::Generic},       {"Bool", SubType::Bool},
    {"Switch", SubType::Switch},         {"UpDown", SubType::UpDown},
    {"Trigger", SubType::Trigger},       {"StopStart", SubType::StopStart},
    {"Percent", SubType::Percent},       {"Percentage", SubType::Percentage},
    {"Temperature", SubType::Temperature}, {"Degree", SubType::Degree},
    {"Scene", SubType::Scene},           {"Ascii", SubType::Ascii},
    {"Iso88591", SubType::Iso88591},     {"Utf8", SubType::Utf8},
    {"Uri", SubType::Uri},               {"Xml", SubType::Xml},
    {"Json", SubType::Json},             {"Enable", SubType::Enable},
    {"Step", SubType::Step},             {"Alarm", SubType::Alarm},
    {"OpenClose", SubType::OpenClose},   {"State", SubType::State},
    {"ByteCounter", SubType::ByteCounter}, {"CharAscii", SubType::CharAscii},
    {"Char8859", SubType::Char8859},     {"WordCounter", SubType::WordCounter},
    {"DWordCounter", SubType::DWordCounter}, {"Velocity", SubType::Velocity},
    {"Lux", SubType::Lux},               {"ValueS", SubType::ValueS},
    {"ValueU", SubType::ValueU},         {"SMS", SubType::SMS},
    {"EMail", SubType::EMail},           {"Present", SubType::Present},
    {"ByteUCounter", SubType::ByteUCounter}, {"IntUCounter", SubType::IntUCounter},
    {"Humidity", SubType::Humidity},     {"Action", SubType::Action},
    {"Enum", SubType::Enum},             {"Current", SubType::Current},
    {"Voltage", SubType::Voltage},       {"Power", SubType::Power},
    {"RSS", SubType::RSS},               {"Camera", SubType::Camera},
    {"LeftRight", SubType::LeftRight},   {"Rotate", SubType::Rotate},
}};

constexpr std::array<NameRow<Policy>, 5> kPolicies{{
    {"None", Policy::None},
    {"Value", Policy::Value},
    {"ReadOnStart", Policy::ReadOnStart},
    {"Always", Policy::Always},
    {"FirstChangeEvent", Policy::FirstChangeEvent},
}};

template <class Code, std::size_t N>
constexpr bool CodesAreUnique(const std::array<NameRow<Code>, N>& rows) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (rows[i].code == rows[j].code) return false;
    return true;
}
static_assert(CodesAreUnique(kSubTypes));

template <class Code, std::size_t N>
Code CodeOf(const std::array<NameRow<Code>, N>& rows, std::string_view name) {
    for (const auto& row : rows)
        if (row.name == name) return row.code;
    return Code{};
}

template <class Code, std::size_t N>
std::string_view NameOf(const std::array<NameRow<Code>, N>& rows, Code code, std::string_view unknown) {
    for (const auto& row : rows)
        if (row.code == code) return row.name;
    return unknown;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

QelDP::QelValueSubType QelDP::GetValueSubTypeFromName(std::string_view name) { return CodeOf(kSubTypes, name); }

std::string_view QelDP::GetNameFromValueSubType(QelValueSubType subType) {
    return NameOf(kSubTypes, subType, "<unknown>");
}

QelDP::DEFAULT_VALUE_INIT QelDP::GetDefaultValueInitFromName(std::string_view name) {
    return CodeOf(kPolicies, name);
}

std::string_view QelDP::GetNameFromDefaultValueInit(DEFAULT_VALUE_INIT policy) {
    return NameOf(kPolicies, policy, "None");
}

unsigned char QelDP::GetOperationFlagsFromName(std::string text) {
    const auto first = std::find_if_not(text.begin(), text.end(), IsSpace);
    const auto last = std::find_if_not(text.rbegin(), std::string::reverse_iterator(first), IsSpace).base();
    std::string word(first, last);
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (word == "ALL") return ALL;
    if (word == "NONE" || word.size() < 4) return 0;
    unsigned char flags = 0;
    if (word.find("READ") != std::string::npos) flags |= READ;
    if (word.find("WRITE") != std::string::npos) flags |= WRITE;
    if (word.find("EVENT") != std::string::npos) flags |= EVENT;
    return flags;
}

std::string QelDP::GetNameFromOperationFlags(unsigned char flags) {
    if (flags == 0) return "NONE";
    if (flags == ALL) return "ALL";
    std::string name = (flags & READ) != 0 ? "READ/" : "-/";
    name += (flags & WRITE) != 0 ? "WRITE/" : "-/";
    name += (flags & EVENT) != 0 ? "EVENT" : "-";
    return name;
}
