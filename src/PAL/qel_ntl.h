#pragma once
// Broken-down time (QELTIME), epoch time (qel_time) and the system clock.
// All conversions between seconds and fields of local time go through the C
// library and so follow the process's time zone (TZ).
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "PAL/qelTypes.h"

namespace QEL {
class Time;
}

class qel_time;

// Weekday masks: bit 0 Monday ... bit 6 Sunday.
class QelWeekDays {
public:
    static std::string GetStringFromWeekday(WORD mask);
    static WORD GetWeekdayFromString(const std::string& text);
    static BYTE GetMonday1ToSunday7FromWeekday(WORD mask);
    static WORD GetWeekdayFromMonday1ToSunday7(BYTE number);
    // Bit of a C library weekday (tm_wday, 0 Sunday).
    static WORD GetWeekdayFromTmWday(int wday);
};

// A date and time broken down into fields. Year 0 means no date (a time of
// day, optionally with a set of weekdays). Plain value: it is kept inside a
// union of the value type, so it must stay trivially copyable.
struct QELTIME {
    WORD Year;         // 1970-2037, 0: no date
    BYTE Month;        // 1-12
    BYTE Day;          // 1-31
    BYTE Hour;
    BYTE Minute;
    BYTE Second;
    BYTE Week;         // strftime "%W"
    WORD WeekdayMask;  // bit 0 Monday ... bit 6 Sunday
    WORD YearDay;      // 1-366
    bool Local;        // fields are local time of the process's zone
    bool DST;

    QELTIME() = default;
    explicit QELTIME(const QEL::Time& time);

    void Clear(bool local);
    void Set(const QELTIME& other) { *this = other; }
    void Set(const std::tm& t, bool local);
    void Set(long t, bool local);
    void Set(const qel_time& t);
    void Set(const qel_time& t, bool local);
    void Set(std::string_view text, bool local);
    void Set(const char* text, bool local);
    void SetCurrentTime();
    void SetLocalTime();

    QELTIME& operator=(const qel_time& t);
    // Broken down in local time.
    QELTIME& operator=(long t);

    // The flag selects the frame, as in Set(long, bool).
    static QELTIME GetQELTIMEFromTimeT(long t, bool local);

    void SetDate(WORD year, BYTE month, BYTE day, bool local);
    void SetTime(BYTE hour, BYTE minute, BYTE second, bool local);
    void SetDateTime(WORD year, BYTE month, BYTE day, BYTE hour, BYTE minute, BYTE second, bool local);
    void SetDayTime(WORD weekdayMask, BYTE hour, BYTE minute, BYTE second, bool local);
    void SetWeekYearDay();

    static bool IsLeapYear(WORD year);
    static BYTE Days(WORD year, BYTE month);
    static bool IsValidDate(WORD year, BYTE month, BYTE day);
    static bool IsValidTime(BYTE hour, BYTE minute, BYTE second);
    static bool IsValidWeekday(WORD mask, bool single);

    bool HasDate() const { return Year != 0; }
    bool ValidDate() const { return IsValidDate(Year, Month, Day); }
    bool ValidTime() const { return IsValidTime(Hour, Minute, Second); }
    bool ValidDayTime() const { return ValidTime(); }
    bool ValidDateTime() const { return ValidDate() && ValidTime(); }

    // Epoch seconds (UTC instant); seconds of the day without a date; -1 when
    // the fields cannot be converted.
    operator long() const;
    operator std::tm() const;
    operator QEL::Time() const;

    // strftime of the fields, at most 63 characters.
    std::string Format(const char* format) const;
    long GetAsUTC() const;
};

class qel_timeMock;

// Epoch seconds (always a UTC instant unless time-only) with the frame in
// which they are broken down, or the seconds of a day without a date.
class qel_time {
public:
    LONG Seconds = 0;
    bool Local = true;
    bool TimeOnly = false;

    qel_time() = default;
    explicit qel_time(LONG seconds, bool local = true, bool timeOnly = false)
        : Seconds(seconds), Local(local), TimeOnly(timeOnly) {}
    explicit qel_time(const QEL::Time& time);

    // The library's clock; a host-installed time source replaces it.
    static qel_time GetCurrentTime();
    static qel_time GetLocalTime();
    static bool SetTimeMocking(qel_timeMock* mock);
    static bool HasTimeMocking();

    void SetFrom(const QELTIME& record);
    // Epoch seconds of a broken-down UTC time (months normalised, days
    // linear); 3600 less when tm_isdst is 1; -1 for null or out of range.
    static long TimeToGm(const std::tm* t);
    qel_time GetOnlyTimeSeconds() const;
    qel_time GetOnlyDateSeconds() const;
    operator QEL::Time() const;

    // strftime in the frame chosen by `local`; at most 63 characters.
    std::string format(const char* format, bool local) const;

    int GetDayOffset(const qel_time& other) const;
    int GetMonthOffset(const qel_time& other) const;
    int GetWeekOffset(const qel_time& other) const;
    static int GetMonthOffsetUntilYear(const QELTIME& from, WORD year);
    static int GetWeekOffsetUntilYear(const QELTIME& from, WORD year);
    // Week number ("%W") of 31 December of the year.
    static BYTE GetMaxWeeknumberOfYear(WORD year);

    bool AddYears(unsigned n);
    bool AddMonths(unsigned n);
    bool AddDays(unsigned n);
    bool AddHours(unsigned n);
    bool AddMinutes(unsigned n);
    bool AddSeconds(unsigned n);

    static bool SetTimeZone(std::string_view zone);
    static std::string GetTimeZone();
    // Runs the date program (no shell; the zone reaches it only through TZ),
    // then copies the system time to the hardware clock on a detached thread.
    static bool SetSystemTime(QELTIME record);

    // Programs run by SetSystemTime: a name looked up in PATH, or a path.
    static void SetClockPrograms(std::string dateProgram, std::string hwclockProgram);
    // Waits until no hardware-clock copy is pending; false on time-out.
    static bool WaitForHardwareClock(std::chrono::milliseconds timeout);

private:
    enum class Field { Year, Month, Day, Hour, Minute, Second };
    bool AddToField(Field field, long long amount);
    static void CopyToHardwareClock();

    static std::string sm_sTimeZone;
    static std::atomic<qel_timeMock*> sm_pTimeMock;  // read by every thread without a lock
    static std::mutex sm_hwClockMutex;
};

// Replaces the library's clock; implemented by the host.
class qel_timeMock {
public:
    virtual ~qel_timeMock() = default;
    virtual qel_time GetCurrentTime() = 0;
    virtual qel_time GetLocalTime() = 0;
    virtual bool SetSystemTime(QELTIME record) = 0;
};
