#pragma once
#include <atomic>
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

    QelError() = default;
    QelError(const QelError& other) : m_lastError(other.GetLastError()) {}
    QelError& operator=(const QelError& other) {
        SetLastError(other.GetLastError());
        return *this;
    }
    virtual ~QelError() = default;

    // Any thread may read and write the code, const operations too; it orders
    // nothing else.
    std::uint32_t GetLastError() const { return m_lastError.load(std::memory_order_relaxed); }
    void SetLastError(std::uint32_t code) const { m_lastError.store(code, std::memory_order_relaxed); }

    // Text of the last error. For system codes the text lives in a buffer of
    // the calling thread and stays valid until that thread's next call.
    std::string_view GetLastErrorMessage() const;

    // " {<text> (<code>)}": the tail of every failure line of platform classes.
    std::string ErrorSuffix() const { return SuffixOf(GetLastError()); }

    static std::string_view MessageOf(std::uint32_t code);
    static std::string SuffixOf(std::uint32_t code);

private:
    mutable std::atomic<std::uint32_t> m_lastError{0};
};
