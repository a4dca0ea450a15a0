// Texts of the broken-down time, then every conversion of the record read.
#include <ctime>
#include <string>

#include "FuzzInput.h"
#include "PAL/qel_ntl.h"
#include "Time/qelTime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::Input in(data, size);
    const bool local = in.selector & 1;
    QELTIME record{};
    record.Clear(local);
    // With this bit the text is read into a record that already holds a full date, otherwise into
    // a cleared one.
    if (in.selector & 2) record.SetDateTime(2024, 5, 17, 8, 30, 0, local);
    record.Set(in.text, local);
    // The pointer overload needs a terminating NUL, which a view does not promise. A NUL inside
    // the input ends the text early there, while the view keeps its full length.
    const std::string text(in.text);
    QELTIME fromPointer{};
    fromPointer.Clear(local);
    fromPointer.Set(text.c_str(), local);

    (void)static_cast<long>(record);
    (void)static_cast<std::tm>(record);
    (void)record.Format("%Y-%m-%d %H:%M:%S %a %j %W %z %Z");
    (void)record.GetAsUTC();
    (void)record.ValidDateTime();
    qel_time seconds;
    seconds.SetFrom(record);
    (void)seconds.format("%Y-%m-%d %H:%M:%S", local);
    (void)seconds.GetOnlyDateSeconds();
    (void)seconds.GetOnlyTimeSeconds();
    seconds.AddDays(in.selector);
    // From here the record goes through QEL::Time and back, so the constructor from that type is
    // run as well.
    const QEL::Time time = record;
    (void)time.Format();
    const QELTIME back(time);
    (void)static_cast<long>(back);
    return 0;
}
