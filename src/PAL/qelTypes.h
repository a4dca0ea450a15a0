#pragma once
// Fixed-width names used across the library's interfaces. On the 32-bit
// target `long` is 32 bits, so LONG is pinned to int32_t everywhere.
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using DWORDLONG = std::uint64_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
