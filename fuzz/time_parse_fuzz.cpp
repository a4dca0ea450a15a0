// QEL::Time::Parse with every tag and a caller's format, the length dispatch
// with and without a zone, and ParseIntern; the results are then formatted
// and compared. Input: selector, format, NUL, text.
#include <sstream>
#include <string>

#include "FuzzInput.h"
#include "Time/qelTime.h"
#include "Time/qelTimeDetail.h"

namespace {

const date::time_zone* g_zone = nullptr;

// Without widths and without the conversions whose failures are undefined,
// the date library's parser may run without the check before it; the check
// must then refuse only what the parser refuses.
void CheckRefusesOnlyWhatTheParserRefuses(std::string_view fmt, std::string_view text) {
    const std::string format(fmt.substr(0, fmt.find('\0')));
    if (format.find_first_of("0123456789STXcrz") != std::string::npos) return;
    std::istringstream is{std::string(text)};
    QEL::Time::Fields fields;
    date::from_stream(is, format.c_str(), fields);
    if (!QEL::Detail::ParsesSafely(fmt, text)) FUZZ_CHECK(is.fail());
}

}  // namespace

void Fuzz::Setup() { g_zone = QEL::Time::LocateZone("Europe/Berlin"); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using QEL::Time;
    const Fuzz::Input in(data, size);
    const std::string_view fmt = in.First();
    const std::string_view text = in.Second();
    CheckRefusesOnlyWhatTheParserRefuses(fmt, text);
    Time t;
    switch (in.selector % 7) {
        case 0: t = Time::Parse(Time::ParseDateAndTimeTag{}, fmt, text); break;
        case 1: t = Time::Parse(Time::ParseDateAndTimeUtcTag{}, fmt, text); break;
        case 2: t = Time::Parse(Time::ParseDateOnlyTag{}, fmt, text); break;
        case 3: t = Time::Parse(Time::ParseTimeOnlyTag{}, fmt, text); break;
        case 4: t = Time::Parse(g_zone, in.text); break;
        case 5: t = Time::Parse(nullptr, in.text); break;
        default: {
            auto [is, fields] = Time::ParseIntern(fmt, text);
            if (!is.fail() && fields.ymd.ok()) t = Time(fields);
            break;
        }
    }
    if (!t) return 0;
    (void)t.Format();
    (void)t.Format("");
    (void)t.ToUTC().Format();
    (void)(t < Time::Now());
    (void)t.GetWeek();
    (void)t.GetYearday();
    if (t.GetKind() == Time::Kind::Local) (void)t.ToZoneTime(g_zone).Format("");
    return 0;
}
