// QELSOCKADDR from text: only the address changes, and only when four numbers are read.
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "PAL/qelSocket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    QELSOCKADDR address;
    address.port = 0x1234;
    address.address = 0xA5A5A5A5;
    address = text.c_str();
    FUZZ_CHECK(address.family == 2 && address.port == 0x1234);
    static constexpr std::uint8_t kZero[8] = {};
    FUZZ_CHECK(std::memcmp(address.zero, kZero, sizeof kZero) == 0);
    return 0;
}
