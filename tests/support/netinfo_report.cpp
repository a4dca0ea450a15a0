// Answers queries of the device's network information for the tests that run
// it inside a network namespace. Each answer is a line "@ <query>=<result>";
// the library's log lines (all levels) go to standard output between them.
//
//   netinfo_report [--no-proc] query...
//   query: default | ip:NAME | mask:NAME | mac:NAME | gateway:NAME |
//          metric:NAME | byaddr:ADDRESS | dns:INDEX       (NAME may be empty)
//   --no-proc  first hides /proc in a private mount namespace
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "PAL/qelDeviceInfoLx.h"
#include "PAL/qelLog.h"

namespace {

bool HideProc() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::umount2("/proc", MNT_DETACH) == 0;
}

bool Answer(std::string_view query, std::string& result) {
    const std::size_t colon = query.find(':');
    const std::string_view kind = query.substr(0, colon);
    const std::string_view argument = colon == std::string_view::npos ? std::string_view() : query.substr(colon + 1);
    if (kind == "default") result = GetDefaultInterface();
    else if (kind == "ip") result = GetIpAddress(argument);
    else if (kind == "mask") result = GetSubnetMask(argument);
    else if (kind == "mac") result = GetMacAddress(argument);
    else if (kind == "gateway") result = GetDefaultGateway(argument);
    else if (kind == "metric") result = std::to_string(GetMetricForDefaultGateway(argument));
    else if (kind == "byaddr") result = GetInterfaceByAddress(argument);
    else if (kind == "dns") result = GetDefaultNameServer(std::stoi(std::string(argument)));
    else return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 1 && std::string_view(argv[1]) == "--no-proc") {
        if (!HideProc()) {
            std::fprintf(stderr, "cannot hide /proc: %s\n", std::strerror(errno));
            return 2;
        }
        first = 2;
    }
    g_sc->MinimumLevel = static_cast<std::int32_t>(QelLogLevel::Verbose);
    g_sc->OutputFlags = QelLogConsole;
    for (int i = first; i < argc; ++i) {
        std::string result;
        if (!Answer(argv[i], result)) {
            std::fprintf(stderr, "unknown query: %s\n", argv[i]);
            return 2;
        }
        fmt::print("@ {}={}\n", argv[i], result);
    }
    std::fflush(stdout);
    // The leak checker of sanitized builds reads /proc at exit.
    if (first == 2) ::_exit(0);
    return 0;
}
