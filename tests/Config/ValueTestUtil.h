#pragma once
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Config/qelValue.h"
#include "support/TestSupport.h"

namespace ValueTest {

using VT = QelValueType;
using ST = QelValueState;

// Runs each test in a fixed zone (UTC unless a test says otherwise) and
// restores the process's TZ afterwards.
class ZoneTest : public ::testing::Test {
protected:
    static void UseZone(const char* zone) { TestSupport::ScopedTimeZone::Use(zone); }

private:
    TestSupport::ScopedTimeZone m_zone{"UTC"};
};

// A fixed clock for the sources that read "now".
class FixedClock : public qel_timeMock {
public:
    explicit FixedClock(qel_time now) : m_now(now) { qel_time::SetTimeMocking(this); }
    ~FixedClock() override { qel_time::SetTimeMocking(nullptr); }
    qel_time GetCurrentTime() override { return qel_time(m_now.Seconds, false); }
    qel_time GetLocalTime() override { return m_now; }
    bool SetSystemTime(QELTIME) override { return false; }

private:
    qel_time m_now;
};

// A value of the type assigned from x, converted as an assignment converts.
template <class T>
QELVALUE Holding(VT type, T x) {
    QELVALUE v(type);
    v = x;
    return v;
}

// A value of the type whose payload is the record as it stands.
inline QELVALUE WithTime(VT type, const QELTIME& t) {
    QELVALUE v(type);
    v.Data.Time = t;
    return v;
}

inline QELTIME Utc(long seconds) {
    QELTIME t;
    t.Clear(true);
    t.Set(seconds, false);
    return t;
}

inline QELTIME DateTimeRecord(int y, int mo, int d, int h, int mi, int s, bool local) {
    QELTIME t;
    t.Clear(local);
    t.SetDateTime(static_cast<WORD>(y), static_cast<BYTE>(mo), static_cast<BYTE>(d), static_cast<BYTE>(h),
                  static_cast<BYTE>(mi), static_cast<BYTE>(s), local);
    return t;
}

inline std::string RecordText(const QELTIME& t) {
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {}", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second,
                       t.Local ? 'L' : 'U');
}

// The payload member that the value's storage type names, read directly.
inline std::string Raw(const QELVALUE& v) {
    const QelValuePayload& p = v.Data;
    switch (QELVALUE::GetValueCTypeFromValueType(v.Type)) {
    case QelValueCType::Bool:
    case QelValueCType::Byte: return fmt::format("{}", p.Byte);
    case QelValueCType::DWord: return fmt::format("{}", p.DWord);
    case QelValueCType::DWordLong: return fmt::format("{}", p.DWordLong);
    case QelValueCType::Double: return fmt::format("{}", p.Double);
    case QelValueCType::QelTime: return RecordText(p.Time);
    case QelValueCType::Long: return fmt::format("{}", p.Long);
    case QelValueCType::LongLong: return fmt::format("{}", p.LongLong);
    case QelValueCType::String: return v.Text;
    default: return "-";
    }
}

inline ST StateOf(VT type) { return type == VT::Null ? ST::Error : type == VT::Empty ? ST::Missing : ST::Value; }

inline std::string Name(VT type) { return std::string(QELVALUE::GetNameFromValueType(type)); }

}  // namespace ValueTest
