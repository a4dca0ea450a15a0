#pragma once
// KNX payload codec: QELVALUE to and from the data bytes of a group telegram.
// The datapoint's value type decides the layout; the bytes carry no type.
// Binary, RelScaling and Percentage travel as short payloads in the low bits
// of the telegram's first byte; packing ORs them into data[0].
#include <cstdint>
#include <string_view>

#include "Config/qelValue.h"
#include "PAL/qelTypes.h"

// On entry `length` is the capacity of `data`; on success it is the number of
// bytes written (Word, DWord, QWord and the 4-byte float keep the capacity).
// A capacity smaller than the layout needs is refused; a refusal leaves the
// buffer and `length` as they were.
bool QelValueToByteArray(const QELVALUE& value, unsigned char* data, unsigned int& length);

// `value`'s type must be set. On success the payload and the state are set;
// on failure the value is untouched.
bool ByteArrayToQelValue(const unsigned char* data, unsigned int length, QELVALUE& value, bool shortData);

// The KNX 2-byte float (0.01 x M x 2^E), high byte first. Does not clamp the
// value: out of range gives the nearest end of what the word can hold; NaN
// gives 0.
void DoubleToByteArray(unsigned char& high, unsigned char& low, double value);

// abs(d) + 0.5, truncated; saturates, 0 for NaN.
DWORD GetDoubleRoundAsDWord(const double& d);

// Relative dimming: bits 0-2 step code (0 stop, 1 = 100% ... 7 = 1%), bit 3 up.
unsigned char GetRelScalingAsByte(const double& d);
double GetRelScalingFromByte(unsigned char code);

// A datapoint-type text such as "9.001".
struct KNXDPT {
    std::uint8_t Reserved = 0;
    std::uint16_t Main = 0;
    std::uint16_t Sub = 0;
    bool Valid = false;

    static KNXDPT parse(std::string_view text);
};
