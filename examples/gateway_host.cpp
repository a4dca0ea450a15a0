// A small gateway host: configures logging, logs to the console, to a
// size-rotated file and, when a server is given, to a remote syslog server,
// and prints figures of the platform layer.
//
//   gateway-host [log-directory [syslog-server[:port] [rfc5424]]]
#include <cstdio>
#include <string>

#include <boost/filesystem.hpp>
#include <fmt/format.h>

#include "PAL/qelEncoding.h"
#include "PAL/qelLog.h"
#include "PAL/qelSysUtils.h"
#include "PAL/qel_ntl.h"
#include "Time/qelTime.h"

namespace {

struct Options {
    std::string logDirectory = "gateway-logs";
    std::string syslogServer;
    std::uint16_t syslogPort = 514;
    bool rfc5424 = false;
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    if (argc > 1) options.logDirectory = argv[1];
    if (argc > 2) {
        std::string server = argv[2];
        if (const auto colon = server.find(':'); colon != std::string::npos) {
            options.syslogPort = static_cast<std::uint16_t>(std::stoul(server.substr(colon + 1)));
            server.resize(colon);
        }
        options.syslogServer = server;
    }
    options.rfc5424 = argc > 3 && std::string(argv[3]) == "rfc5424";
    return options;
}

void ConfigureLogging(const Options& options) {
    g_sc->MinimumLevel = static_cast<std::int32_t>(QelLogLevel::Info);
    g_sc->SetLogFilePath(options.logDirectory + "/gateway.log");
    g_sc->MaximumFileSize = 4096;
    g_sc->RotatedFiles = 2;
    std::uint32_t outputs = QelLogConsole | QelLogFile;
    if (!options.syslogServer.empty()) {
        g_sc->SyslogServer = IpAddress2DWORD(options.syslogServer);
        g_sc->SyslogPort = options.syslogPort;
        g_sc->Rfc5424 = options.rfc5424;
        outputs |= QelLogRemoteSyslog;
    }
    g_sc->OutputFlags = outputs;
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

void PrintTimeAndEncodings() {
    const QEL::Time now = QEL::Time::Now();
    fmt::print("now (UTC):     {}\n", now.Format());
    if (const auto* zone = QEL::Time::CurrentZone())
        fmt::print("now (local):   {}\n", now.ToZoneTime(zone).Format(QEL::Time::ZONED_FORMAT));
    fmt::print("clock:         {}\n", qel_time::GetLocalTime().format("%Y-%m-%d %H:%M:%S", true));

    std::string encoded;
    EncodeBase64(std::string("gateway"), encoded);
    fmt::print("base64:        gateway -> {}\n", encoded);
}

void ListLogFiles(const std::string& directory) {
    for (const auto& entry : boost::filesystem::directory_iterator(directory))
        fmt::print("log file:      {} ({} bytes)\n", entry.path().filename().string(),
                   boost::filesystem::file_size(entry));
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    ConfigureLogging(options);
    QEL_LOG(Info, "Gateway host starting, logging to {}", g_sc->GetLogFilePath());
    if (!options.syslogServer.empty())
        QEL_LOG(Info, "Remote syslog to {}:{}", options.syslogServer, options.syslogPort);
    PrintSystemFigures();
    PrintTimeAndEncodings();
    for (int i = 0; i < 60; ++i) QEL_LOG(Info, "Heartbeat {}", i);  // enough to rotate the 4 KiB file
    QEL_LOG(Warning, "Gateway host done");
    std::fflush(stdout);
    ListLogFiles(options.logDirectory);
    return 0;
}
