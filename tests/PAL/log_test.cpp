#include <chrono>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "PAL/qelLog.h"
#include "support/TestSupport.h"

namespace fs = boost::filesystem;
using TestSupport::LogCapture;
using TestSupport::ReadFile;
using TestSupport::TempDir;

namespace {

// Saves and restores the global logging settings around a test.
class LogSettings : public ::testing::Test {
protected:
    void SetUp() override {
        m_level = g_sc->MinimumLevel.load();
        m_flags = g_sc->OutputFlags.load();
        m_path = g_sc->GetLogFilePath();
        m_max = g_sc->MaximumFileSize;
        m_rotated = g_sc->RotatedFiles;
    }
    void TearDown() override {
        g_sc->MinimumLevel = m_level;
        g_sc->OutputFlags = m_flags;
        g_sc->SetLogFilePath(m_path);
        g_sc->MaximumFileSize = m_max;
        g_sc->RotatedFiles = m_rotated;
    }

    void LogToFile(const std::string& path, std::uint32_t maxSize, std::uint16_t rotated) {
        g_sc->SetLogFilePath(path);
        g_sc->MaximumFileSize = maxSize;
        g_sc->RotatedFiles = rotated;
        g_sc->MinimumLevel = static_cast<std::int32_t>(QelLogLevel::Verbose);
        g_sc->OutputFlags = QelLogFile;
    }

private:
    std::int32_t m_level{};
    std::uint32_t m_flags{};
    std::string m_path;
    std::uint32_t m_max{};
    std::uint16_t m_rotated{};
};

void WriteBytes(const std::string& path, std::size_t n) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(n, 'x');
}

}  // namespace

TEST_F(LogSettings, LineFormatIsUtcWhateverTheZone) {
    LogCapture capture(QelLogLevel::Verbose);
    std::time_t before = 0, after = 0;
    {
        const TestSupport::ScopedTimeZone zone("Asia/Kolkata");
        // time() reads a coarse clock that may lag the precise one the log line uses.
        const auto seconds = [] {
            return static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
        };
        before = seconds();
        ASSERT_TRUE(QelLog(QelLogLevel::Error, "m", "f", "u", 12));
        after = seconds();
    }

    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::regex pattern(
        R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.\d{3}\+0000 \| ([ \d]{7}) \| Error   \| m \[f\] \(u:12\)$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, pattern)) << lines[0];
    EXPECT_EQ(std::stol(m[7].str()), static_cast<long>(::syscall(SYS_gettid)));
    std::tm utc{};
    utc.tm_year = std::stoi(m[1]) - 1900;
    utc.tm_mon = std::stoi(m[2]) - 1;
    utc.tm_mday = std::stoi(m[3]);
    utc.tm_hour = std::stoi(m[4]);
    utc.tm_min = std::stoi(m[5]);
    utc.tm_sec = std::stoi(m[6]);
    const std::time_t logged = ::timegm(&utc);
    EXPECT_GE(logged, before);
    EXPECT_LE(logged, after);
    EXPECT_EQ(capture.Text().back(), '\n');
}

TEST_F(LogSettings, LevelTextsArePaddedAndCut) {
    LogCapture capture(QelLogLevel::Verbose);
    QelLog(QelLogLevel::Info, "a", "f", "u", 1);
    QelLog(static_cast<QelLogLevel>(7), "b", "f", "u", 1);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" | Info    | a [f] (u:1)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" | <unknow | b [f] (u:1)"), std::string::npos) << lines[1];
    EXPECT_EQ(QelLogLevelName(QelLogLevel::Crash), "Crash");
    EXPECT_EQ(QelLogLevelName(static_cast<QelLogLevel>(-1)), "<unknown>");
}

TEST_F(LogSettings, GateTable) {
    TempDir dir;
    struct Case {
        std::int32_t minimum;
        std::uint32_t flags;
        std::int32_t level;
        bool active;
        bool written;
    } cases[] = {
        {3, 0, 4, false, false},      // no output: nothing passes
        {3, 16, 2, false, false},     // below the minimum
        {3, 16, 3, true, true},       // at the minimum
        {3, 16, 4, true, true},
        {-1, 16, 0, true, true},      // a negative minimum lets everything through
        {-1, 16, -1, true, true},
        {-1, 16, -5, false, false},
        {0, 2, 3, true, false},       // no defined output bit: passes, writes nothing
    };
    for (const auto& c : cases) {
        const std::string path = dir.File("gate.log");
        fs::remove(path);
        g_sc->SetLogFilePath(path);
        g_sc->MaximumFileSize = 0xFFFFFFFF;
        g_sc->MinimumLevel = c.minimum;
        g_sc->OutputFlags = c.flags;
        const auto level = static_cast<QelLogLevel>(c.level);
        SCOPED_TRACE(::testing::Message() << "minimum " << c.minimum << " flags " << c.flags << " level " << c.level);
        EXPECT_EQ(QelLoggingStateIsActive(level), c.active);
        EXPECT_EQ(QelLog(level, "gate", "f", "u", 1), c.written);
        EXPECT_EQ(fs::exists(path), c.written);
    }
}

TEST_F(LogSettings, RotationTable) {
    struct Case {
        const char* name;
        std::uint16_t rotated;
        std::size_t existingSize;  // size of the current file before the line
        int olderFiles;            // .1 .. .N present before
        bool rotates;
    } cases[] = {
        {"below maximum", 2, 99, 0, false},
        {"exactly at maximum", 2, 100, 0, true},
        {"no rotated files kept", 0, 150, 0, true},
        {"all files present", 2, 150, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("app.log");
        WriteBytes(path, c.existingSize);
        for (int i = 1; i <= c.olderFiles; ++i)
            std::ofstream(path + "." + std::to_string(i)) << "old" << i;
        LogToFile(path, 100, c.rotated);
        ASSERT_TRUE(QelLog(QelLogLevel::Error, "new", "f", "u", 1));

        const std::string current = ReadFile(path);
        if (!c.rotates) {
            EXPECT_EQ(current.substr(0, c.existingSize), std::string(c.existingSize, 'x'));
            EXPECT_FALSE(fs::exists(path + ".1"));
            continue;
        }
        EXPECT_EQ(current.find('x'), std::string::npos) << "the line starts a new file";
        EXPECT_NE(current.find("new"), std::string::npos);
        if (c.rotated == 0) {
            EXPECT_FALSE(fs::exists(path + ".1"));
        } else {
            EXPECT_EQ(ReadFile(path + ".1"), std::string(c.existingSize, 'x'));
            if (c.olderFiles == 2) {
                EXPECT_EQ(ReadFile(path + ".2"), "old1");
            }
            EXPECT_FALSE(fs::exists(path + ".3"));
        }
    }
}

TEST_F(LogSettings, MissingDirectoriesAreCreated) {
    TempDir dir;
    const std::string path = dir.File("a/b/c.log");
    LogToFile(path, 1000, 2);
    EXPECT_TRUE(QelLog(QelLogLevel::Error, "first", "f", "u", 1));
    EXPECT_NE(ReadFile(path).find("first"), std::string::npos);
}

TEST_F(LogSettings, UnusableDirectoryIsReportedNotThrown) {
    TempDir dir;
    WriteBytes(dir.File("blocker"), 1);  // a file where a directory is needed
    LogToFile(dir.File("blocker/sub/x.log"), 1000, 2);
    bool result = true;
    EXPECT_NO_THROW(result = QelLog(QelLogLevel::Error, "lost", "f", "u", 1));
    EXPECT_FALSE(result);
    g_sc->SetLogFilePath("");
    EXPECT_FALSE(QelLog(QelLogLevel::Error, "no path", "f", "u", 1));
}

TEST_F(LogSettings, TwoThreadsOnAFullFileRotateOnce) {
    for (int round = 0; round < 20; ++round) {
        TempDir dir;
        const std::string path = dir.File("race.log");
        WriteBytes(path, 100);
        LogToFile(path, 100, 3);
        std::thread a([] { QelLog(QelLogLevel::Error, "thread-a", "f", "u", 1); });
        std::thread b([] { QelLog(QelLogLevel::Error, "thread-b", "f", "u", 1); });
        a.join();
        b.join();
        EXPECT_EQ(ReadFile(path + ".1"), std::string(100, 'x'));
        EXPECT_FALSE(fs::exists(path + ".2")) << "rotated twice";
        const std::string current = ReadFile(path);
        EXPECT_NE(current.find("thread-a [f] (u:1)\n"), std::string::npos);
        EXPECT_NE(current.find("thread-b [f] (u:1)\n"), std::string::npos);
        EXPECT_EQ(std::count(current.begin(), current.end(), '\n'), 2);
    }
}

TEST_F(LogSettings, EveryHandleReachesTheOneRecord) {
    QelSysConfig a;
    EXPECT_EQ(a.m_pConfig, g_sc.m_pConfig);
    a = g_sc;  // same record: a no-op that must not deadlock on the path lock
    EXPECT_FALSE(g_sc->SyslogSocket.IsOpen());
}

TEST(LogConfiguration, CopyBetweenRecordsTakesTheEightSettingsNeverTheSocket) {
    for (const bool targetOpen : {false, true}) {
        QELSYSCONFIG source;
        source.MinimumLevel = 1;
        source.OutputFlags = QelLogConsole | QelLogFile;
        source.SyslogServer = 0x0100007F;
        source.SyslogPort = 1514;
        source.Rfc5424 = true;
        source.SetLogFilePath("/var/log/gateway.log");
        source.MaximumFileSize = 4096;
        source.RotatedFiles = 5;
        ASSERT_TRUE(source.SyslogSocket.Open(false, 0));
        QELSYSCONFIG target;
        if (targetOpen) {
            ASSERT_TRUE(target.SyslogSocket.Open(false, 0));
        }
        const int targetSocket = target.SyslogSocket.Descriptor();

        QelSysConfig to;
        to.m_pConfig = &target;
        QelSysConfig from;
        from.m_pConfig = &source;
        EXPECT_EQ(&(to = from), &to);

        EXPECT_EQ(target.MinimumLevel.load(), 1);
        EXPECT_EQ(target.OutputFlags.load(), QelLogConsole | QelLogFile);
        EXPECT_EQ(target.SyslogServer, 0x0100007Fu);
        EXPECT_EQ(target.SyslogPort, 1514);
        EXPECT_TRUE(target.Rfc5424);
        EXPECT_EQ(target.GetLogFilePath(), "/var/log/gateway.log");
        EXPECT_EQ(target.MaximumFileSize, 4096u);
        EXPECT_EQ(target.RotatedFiles, 5);
        EXPECT_EQ(target.SyslogSocket.IsOpen(), targetOpen);
        EXPECT_EQ(target.SyslogSocket.Descriptor(), targetSocket);
        EXPECT_TRUE(source.SyslogSocket.IsOpen());
        EXPECT_EQ(to.m_pConfig, &target) << "the handle keeps its own record";
        target.OutputFlags = 0;  // the records die here; nothing may log through them
    }
}

TEST_F(LogSettings, ConsoleOutput) {
    g_sc->MinimumLevel = 0;
    g_sc->OutputFlags = QelLogConsole;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(QelLog(QelLogLevel::Warning, "to console", "f", "u", 3));
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" | Warning | to console [f] (u:3)\n"), std::string::npos) << out;
}

TEST_F(LogSettings, MacroBuildsNoTextWhenOff) {
    g_sc->OutputFlags = 0;
    int evaluated = 0;
    auto count = [&] { return ++evaluated; };
    QEL_LOG(Error, "value {}", count());
    EXPECT_EQ(evaluated, 0);
    LogCapture capture;
    QEL_LOG(Error, "value {}", count());
    EXPECT_EQ(evaluated, 1);
    ASSERT_EQ(capture.Messages().size(), 1u);
    EXPECT_EQ(capture.Messages()[0], "value 1");
    EXPECT_NE(capture.Text().find("[TestBody] (log_test.cpp:"), std::string::npos);
}
