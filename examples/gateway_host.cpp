// A small gateway host: configures logging, logs to the console and to a
// size-rotated file, and prints the system figures the library offers.
//
//   gateway-host [log-directory]
#include <cstdio>
#include <string>

#include <boost/filesystem.hpp>

#include <fmt/format.h>

#include "PAL/qelLog.h"
#include "PAL/qelSysUtils.h"

namespace {

void ConfigureLogging(const std::string& directory) {
    g_sc->MinimumLevel = static_cast<std::int32_t>(QelLogLevel::Info);
    g_sc->SetLogFilePath(directory + "/gateway.log");
    g_sc->MaximumFileSize = 4096;
    g_sc->RotatedFiles = 2;
    g_sc->OutputFlags = QelLogConsole | QelLogFile;
}

void PrintSystemFigures() {
    fmt::print("platform:      {}\n", GetPlatformString());
    fmt::print("uptime:        {} s\n", GetUptime().count());

    QelProcessMemoryInfo memory;
    if (memory.UpdateSelfMemory())
        fmt::print("memory:        {} pages total, {} resident\n", memory[QelProcessMemoryInfo::Size].Current,
                   memory[QelProcessMemoryInfo::Resident].Current);

    for (const char* text : {"192.168.1.10", "127.0.0.1", "192.168.1"}) {
        const std::uint32_t address = IpAddress2DWORD(text);
        fmt::print("address:       {:<14} -> 0x{:08X} -> {}\n", text, address, DWORD2IpAddress(address));
    }
    fmt::print("localhost:     {}\n", DWORD2IpAddress(GetHostByName("localhost")));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string directory = argc > 1 ? argv[1] : "gateway-logs";
    ConfigureLogging(directory);
    QEL_LOG(Info, "Gateway host starting, logging to {}", g_sc->GetLogFilePath());
    PrintSystemFigures();
    for (int i = 0; i < 60; ++i) QEL_LOG(Info, "Heartbeat {}", i);  // enough to rotate the 4 KiB file
    QEL_LOG(Warning, "Gateway host done");
    std::fflush(stdout);
    for (const auto& entry : boost::filesystem::directory_iterator(directory))
        fmt::print("log file:      {} ({} bytes)\n", entry.path().filename().string(), boost::filesystem::file_size(entry));
    return 0;
}
