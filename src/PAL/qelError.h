#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Last-error code shared by every platform class. Codes below 0x10000 are
// operating-system error numbers; the library's own codes start at 0x10000.
class QelError {
public:
    static constexpr std::uint32_t AlreadyOpen = 0x10002;
    static constexpr std::uint32_t NotOpen = 0x10003;
    static constexpr std::uint32_t InvalidParameter1 = 0x1000B;  // up to #9: 0x10013

    static constexpr std::uint32_t InvalidParameter(unsigned n) { return InvalidParameter1 + n - 1; }

    virtual ~QelError() = default;

    std::uint32_t GetLastError() const { return m_lastError; }
    void SetLastError(std::uint32_t code) { m_lastError = code; }

    // Text of the last error. For system codes the text lives in a buffer of
    // the calling thread and stays valid until that thread's next call.
    std::string_view GetLastErrorMessage() const;

    // " {<text> (<code>)}": the tail of every failure line of platform classes.
    std::string ErrorSuffix() const { return SuffixOf(m_lastError); }

    static std::string_view MessageOf(std::uint32_t code);
    static std::string SuffixOf(std::uint32_t code);

protected:
    std::uint32_t m_lastError = 0;
};
