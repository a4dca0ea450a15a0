/*
 * Fills, checks and converts broken-down time records. A record can be filled from a std::tm,
 * epoch seconds, a qel_time, text or single fields, and recognised text ends up in the same field
 * setters that direct calls use. Those setters check their input first and leave the record alone
 * when it is invalid; the ones taking a date or a plain time then call SetWeekYearDay to bring the
 * derived fields in line. Conversion back to seconds goes through QelTimeDetail, where Local
 * chooses the frame and DST is the hint for a repeated hour. Year 0 means seconds of the day.
 */
#include "PAL/qel_ntl.h"

#include <array>
#include <limits>
#include <type_traits>

#include "Common/qelScan.h"
#include "PAL/qelClock.h"
#include "PAL/qelLog.h"
#include "PAL/qel_ntlDetail.h"

static_assert(std::is_trivially_copyable_v<QELTIME>, "QELTIME sits in a union");
static_assert(std::is_trivially_default_constructible_v<QELTIME>, "QELTIME sits in a union");

namespace {

using namespace QelTimeDetail;

constexpr std::string_view kWeekdayLetters = "MTWTFSS";

// Scanned numbers narrowed so that out-of-range values stay invalid.
BYTE B(int v) { return v < 0 || v > 255 ? 255 : static_cast<BYTE>(v); }
// 65535 lies above the last valid year, so IsValidDate refuses it, whereas a plain cast would wrap
// 67506 to the valid year 1970. The 255 from B is likewise beyond every limit for month, day,
// hour, minute and second.
WORD W(int v) { return v < 0 || v > 65535 ? 65535 : static_cast<WORD>(v); }

// Supplies the year, month or day that the shorter text layouts leave out, read in the same frame
// as the text.
QELTIME CurrentRecord(bool local) {
    QELTIME now{};
    if (local)
        now.SetLocalTime();
    else
        now.SetCurrentTime();
    return now;
}

}  // namespace

// --- QelWeekDays -------------------------------------------------------------

std::string QelWeekDays::GetStringFromWeekday(WORD mask) {
    // Mask 65 (bits 0 and 6) gives "M-----S"; bits above 6 are ignored.
    std::string text(7, '-');
    for (unsigned i = 0; i < 7; ++i)
        if (mask & (1u << i)) text[i] = kWeekdayLetters[i];
    return text;
}

// Only the position counts, not the letter: "-T-----" and "-x-----" both give 2. Missing positions
// stay unset and characters after the seventh are ignored.
WORD QelWeekDays::GetWeekdayFromString(const std::string& text) {
    WORD mask = 0;
    for (std::size_t i = 0; i < 7 && i < text.size(); ++i)
        if (text[i] != '-') mask |= static_cast<WORD>(1u << i);
    return mask;
}

// The lowest set bit wins, so mask 6 (Tuesday and Wednesday) gives 2; a mask without a weekday
// gives 0.
BYTE QelWeekDays::GetMonday1ToSunday7FromWeekday(WORD mask) {
    for (unsigned i = 0; i < 7; ++i)
        if (mask & (1u << i)) return static_cast<BYTE>(i + 1);
    return 0;
}

WORD QelWeekDays::GetWeekdayFromMonday1ToSunday7(BYTE number) {
    return number >= 1 && number <= 7 ? static_cast<WORD>(1u << (number - 1)) : 0;
}

WORD QelWeekDays::GetWeekdayFromTmWday(int wday) {
    // The C library puts Sunday first, the mask puts it last: 0 becomes bit 6, while 1 (Monday)
    // becomes bit 0. Numbers outside 0-6 give an empty mask.
    if (wday == 0) return 64;
    return wday >= 1 && wday <= 6 ? static_cast<WORD>(1u << (wday - 1)) : 0;
}

// --- QELTIME: assignment -----------------------------------------------------

void QELTIME::Clear(bool local) {
    Year = 0;
    Month = Day = Hour = Minute = Second = Week = 0;
    WeekdayMask = 0;
    YearDay = 0;
    DST = false;
    Local = local;
}

// Shifts the C library's bases: years count from 1900, months and days of the year from 0. Nothing
// is range-checked here, and a negative (unknown) tm_isdst is stored as no daylight-saving time.
void QELTIME::Set(const std::tm& t, bool local) {
    Year = static_cast<WORD>(t.tm_year + 1900);
    Month = static_cast<BYTE>(t.tm_mon + 1);
    Day = static_cast<BYTE>(t.tm_mday);
    Hour = static_cast<BYTE>(t.tm_hour);
    Minute = static_cast<BYTE>(t.tm_min);
    Second = static_cast<BYTE>(t.tm_sec);
    WeekdayMask = QelWeekDays::GetWeekdayFromTmWday(t.tm_wday);
    YearDay = static_cast<WORD>(t.tm_yday + 1);
    Week = WeekOfYear(t.tm_yday, t.tm_wday);
    DST = t.tm_isdst > 0;
    Local = local;
}

// When the seconds cannot be broken down, the whole record is replaced, so Local ends up false
// even if local time was asked for.
void QELTIME::Set(long t, bool local) {
    std::tm b{};
    if (BreakDown(t, local, b))
        Set(b, local);
    else
        *this = UnconvertedRecord();
}

void QELTIME::Set(const qel_time& t) {
    // A time of day becomes a record without a date: 3725 gives 01:02:05. A time-only value
    // outside this range falls through and is broken down as epoch seconds.
    if (t.TimeOnly && t.Seconds >= 0 && t.Seconds <= 86400) {
        Clear(t.Local);
        Hour = static_cast<BYTE>(t.Seconds / 3600);
        Minute = static_cast<BYTE>(t.Seconds % 3600 / 60);
        Second = static_cast<BYTE>(t.Seconds % 60);
        return;
    }
    Set(static_cast<long>(t.Seconds), t.Local);
}

// Only the frame is replaced; the copy keeps Seconds and TimeOnly, so a time of day is still
// treated as one.
void QELTIME::Set(const qel_time& t, bool local) {
    qel_time inFrame = t;
    inFrame.Local = local;
    Set(inFrame);
}

void QELTIME::SetCurrentTime() { Set(QelTimeDetail::ToLong(QEL::Clock::NowSeconds()), false); }

void QELTIME::SetLocalTime() { Set(QelTimeDetail::ToLong(QEL::Clock::NowSeconds()), true); }

QELTIME& QELTIME::operator=(const qel_time& t) {
    Set(t);
    return *this;
}

QELTIME& QELTIME::operator=(long t) {
    Set(t, true);
    return *this;
}

QELTIME QELTIME::GetQELTIMEFromTimeT(long t, bool local) {
    QELTIME r{};
    r.Set(t, local);
    return r;
}

// Keeps the time of day already in the record. An invalid date changes nothing, not even Local.
void QELTIME::SetDate(WORD year, BYTE month, BYTE day, bool local) {
    if (!IsValidDate(year, month, day)) return;
    Year = year;
    Month = month;
    Day = day;
    Local = local;
    SetWeekYearDay();
}

void QELTIME::SetTime(BYTE hour, BYTE minute, BYTE second, bool local) {
    if (!IsValidTime(hour, minute, second)) return;
    Hour = hour;
    Minute = minute;
    Second = second;
    Local = local;
    // The date is unchanged, but daylight-saving time can start or end within a day, so a new time
    // may need a new DST flag.
    SetWeekYearDay();
}

void QELTIME::SetDateTime(WORD year, BYTE month, BYTE day, BYTE hour, BYTE minute, BYTE second, bool local) {
    // Both halves are checked before the first assignment, so a bad time cannot leave a new date
    // behind.
    if (!IsValidDate(year, month, day) || !IsValidTime(hour, minute, second)) return;
    Year = year;
    Month = month;
    Day = day;
    Hour = hour;
    Minute = minute;
    Second = second;
    Local = local;
    SetWeekYearDay();
}

// SetWeekYearDay is not called here: on a record that has a date it would overwrite the given mask
// with that date's own weekday.
void QELTIME::SetDayTime(WORD weekdayMask, BYTE hour, BYTE minute, BYTE second, bool local) {
    if (!IsValidWeekday(weekdayMask, false) || !IsValidTime(hour, minute, second)) return;
    WeekdayMask = weekdayMask;
    Hour = hour;
    Minute = minute;
    Second = second;
    Local = local;
}

// Weekday, day of year and week come from the calendar date of the fields, so
// they do not depend on the width of time_t. Daylight-saving time needs the C
// library and is looked up only for instants a 32-bit time_t holds, on every
// target alike; beyond them the flag stays as it was.
void QELTIME::SetWeekYearDay() {
    // Without a date there is nothing to derive, and a mask stored by SetDayTime must survive.
    if (!HasDate()) return;
    const std::optional<std::tm> day = CalendarDay(FieldsOf(*this));
    Week = day ? WeekOfYear(day->tm_yday, day->tm_wday) : 0;
    WeekdayMask = day ? QelWeekDays::GetWeekdayFromTmWday(day->tm_wday) : 0;
    YearDay = day ? static_cast<WORD>(day->tm_yday + 1) : 0;
    const long long t = FieldSeconds(FieldsOf(*this), Local, DST ? 1 : 0);
    std::tm b{};
    // -1 is the failure mark of FieldSeconds, and the ToLONG comparison drops instants beyond 32
    // bits. Week, weekday and day of year are already set by then; just DST keeps its old value.
    if (t == -1 || ToLONG(t) != t || !BreakDown(t, Local, b)) return;
    DST = b.tm_isdst > 0;
    // A different hour after the round trip means that the clock never showed these fields, as
    // when it is set forward.
    if (b.tm_hour != Hour) {
        // The wall clock falls into a daylight-saving change.
        std::tm fields = *this;
        // Asks the C library again with the DST flag just found. Where 02:00 jumps to 03:00, 02:30
        // read as daylight time is 01:30 standard time, so tm_isdst comes back 0 and DST is
        // cleared.
        std::mktime(&fields);
        if (fields.tm_isdst <= 0 && b.tm_isdst > 0) DST = false;
    }
}

// --- QELTIME: text -----------------------------------------------------------

void QELTIME::Set(const char* text, bool local) {
    if (text == nullptr) {
        Clear(local);
        return;
    }
    Set(std::string_view(text), local);
}

// The length alone selects the layout. For a listed length, text that does not match leaves the
// fields as they were, though Local has already been changed; any other length, including 0,
// clears the record.
void QELTIME::Set(std::string_view text, bool local) {
    using Helper::ScanAll;
    Local = local;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    switch (text.size()) {
    case 2:
        if (ScanAll(text, "{:2}", d)) {
            const QELTIME now = CurrentRecord(local);
            SetDate(now.Year, now.Month, B(d), local);
        }
        return;
    case 5:
        if (ScanAll(text, "{:2}:{:2}", h, mi)) {
            // A record with a date keeps it and gets the new time; one without a date gets
            // today's. The seconds become 0 either way.
            if (HasDate()) {
                SetTime(B(h), B(mi), 0, local);
            } else {
                const QELTIME now = CurrentRecord(local);
                SetDateTime(now.Year, now.Month, now.Day, B(h), B(mi), 0, local);
            }
        } else if (ScanAll(text, "{:2}-{:2}", mo, d)) {
            SetDate(CurrentRecord(local).Year, B(mo), B(d), local);
        }
        return;
    case 8:
        if (ScanAll(text, "{:2}:{:2}:{:2}", h, mi, s))
            SetTime(B(h), B(mi), B(s), local);
        else if (ScanAll(text, "{:4}-{:1}-{:1}", y, mo, d))
            SetDate(W(y), B(mo), B(d), local);
        return;
    case 9:
        // The second '-' tells the layout: YYYY-MM-D or YYYY-M-DD.
        if ((text[7] == '-' && ScanAll(text, "{:4}-{:2}-{:1}", y, mo, d)) ||
            (text[6] == '-' && ScanAll(text, "{:4}-{:1}-{:2}", y, mo, d)))
            SetDate(W(y), B(mo), B(d), local);
        return;
    case 10:
        if (ScanAll(text, "{:4}-{:2}-{:2}", y, mo, d)) SetDate(W(y), B(mo), B(d), local);
        return;
    case 11:
        if (ScanAll(text, "{:2} {:2}:{:2}:{:2}", d, h, mi, s)) {
            const QELTIME now = CurrentRecord(local);
            SetDateTime(now.Year, now.Month, B(d), B(h), B(mi), B(s), local);
        }
        return;
    case 14:
        if (ScanAll(text, "{:2}-{:2} {:2}:{:2}:{:2}", mo, d, h, mi, s))
            SetDateTime(CurrentRecord(local).Year, B(mo), B(d), B(h), B(mi), B(s), local);
        return;
    case 16:
        // Two layouts are 16 characters long. "2024-05-06 07:08" has '-' at index 4, while
        // "07:08:09 M-W----" has a minute digit there.
        if (text[4] == '-') {
            if (ScanAll(text, "{:4}-{:2}-{:2} {:2}:{:2}", y, mo, d, h, mi))
                SetDateTime(W(y), B(mo), B(d), B(h), B(mi), 0, local);
        } else {
            std::string days = "-------";
            if (ScanAll(text, "{:2}:{:2}:{:2} {:7}", h, mi, s, days))
                SetDayTime(QelWeekDays::GetWeekdayFromString(days), B(h), B(mi), B(s), local);
        }
        return;
    case 18:
        if (ScanAll(text, "{:4}-{:2}-{:2} {:1}:{:2}:{:2}", y, mo, d, h, mi, s))
            SetDateTime(W(y), B(mo), B(d), B(h), B(mi), B(s), local);
        return;
    case 19:
        if (ScanAll(text, "{:4}-{:2}-{:2} {:2}:{:2}:{:2}", y, mo, d, h, mi, s))
            SetDateTime(W(y), B(mo), B(d), B(h), B(mi), B(s), local);
        return;
    default:
        Clear(local);
        return;
    }
}

// --- QELTIME: validation -----------------------------------------------------

bool QELTIME::IsLeapYear(WORD year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

BYTE QELTIME::Days(WORD year, BYTE month) {
    static constexpr std::array<BYTE, 13> kDays = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Entry 0 of the table is a filler, so month 0 also yields 0 days and no day can be valid in
    // it.
    if (month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month];
}

bool QELTIME::IsValidDate(WORD year, BYTE month, BYTE day) {
    // The month is tested before Days is used for the upper limit. 2037 is the last full year that
    // signed 32-bit epoch seconds can hold.
    return year >= 1970 && year <= 2037 && month >= 1 && month <= 12 && day >= 1 && day <= Days(year, month);
}

bool QELTIME::IsValidTime(BYTE hour, BYTE minute, BYTE second) { return hour <= 23 && minute <= 59 && second <= 59; }

bool QELTIME::IsValidWeekday(WORD mask, bool single) {
    if (!single) return mask <= 1024;
    // mask & (mask - 1) removes the lowest set bit, so it is 0 only for a single day: 4 & 3 is 0,
    // but 6 & 5 is 4. An empty mask is accepted too.
    return mask == 0 || (mask <= 64 && (mask & (mask - 1)) == 0);
}

// --- QELTIME: conversions ----------------------------------------------------

QELTIME::operator long() const {
    // Hour, minute and second alone, without any zone shift: 01:02:05 gives 3725.
    if (!HasDate()) return Hour * 3600L + Minute * 60L + Second;
    return ToLong(FieldSeconds(FieldsOf(*this), Local, DST ? 1 : 0));
}

QELTIME::operator std::tm() const {
    std::tm t = FieldsOf(*this);
    t.tm_yday = YearDay != 0 ? YearDay - 1 : 0;
    t.tm_isdst = DST ? 1 : 0;
    // Weekday of the fields' own date, whatever the frame.
    const long long days = FloorDiv(GmSeconds(t).value_or(0), 86400);
    t.tm_wday = static_cast<int>(FloorMod(days + 4, 7));
    if (HasDate() && Local) {
        std::tm zone{};
        const long long s = FieldSeconds(FieldsOf(*this), true, DST ? 1 : 0);
        // The round trip is made just for the offset and zone name, so that %z and %Z fit this
        // date; the fields themselves stay as stored.
        if (s != -1 && BreakDown(s, true, zone)) {
            t.tm_gmtoff = zone.tm_gmtoff;
            t.tm_zone = zone.tm_zone;
        }
    } else {
        t.tm_zone = "GMT";
    }
    return t;
}

std::string QELTIME::Format(const char* format) const {
    if (format == nullptr) return {};
    const std::tm t = *this;
    char buffer[64];
    // strftime returns 0 when the text and its terminator do not fit, so a longer result comes
    // back as an empty string, not cut off.
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &t);
    return std::string(buffer, n);
}

long QELTIME::GetAsUTC() const {
    // The conversion already yields a UTC instant for either frame, so no offset is applied here;
    // the narrowing to LONG concerns the log line alone.
    const long t = *this;
    QEL_LOG(Verbose, "QELTIME::GetAsUTC: time = {}",
            qel_time(static_cast<LONG>(t), false, !HasDate()).format("%Y-%m-%d %H:%M:%S", false));
    return t;
}
