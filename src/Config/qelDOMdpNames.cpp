// Name tables of the datapoint: sub-types, default-value policies and
// operation flags.
#include <algorithm>
#include <cctype>
#include <iterator>

#include "Config/qelDOMdp.h"
#include "Include/qelTextTable.h"

namespace {

using SubType = QelDP::QelValueSubType;
using Policy = QelDP::DEFAULT_VALUE_INIT;
using Helper::TextRow;

// Searched in this order.
constexpr TextRow<SubType> kSubTypes[] = {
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
};
// Pins the row count, so adding or dropping a sub-type stops the build until this number is
// changed with it.
static_assert(std::size(kSubTypes) == 46);

// The None row has to stay, because GetNameFromDefaultValueInit falls back on its text for a code
// that has no row here.
constexpr TextRow<Policy> kPolicies[] = {
    {"None", Policy::None},
    {"Value", Policy::Value},
    {"ReadOnStart", Policy::ReadOnStart},
    {"Always", Policy::Always},
    {"FirstChangeEvent", Policy::FirstChangeEvent},
};

// Compares each row's code with those of the rows after it, at compile time. Two names sharing one
// code would leave GetNameFromValueSubType able to return only one of them, so a name written out
// could differ from the one read in. Only codes are compared; a text entered twice is not noticed.
constexpr bool SubTypeCodesAreUnique() {
    for (std::size_t i = 0; i < std::size(kSubTypes); ++i)
        for (std::size_t j = i + 1; j < std::size(kSubTypes); ++j)
            if (kSubTypes[i].value == kSubTypes[j].value) return false;
    return true;
}
static_assert(SubTypeCodesAreUnique());

// The cast matters where char is signed: a byte above 0x7F would reach std::isspace as a negative
// number, for which its behaviour is undefined.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

QelDP::QelValueSubType QelDP::GetValueSubTypeFromName(std::string_view name) {
    return Helper::ValueOfText(kSubTypes, name);
}

std::string_view QelDP::GetNameFromValueSubType(QelValueSubType subType) {
    return Helper::TextOfValue(kSubTypes, subType);
}

QelDP::DEFAULT_VALUE_INIT QelDP::GetDefaultValueInitFromName(std::string_view name) {
    return Helper::ValueOfText(kPolicies, name);
}

// A code outside the table is named "None".
std::string_view QelDP::GetNameFromDefaultValueInit(DEFAULT_VALUE_INIT policy) {
    const std::string_view name = Helper::TextOfValue(kPolicies, policy);
    // The miss is recognised by comparing texts, so no policy row may use UnknownText as its own
    // name.
    return name == Helper::UnknownText ? Helper::TextOfValue(kPolicies, Policy::None) : name;
}

// Trims and upper-cases the text, then searches it for the flag words, so their order and
// separators do not matter: " event,read " gives READ | EVENT. It also reads back the form
// GetNameFromOperationFlags writes, as the dashes match nothing.
unsigned char QelDP::GetOperationFlagsFromName(std::string text) {
    const auto first = std::find_if_not(text.begin(), text.end(), IsSpace);
    // The backward search stops at first, so a blank text yields an empty word instead of a
    // reversed range.
    const auto last = std::find_if_not(text.rbegin(), std::string::reverse_iterator(first), IsSpace).base();
    std::string word(first, last);
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Has to precede the length test below, which would turn this three-letter word into 0. Only
    // the whole word counts: "ALL/READ" gives just READ.
    if (word == "ALL") return ALL;
    // The shortest flag word, READ, has four letters, so anything shorter, the empty word
    // included, cannot name a flag.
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
    // Each flag keeps its own position and a dash marks a clear one, so READ | EVENT becomes
    // "READ/-/EVENT".
    std::string name = (flags & READ) != 0 ? "READ/" : "-/";
    name += (flags & WRITE) != 0 ? "WRITE/" : "-/";
    name += (flags & EVENT) != 0 ? "EVENT" : "-";
    return name;
}
