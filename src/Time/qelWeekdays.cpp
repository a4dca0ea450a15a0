/*
 * Turns the day set between bits, text, Monday-to-Sunday numbers and the date library's weekdays.
 * The table kDayOrder drives most of this: a day's position gives its letter, its character in the
 * text and, plus one, its number. GetNext steps with operator++, and fromWeekday feeds both the
 * assignment from and the comparison with a date::weekday.
 */
#include "Time/qelWeekdays.h"

#include <array>

namespace QEL {

namespace {

constexpr std::array<Weekdays::Days, 7> kDayOrder = {
    Weekdays::Monday, Weekdays::Tuesday,  Weekdays::Wednesday, Weekdays::Thursday,
    Weekdays::Friday, Weekdays::Saturday, Weekdays::Sunday,
};
constexpr std::string_view kLetters = "MTWTFSS";

// Tells one day bit from a combined set, a flag or None; operator++ and GetNext rely on it.
bool IsSingleDay(std::uint32_t d) {
    for (const auto day : kDayOrder)
        if (d == day) return true;
    return false;
}

}  // namespace

Weekdays& Weekdays::operator=(date::weekday wd) {
    if (wd.c_encoding() <= 6) m_mask = fromWeekday(wd);
    return *this;
}

void Weekdays::Set(Days d, bool on) {
    if (on)
        m_mask |= d;
    else
        m_mask &= ~static_cast<std::uint32_t>(d);
}

bool Weekdays::operator==(date::weekday wd) const {
    // A set holding None matches no weekday, even when day bits are set beside it.
    if ((m_mask & None) != 0 || wd.c_encoding() > 6) return false;
    return (m_mask & fromWeekday(wd)) != 0;
}

// Compares bit values: Monday and Thursday (mask 9) from Tuesday (2) gives Thursday (8), from
// Friday (16) nothing.
std::optional<Weekdays::Days> Weekdays::GetFirst(Days from) const {
    for (const auto day : kDayOrder)
        if (day >= from && (m_mask & day) != 0) return day;
    return std::nullopt;
}

Weekdays::Days Weekdays::GetNext(Days d) const {
    if (!IsSingleDay(d)) return None;
    // Tries the six other days at most: for Monday and Friday (mask 17) after Friday it passes
    // Saturday and Sunday and returns Monday.
    for (Days e = d; ++e != d;)
        if (*this == e) return e;
    return None;
}

std::string Weekdays::Format(FORMAT f) const {
    std::string text(kDayOrder.size(), '-');
    for (std::size_t i = 0; i < kDayOrder.size(); ++i)
        if ((m_mask & kDayOrder[i]) != 0) text[i] = f == LETTERS ? kLetters[i] : '1';
    return text;
}

// "M-W" gives 1 + 4 = 5, and the days past a short text stay unset; the letter itself is not
// checked.
Weekdays Weekdays::GetWeekdayFromString(std::string_view text) {
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < text.size() && i < kDayOrder.size(); ++i)
        if (text[i] != '-') mask |= kDayOrder[i];
    return Weekdays(mask == 0 ? static_cast<std::uint32_t>(None) : mask);
}

unsigned int Weekdays::GetMonday1ToSunday7FromWeekday(Days d) {
    return GetMonday1ToSunday7FromWeekday(static_cast<unsigned int>(d));
}

unsigned int Weekdays::GetMonday1ToSunday7FromWeekday(unsigned int d) {
    for (std::size_t i = 0; i < kDayOrder.size(); ++i)
        if (d == kDayOrder[i]) return static_cast<unsigned int>(i + 1);
    return 0;
}

Weekdays::Days Weekdays::GetWeekdayFromMonday1ToSunday7(unsigned char n) {
    if (n < 1 || n > kDayOrder.size()) return static_cast<Days>(0);
    return kDayOrder[n - 1u];
}

Weekdays operator|(Weekdays::Days a, Weekdays::Days b) {
    return Weekdays(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

Weekdays::Days& operator++(Weekdays::Days& d) {
    if (d == Weekdays::Sunday)
        d = Weekdays::Monday;
    else if (IsSingleDay(d))
        d = static_cast<Weekdays::Days>(static_cast<std::uint32_t>(d) * 2);
    return d;
}

date::weekday toWeekday(Weekdays::Days d) {
    const unsigned n = Weekdays::GetMonday1ToSunday7FromWeekday(d);
    return date::weekday(n >= 1 && n <= 6 ? n : 0u);
}

Weekdays::Days fromWeekday(date::weekday wd) {
    const unsigned c = wd.c_encoding();
    if (c > 6) return Weekdays::None;
    // Sunday is 0 in the C encoding but the highest day bit here; Wednesday, 3, becomes 1 << 2 =
    // 4.
    return c == 0 ? Weekdays::Sunday : static_cast<Weekdays::Days>(1u << (c - 1));
}

}  // namespace QEL
