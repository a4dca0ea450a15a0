/*
 * Moves values between a datapoint and KNX group addresses through two process-wide host hooks,
 * and converts group addresses between number and text. Reads and writes check their address first
 * and the hook second, and stop before calling out if either is missing. A value read is stored
 * only when it differs from the current one; a value written is not stored. Address texts are
 * split into numbers first and range-checked afterwards, with 0 returned on failure.
 */
#include "Config/qelDOMdpKnx.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "Common/qelScan.h"
#include "PAL/qelLog.h"

// Hook and parameter are separate atomics, loaded one after the other, so a pair exchanged during
// calls could be seen mixed. Setting them before the runtime starts avoids that.
std::atomic<QelKnxDP::GroupReadHandler> QelKnxDP::sm_readHandler{nullptr};
std::atomic<void*> QelKnxDP::sm_preadParameter{nullptr};
std::atomic<QelKnxDP::GroupWriteHandler> QelKnxDP::sm_writeHandler{nullptr};
std::atomic<void*> QelKnxDP::sm_pwriteParameter{nullptr};

namespace {

// The numbers of "n/n/n", read as the C library's "%zu/%zu/%zu" reads them
// (each one after optional blanks and a sign, each '/' right after its
// number, stopping at the first mismatch), but the same on every target: a
// number too large for 64 bits is read as one out of every range.
struct AddressParts {
    std::size_t count = 0;
    std::array<std::int64_t, 3> values{};
};

// Fails each limit given to Below, so a number too long for 64 bits is reported as out of range
// and not as unreadable.
constexpr std::int64_t kOutOfRange = std::numeric_limits<std::int64_t>::max();

// Length of the number at the start of `text` (blanks, sign, digits); 0 when
// no digit follows.
std::size_t NumberLength(std::string_view text) {
    // Blanks and sign count towards the length: " +5/1" gives 3, while "+/1" gives 0.
    const std::size_t start = text.size() - Helper::ScanDetail::SkipBlanks(text).size();
    std::size_t end = start;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
    const std::size_t digits = end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return end == digits ? 0 : end;
}

AddressParts ReadAddressParts(std::string_view text) {
    AddressParts parts;
    while (parts.count < parts.values.size()) {
        const std::size_t length = NumberLength(text);
        if (length == 0) break;
        std::int64_t value = 0;
        parts.values[parts.count++] =
            Helper::ScanNumber(text.substr(0, length), value) == std::errc{} ? value : kOutOfRange;
        text.remove_prefix(length);
        // A blank before the slash ends the reading: "1 /2" yields one number, which
        // AddressFromString refuses because one slash calls for two.
        if (text.empty() || text.front() != '/') break;
        text.remove_prefix(1);
    }
    return parts;
}

constexpr bool Below(std::int64_t value, std::int64_t limit) { return value >= 0 && value < limit; }

}  // namespace

QelKnxDP::QelKnxDP(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelKnxDP::~QelKnxDP() = default;

bool QelKnxDP::ReadValue(QELVALUE& value) {
    if (m_readAddress == 0) return false;
    // The type is filled in before the call, so the hook finds the expected one in value.
    value.Type = GetValueType();
    const GroupReadHandler hook = sm_readHandler.load();
    if (hook == nullptr) {
        QEL_LOG(Error, "QelKnxDP::ReadValue : No field handler exists. dpid = {}", GetID());
        SetLastError(NoHookError);
        return false;
    }
    // Unlike a failed write, a failed read sets no last error here.
    if (!hook(sm_preadParameter.load(), *this, value)) {
        QEL_LOG(Error, "QelKnxDP::ReadValue : ReadGroup() failed. ivt={} readAdr={}", static_cast<int>(value.Type),
                m_readAddress);
        return false;
    }
    if (!EqualsCurrentValue(value)) SetValue(value, false, false, std::string());
    return true;
}

bool QelKnxDP::WriteValue(const QELVALUE& value, unsigned int triggerId) {
    if (m_writeAddress == 0) {
        QEL_LOG(Error, "QelKnxDP::WriteValue : WriteGroup() missing. dpid = {}", GetID());
        SetLastError(InvalidParameter1);
        return false;
    }
    const GroupWriteHandler hook = sm_writeHandler.load();
    if (hook == nullptr) {
        QEL_LOG(Error, "QelKnxDP::WriteValue : No field handler exists. dpid = {}", GetID());
        SetLastError(NoHookError);
        return false;
    }
    if (hook(sm_pwriteParameter.load(), *this, value, triggerId)) return true;
    QEL_LOG(Error, "QelKnxDP::WriteValue : WriteGroup() failed. ivt={} writeAdr={}", static_cast<int>(value.Type),
            m_writeAddress);
    SetLastError(WriteFailedError);
    return false;
}

unsigned short QelKnxDP::GetListenerAddress(unsigned int index) const {
    return index < m_listenerAddresses.size() ? m_listenerAddresses[index] : 0;
}

bool QelKnxDP::IsListenerAddress(unsigned short address) const {
    return std::find(m_listenerAddresses.begin(), m_listenerAddresses.end(), address) != m_listenerAddresses.end();
}

bool QelKnxDP::AddListenerAddress(unsigned short address) {
    if (IsListenerAddress(address)) return false;
    m_listenerAddresses.push_back(address);
    return true;
}

std::string QelKnxDP::StringFromAddress(unsigned short address, bool twoLevel) {
    if (address == 0) return {};
    // Address 2305 is 0x901, which gives "1/257" in the two-level form and "1/1/1" in the
    // three-level one.
    if (twoLevel) return fmt::format("{:d}/{:d}", address >> 11, address & 0x7FF);
    return fmt::format("{:d}/{:d}/{:d}", address >> 11, (address >> 8) & 7, address & 0xFF);
}

unsigned short QelKnxDP::AddressFromString(const std::string& text) {
    if (text.empty()) return 0;
    // The slashes choose the form and how many numbers must be read. "1/2/" has two slashes but
    // yields two numbers instead of three, so it is refused.
    const auto slashes = static_cast<std::size_t>(std::count(text.begin(), text.end(), '/'));
    if (slashes > 2) {
        QEL_LOG(Error, "GroupAddress input is invalid: {}", text);
        return 0;
    }
    const AddressParts parts = ReadAddressParts(text);
    if (parts.count != slashes + 1) {
        QEL_LOG(Error, "GroupAddress input could not be parsed: {}", text);
        return 0;
    }
    const auto& v = parts.values;
    if (slashes == 0) {
        // A plain "0" passes and returns 0 without an error line, so the result alone does not
        // tell it from a failure.
        if (Below(v[0], 0x10000)) return static_cast<unsigned short>(v[0]);
        QEL_LOG(Error, "GroupAddress input out of range: {}", text);
        return 0;
    }
    if (!Below(v[0], 32)) {
        QEL_LOG(Error, "First part of GroupAddress input out of range: {}", text);
        return 0;
    }
    if (!Below(v[1], slashes == 1 ? 2048 : 8)) {
        QEL_LOG(Error, "Second part of GroupAddress input out of range: {}", text);
        return 0;
    }
    if (slashes == 1) return static_cast<unsigned short>(v[0] * 2048 + v[1]);
    if (!Below(v[2], 256)) {
        QEL_LOG(Error, "Third part of GroupAddress input out of range: {}", text);
        return 0;
    }
    // The checks above keep the sum within 16 bits: the largest, 31/7/255, is 63488 + 1792 + 255 =
    // 65535.
    return static_cast<unsigned short>(v[0] * 2048 + v[1] * 256 + v[2]);
}
