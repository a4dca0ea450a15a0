#pragma once
// QELVALUE: the variant value carried by datapoints, conditions, destinations,
// scheduler jobs and value events. A value keeps its type when it is assigned
// to: every assignment converts into the current type and ends by setting the
// state from the type. A value has no lock; producing the display text writes
// the text member, so even reading a shared value as text is a write.
#include <cstdint>
#include <string>
#include <string_view>

#include "PAL/qelTypes.h"
#include "PAL/qel_ntl.h"

enum class QelValueType : std::int32_t {
    Null = 0,
    Empty = 1,
    Binary = 2,
    Float = 3,
    Integer = 4,
    Int64 = 5,
    Byte = 6,
    Word = 7,
    DWord = 8,
    QWord = 9,
    String = 10,
    Date = 11,
    Time = 12,
    DateTime = 13,
    TimeSpan = 14,
    DayTime = 15,
    ObjectId = 20,
    CurrentValue = 101,
    CurrentDateTime = 102,
    CurrentTime = 104,
    CurrentDate = 105,
    Delay = 201,
    RelScaling = 1005,
    Scaling = 1006,
    SceneNumber = 1021,
    Percent = 1036,
    Percentage = 1037,
    Temperature = 1039,
};

// Storage type: which payload member holds the value. There is no code 2.
enum class QelValueCType : std::int32_t {
    Null = 0,
    Empty = 1,
    Bool = 3,
    Byte = 4,
    DWord = 5,
    DWordLong = 6,
    Double = 7,
    QelTime = 8,
    Long = 9,
    LongLong = 10,
    String = 11,
};

enum class QelValueState : std::int32_t {
    Missing = 0,
    Error = 1,
    Value = 2,
    Default = 4,
    Internal = 5,
};

// The numeric payload, overlaid by the broken-down time of the time types.
// Binary keeps 0 or 1 in Byte; Word keeps its value in DWord.
union QelValuePayload {
    BYTE Byte;
    LONG Long;
    DWORD DWord;
    LONGLONG LongLong;
    DWORDLONG DWordLong;
    double Double;
    QELTIME Time;
};

struct QELVALUE {
    QelValueType Type;
    QelValueState State;
    QelValuePayload Data;
    // The text of a String value; the cache of the last display text otherwise.
    mutable std::string Text;

    QELVALUE() { Clear(); }
    // A cleared value of the given type, its state set from the type.
    explicit QELVALUE(QelValueType type);

    // --- data model (qelValue.cpp) ---
    void Clear();
    void SetStateFromType() {
        State = Type == QelValueType::Null    ? QelValueState::Error
                : Type == QelValueType::Empty ? QelValueState::Missing
                                              : QelValueState::Value;
    }
    QelValueCType GetValueCType() const { return GetValueCTypeFromValueType(Type); }

    static QelValueType GetValueTypeFromName(std::string_view name);
    static std::string_view GetNameFromValueType(QelValueType type);
    static QelValueCType GetValueCTypeFromValueType(QelValueType type);
    static QelValueCType GetValueCTypeFromName(std::string_view name);
    static QelValueCType GetValueCTypeFromPrefix(char prefix);
    static std::string_view GetNameFromValueCType(QelValueCType ctype);
    static char GetPrefixFromValueCType(QelValueCType ctype);
    static QelValueState GetValueStateFromName(std::string_view name);
    static std::string_view GetNameFromValueState(QelValueState state);

    static bool IsValid(QelValueType type, const std::string& text);
    static std::string EnsureUTF8(std::string text);

    // --- assignment and reading (qelValueConvert.cpp) ---
    QELVALUE& operator=(bool b);
    QELVALUE& operator=(int v);
    QELVALUE& operator=(long long v);
    QELVALUE& operator=(unsigned char v);
    QELVALUE& operator=(unsigned int v);
    QELVALUE& operator=(unsigned long long v);
    QELVALUE& operator=(double d);
    QELVALUE& operator=(const QELTIME& t);
    QELVALUE& operator=(std::string_view text);
    // Keeps a literal from being taken as bool; null is the empty text.
    QELVALUE& operator=(const char* text) { return *this = std::string_view(text ? text : ""); }

    operator bool() const;
    operator int() const;
    operator long long() const;
    operator unsigned char() const;
    operator unsigned int() const;
    operator unsigned long long() const;
    operator double() const;
    operator QELTIME() const;

    bool Assign(const QELVALUE& other);
    bool ConvertTo(QelValueType type);

    // --- comparison (qelValue.cpp) ---
    // Tolerant for doubles, so not a strict weak ordering: never use it as a
    // sort or map comparator.
    bool operator<(const QELVALUE& other) const;
    bool IsEqual(const QELVALUE& other, bool nanEqual) const;
    bool operator==(const QELVALUE& other) const { return IsEqual(other, false); }
    bool CompatibleForCompare(const QELVALUE& other) const;

    // --- text forms (qelValueText.cpp) ---
    operator std::string() const;
    std::string ToString() const { return static_cast<std::string>(*this); }
    bool FromString(const std::string& text);
    static QelValueType GetValueTypeFromString(std::string_view text, std::string& valueText);
    void Serialize(std::string& out, bool typed) const;
    bool Deserialize(std::string_view text);

private:
    // The parse of FromString into the current type.
    bool ParseText(const std::string& text);
};
