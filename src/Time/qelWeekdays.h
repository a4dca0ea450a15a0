#pragma once
// QEL::Weekdays: a set of weekdays as a bit mask, Monday the lowest bit.
// Bits 128, 256 and 512 are flags of the timer settings kept in the same word.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>

namespace QEL {

class Weekdays {
public:
    enum Days : std::uint32_t {
        Monday = 1,
        Tuesday = 2,
        Wednesday = 4,
        Thursday = 8,
        Friday = 16,
        Saturday = 32,
        Sunday = 64,
        None = 1024,
    };
    enum FORMAT : std::uint32_t { LETTERS = 0, ONES = 1 };

    static constexpr std::uint32_t DayMask = 127;

    Weekdays() = default;
    Weekdays(Days d) : m_mask(d) {}
    Weekdays(unsigned int mask) : m_mask(mask) {}

    Weekdays& operator=(unsigned int mask) { m_mask = mask; return *this; }
    Weekdays& operator=(Days d) { m_mask = d; return *this; }
    Weekdays& operator=(date::weekday wd);  // wd above 6 leaves the set unchanged
    Weekdays& operator|=(Days d) { m_mask |= d; return *this; }
    Weekdays operator|(Days d) const { return Weekdays(m_mask | d); }
    void Set(Days d, bool on);

    // True when every bit of d is in the set.
    bool operator==(Days d) const { return (m_mask & d) == static_cast<std::uint32_t>(d); }
    bool operator!=(Days d) const { return !(*this == d); }
    // The same for a combined set (Monday | Friday needs both).
    bool operator==(const Weekdays& d) const { return (m_mask & d.m_mask) == d.m_mask; }
    bool operator!=(const Weekdays& d) const { return !(*this == d); }
    // False for a set holding None and for wd above 6.
    bool operator==(date::weekday wd) const;
    bool operator!=(date::weekday wd) const { return !(*this == wd); }
    explicit operator bool() const { return m_mask != 0; }
    operator unsigned int() const { return m_mask; }
    explicit operator unsigned short() const { return static_cast<unsigned short>(m_mask); }

    // First set day, Monday to Sunday, whose bit is at least `from`; no wrap.
    std::optional<Days> GetFirst(Days from) const;
    // Next set day after d, cycling Sunday to Monday; None when there is none
    // other than d or when d is not a single day.
    Days GetNext(Days d) const;

    // Seven characters, Monday first: "MTWTFSS" letters (or "1") and "-".
    std::string Format(FORMAT f) const;
    // Every character but '-' among the first seven sets its day; None when no day results.
    static Weekdays GetWeekdayFromString(std::string_view text);

    static unsigned int GetMonday1ToSunday7FromWeekday(Days d);
    static unsigned int GetMonday1ToSunday7FromWeekday(unsigned int d);
    static Days GetWeekdayFromMonday1ToSunday7(unsigned char n);  // 0 when n is not 1..7

private:
    std::uint32_t m_mask = 0;
};

Weekdays operator|(Weekdays::Days a, Weekdays::Days b);
// Monday..Saturday double, Sunday becomes Monday; other values unchanged.
Weekdays::Days& operator++(Weekdays::Days& d);
date::weekday toWeekday(Weekdays::Days d);  // every value but Monday..Saturday gives Sunday
Weekdays::Days fromWeekday(date::weekday wd);  // above 6 gives None

}  // namespace QEL
