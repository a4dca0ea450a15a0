// The one scanning helper: a pattern and a text from the input into targets
// of every supported kind, and the single-number scan into every width.
#include <cstdint>
#include <string>

#include "Common/qelScan.h"
#include "FuzzInput.h"

namespace {

// The single-number scan is the pattern "{}" without the pattern.
template <class T>
void SameAsThePattern(std::string_view text) {
    // Both start from zero and are separate, so a value left by one scan cannot hide a failure of
    // the other.
    T number{}, scanned{};
    const bool byNumber = Helper::ScanNumber(text, number) == std::errc{};
    const bool byPattern = Helper::Scan(text, "{}", scanned) == 1;
    FUZZ_CHECK(byNumber == byPattern);
    // NaN differs from itself, so two NaN results would fail a plain comparison; the second clause
    // accepts them. For integers that clause is false.
    if (byNumber) FUZZ_CHECK(number == scanned || (number != number && scanned != scanned));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::Input in(data, size);
    const std::string_view pattern = in.First();
    const std::string_view text = in.Second();
    int i = 0;
    unsigned u = 0;
    long long ll = 0;
    unsigned long long ull = 0;
    std::uint8_t byte = 0;
    std::int16_t shortValue = 0;
    double d = 0;
    float f = 0;
    char c = 0;
    bool b = false;
    std::string word;
    std::size_t read = 0;
    switch (in.selector % 6) {
        case 0: read = Helper::Scan(text, pattern, i, u, ll, ull); break;
        case 1: read = Helper::Scan(text, pattern, byte, shortValue, d, f); break;
        case 2: read = Helper::Scan(text, pattern, c, b, word, i); break;
        case 3: read = Helper::Scan(text, pattern, word, word, word, word); break;
        // The fixed pattern takes the whole input as its text, and all four numbers go to the same
        // variable.
        case 4: read = Helper::Scan(in.text, "{}.{}.{}.{}", i, i, i, i); break;
        default: read = Helper::Scan(text, pattern, d, ull, c, word); break;
    }
    // No call above passes more than four targets, so a larger count would claim reads that had
    // nowhere to go.
    FUZZ_CHECK(read <= 4);
    // The widths differ in range: 300 fits std::uint16_t but not std::int8_t. For each type both
    // scans must accept or refuse the same text.
    SameAsThePattern<int>(in.text);
    SameAsThePattern<unsigned>(in.text);
    SameAsThePattern<std::int8_t>(in.text);
    SameAsThePattern<std::uint16_t>(in.text);
    SameAsThePattern<long long>(in.text);
    SameAsThePattern<unsigned long long>(in.text);
    SameAsThePattern<double>(in.text);
    SameAsThePattern<float>(in.text);
    return 0;
}
