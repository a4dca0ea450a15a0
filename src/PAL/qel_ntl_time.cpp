/*
 * Turns epoch seconds into calendar fields and back in order to build, format, compare and shift
 * time values. A value is a count of seconds with two flags: Local selects the zone its fields are
 * read in, and TimeOnly makes the count a time of day without a date. Work that needs a calendar
 * breaks the seconds down into a QELTIME, changes or compares its fields and converts back through
 * FieldSeconds. A count of -1 marks a result that could not be expressed.
 */
#include <limits>
#include <cstdlib>
#include <ctime>

#include <date/date.h>
#include <fmt/format.h>

#include "PAL/qelClock.h"
#include "PAL/qelLog.h"
#include "PAL/qel_ntl.h"
#include "PAL/qel_ntlDetail.h"

using namespace QelTimeDetail;

// Not owned: only the raw pointer is kept, so a mock must outlive its installation. The release
// store and the acquire loads let a reader on another thread see a fully built mock.
std::atomic<qel_timeMock*> qel_time::sm_pTimeMock{nullptr};

// --- clock -------------------------------------------------------------------

// An installed clock source wins over the host's mock, which wins over the system clock.
qel_time qel_time::GetCurrentTime() {
    if (!QEL::Clock::HasSource())
        if (qel_timeMock* mock = sm_pTimeMock.load(std::memory_order_acquire)) return mock->GetCurrentTime();
    return qel_time(ToLONG(QEL::Clock::NowSeconds()), false, false);
}

qel_time qel_time::GetLocalTime() {
    if (!QEL::Clock::HasSource())
        if (qel_timeMock* mock = sm_pTimeMock.load(std::memory_order_acquire)) return mock->GetLocalTime();
    return qel_time(ToLONG(QEL::Clock::NowSeconds()), true, false);
}

// Tells that a mock is installed, not that it is in use: a clock source still outranks it.
bool qel_time::HasTimeMocking() { return sm_pTimeMock.load(std::memory_order_acquire) != nullptr; }

bool qel_time::SetTimeMocking(qel_timeMock* mock) {
    sm_pTimeMock.store(mock, std::memory_order_release);
    return true;
}

// --- conversions -------------------------------------------------------------

void qel_time::SetFrom(const QELTIME& record) {
    Local = record.Local;
    if (record.HasDate()) {
        TimeOnly = false;
        Seconds = ToLONG(FieldSeconds(FieldsOf(record), record.Local, record.DST ? 1 : 0));
        return;
    }
    TimeOnly = true;
    // Without a date the count is the second of the day: 01:02:03 gives 3723.
    Seconds = record.Hour * 3600 + record.Minute * 60 + record.Second;
    QEL_LOG(Verbose, "Setting time only flag [{}]", Seconds);
}

long qel_time::TimeToGm(const std::tm* t) {
    if (t == nullptr) return -1;
    const auto seconds = GmSeconds(*t);
    if (!seconds) return -1;
    // The fields are converted as if they were GMT, so a tm marked as summer time is one hour
    // ahead and gives that hour back.
    return ToLong(*seconds - (t->tm_isdst == 1 ? 3600 : 0));
}

qel_time qel_time::GetOnlyTimeSeconds() const {
    QELTIME r{};
    r.Set(*this);
    return qel_time(r.Hour * 3600 + r.Minute * 60 + r.Second, Local, true);
}

qel_time qel_time::GetOnlyDateSeconds() const {
    // Zeroing the clock fields and converting back, as done below for dated values, needs a date.
    if (TimeOnly) return qel_time(0, Local, true);  // no date: midnight
    QELTIME r{};
    r.Set(*this);
    r.Hour = r.Minute = r.Second = 0;
    qel_time midnight(0, Local, false);
    midnight.SetFrom(r);
    return midnight;
}

std::string qel_time::format(const char* format, bool local) const {
    // Negative counts, -1 among them, give an empty text and never reach the conversion.
    if (format == nullptr || Seconds < 0) return {};
    if (!TimeOnly) {
        std::tm b{};
        if (!BreakDown(Seconds, local, b)) return {};
        char buffer[64];
        // strftime returns 0 when the text does not fit the 64 bytes, so an overlong result comes
        // back empty, not cut off.
        return std::string(buffer, std::strftime(buffer, sizeof buffer, format, &b));
    }
    QELTIME clock{};
    clock.Set(*this);
    // A clock outside the valid range cannot go through the caller's format; it is returned as
    // plain hh:mm:ss and logged.
    if (!QELTIME::IsValidTime(clock.Hour, clock.Minute, clock.Second)) {
        std::string text = fmt::format("{:02d}:{:02d}:{:02d}", clock.Hour, clock.Minute, clock.Second);
        QEL_LOG(Error, "Return an invalid time: [{}]", text);
        return text;
    }
    QELTIME day{};
    day.Clear(false);
    // Format gets a complete date, so the time of day is placed on a fixed day.
    day.SetDateTime(1970, 1, 1, clock.Hour, clock.Minute, clock.Second, false);
    return day.Format(format);
}

// --- offsets -----------------------------------------------------------------

int qel_time::GetDayOffset(const qel_time& other) const {
    // Counts full 24-hour spans, not changes of date: 90000 s give 1, 86399 s give 0, and an
    // earlier `other` gives a negative number. The subtraction is done in 64 bits because the
    // difference of two 32-bit counts can overflow.
    return static_cast<int>((static_cast<long long>(other.Seconds) - Seconds) / 86400);
}

namespace {

// Months or weeks from a to b: within one year by the field, across years
// with the units of the years between.
int CalendarOffset(const qel_time& a, const qel_time& b, BYTE QELTIME::*unit,
                   int (*untilYear)(const QELTIME&, WORD)) {
    QELTIME from{}, to{};
    from.Set(a);
    to.Set(b);
    if (to.Year == from.Year) return to.*unit - from.*unit;
    // November 2023 to February 2025: 2 + (12 - 11 + 12 * 1) = 15 months. The reverse direction
    // swaps the roles and negates the sum.
    if (to.Year > from.Year) return to.*unit + untilYear(from, to.Year);
    return -(from.*unit + untilYear(to, from.Year));
}

}  // namespace

int qel_time::GetMonthOffset(const qel_time& other) const {
    return CalendarOffset(*this, other, &QELTIME::Month, &GetMonthOffsetUntilYear);
}

int qel_time::GetMonthOffsetUntilYear(const QELTIME& from, WORD year) {
    if (year <= from.Year) return 0;
    // Months left in the starting year, plus 12 for each full year strictly between; the target
    // year's own months are added by CalendarOffset.
    return 12 - from.Month + 12 * (year - from.Year - 1);
}

int qel_time::GetWeekOffset(const qel_time& other) const {
    return CalendarOffset(*this, other, &QELTIME::Week, &GetWeekOffsetUntilYear);
}

int qel_time::GetWeekOffsetUntilYear(const QELTIME& from, WORD year) {
    if (year <= from.Year) return 0;
    int weeks = static_cast<BYTE>(GetMaxWeeknumberOfYear(from.Year) - from.Week);
    for (int y = from.Year + 1; y < year; ++y) weeks += GetMaxWeeknumberOfYear(static_cast<WORD>(y));
    return weeks;
}

BYTE qel_time::GetMaxWeeknumberOfYear(WORD year) {
    // "%W" of 31 December, from the calendar (defined for every year).
    const date::sys_days last = date::year{year} / date::December / date::day{31};
    const date::sys_days first = date::year{year} / date::January / date::day{1};
    const int yday = (last - first).count();
    // c_encoding counts from Sunday = 0, as tm_wday does. 31 December 2023 is a Sunday with yday
    // 364 and falls in week 52.
    const int wday = static_cast<int>(date::weekday{last}.c_encoding());
    return QelTimeDetail::WeekOfYear(yday, wday);
}

// --- arithmetic --------------------------------------------------------------

bool qel_time::AddToField(Field field, long long amount) {
    if (TimeOnly) {
        // Seconds of the day, not normalised; a day has no date part to move.
        static constexpr long long kUnit[] = {0, 0, 0, 3600, 60, 1};
        Seconds = ToLONG(Seconds + amount * kUnit[static_cast<int>(field)]);
        return true;
    }
    QELTIME r{};
    r.Set(*this);
    std::tm t = FieldsOf(r);
    // Indexed by the numeric value of Field, like kUnit above, so the order of both tables must
    // match the enum.
    int* const target[] = {&t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec};
    int& value = *target[static_cast<int>(field)];
    const long long sum = value + amount;
    // The sum is formed in 64 bits and checked before it is narrowed to the tm field. The call
    // still returns true; the failure shows only as Seconds = -1.
    if (sum > std::numeric_limits<int>::max()) {
        Seconds = -1;
        return true;
    }
    value = static_cast<int>(sum);
    // The field may now lie outside its range, such as tm_mon 11 + 3 = 14; carrying it into the
    // larger fields is left to FieldSeconds.
    Seconds = ToLONG(FieldSeconds(t, r.Local, r.DST ? 1 : 0));
    return true;
}

bool qel_time::AddYears(unsigned n) { return AddToField(Field::Year, n); }
bool qel_time::AddMonths(unsigned n) { return AddToField(Field::Month, n); }
bool qel_time::AddDays(unsigned n) { return AddToField(Field::Day, n); }

bool qel_time::AddHours(unsigned n) {
    // Larger amounts are split so that full days move the date field: 50 hours become 2 hours and
    // 2 days.
    if (n <= 24) return AddToField(Field::Hour, n);
    AddToField(Field::Hour, n % 24);
    return AddDays(n / 24);
}

bool qel_time::AddMinutes(unsigned n) {
    if (n <= 60) return AddToField(Field::Minute, n);
    AddToField(Field::Minute, n % 60);
    return AddHours(n / 60);
}

bool qel_time::AddSeconds(unsigned n) {
    if (n <= 60) return AddToField(Field::Second, n);
    // The remainder is added here and the rest passed upwards: 3725 s become 5 s, then 62 minutes,
    // which AddMinutes splits into 2 minutes and 1 hour.
    AddToField(Field::Second, n % 60);
    return AddMinutes(n / 60);
}
