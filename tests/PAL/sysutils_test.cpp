/*
 * Tests the platform helpers for address text, memory counters, sleeping, process memory, files
 * and strings, largely by comparing results with fixed tables. The sleep tests take more care:
 * they aim SIGUSR1 at a sleeping thread to show that the sleep carries on. ScopedInterruptSignal
 * must be in place before that signal is sent, since its default action ends the process.
 * LongSleeper puts the longest sleep on a thread of its own, so that the test can interrupt it and
 * then cancel it.
 */
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "Common/qelHelper.h"
#include "PAL/qelDeadline.h"
#include "PAL/qelSysUtils.h"
#include "PAL/qelThread.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

TEST(IpAddressText, ConversionTable) {
    struct Case {
        const char* text;
        std::uint32_t address;   // network order as stored in memory
        const char* back;        // DWORD2IpAddress of the result
    } cases[] = {
        {"192.168.1.10", 0x0A01A8C0, "192.168.1.10"},
        {"127.0.0.1", 0x0100007F, "127.0.0.1"},
        {"0.0.0.0", 0, "0.0.0.0"},
        {"255.255.255.255", 0xFFFFFFFF, "255.255.255.255"},
        {"192.168.1", 0xFFFFFFFF, "255.255.255.255"},
        {"256.1.1.1", 0xFFFFFFFF, "255.255.255.255"},
        {"1.2.3.4 ", 0xFFFFFFFF, "255.255.255.255"},
        {"", 0xFFFFFFFF, "255.255.255.255"},
        {"a.b.c.d", 0xFFFFFFFF, "255.255.255.255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::uint32_t value = IpAddress2DWORD(c.text);
        EXPECT_EQ(value, c.address);
        EXPECT_EQ(IpAddress2DWORD(std::string(c.text)), value);
        EXPECT_EQ(DWORD2IpAddress(value), c.back);
    }
    const std::uint32_t a = IpAddress2DWORD("192.168.1.10");
    const unsigned char expected[4] = {0xC0, 0xA8, 0x01, 0x0A};
    // Looks at the bytes in memory, 192 first. This holds on any machine, while the constants in
    // the table assume little-endian order, where C0 A8 01 0A reads as 0x0A01A8C0.
    EXPECT_EQ(std::memcmp(&a, expected, 4), 0);
    // The cast selects the overload for a C string; a null pointer is treated like malformed text.
    EXPECT_EQ(IpAddress2DWORD(static_cast<const char*>(nullptr)), 0xFFFFFFFFu);
}

TEST(IpAddressText, NameLookups) {
    EXPECT_EQ(GetIPByName("10.1.2.3"), IpAddress2DWORD("10.1.2.3"));
    // A valid address, but it has the value that stands for a failed conversion, so it ends as 0
    // just like unusable text.
    EXPECT_EQ(GetIPByName("255.255.255.255"), 0u);
    EXPECT_EQ(GetIPByName("not an address"), 0u);
    EXPECT_EQ(GetHostByName("127.0.0.1"), IpAddress2DWORD("127.0.0.1"));
    EXPECT_EQ(GetHostByName("localhost"), IpAddress2DWORD("127.0.0.1"));
    EXPECT_EQ(ConvertToNetworkByteOrder(0x01020304), 0x04030201u);
}

TEST(SystemUtilities, PlatformFunctions) {
    std::string path = "a\\b/c";
    // Both conversions leave the path alone on this platform and report false; a backslash is an
    // ordinary character in a Linux file name.
    EXPECT_FALSE(QelConvertPathDelimiters(path));
    EXPECT_FALSE(QelConvertPathDelimitersToSlashes(path));
    EXPECT_EQ(path, "a\\b/c");
    EXPECT_EQ(GetPlatformString(), "LINUX");
    EXPECT_TRUE(SetLocale("C"));
    EXPECT_GT(GetUptime().count(), 0);
}

TEST(SystemUtilities, MemoryCounters) {
    QELMEMUSAGE* usage = QelGetMemoryUsage();
    // The counters also hold what happened before this test, so the checks below compare
    // differences and not absolute values.
    const auto allocations = usage->Allocations.load();
    const auto frees = usage->Frees.load();
    const auto total = usage->TotalBytes.load();
    void* p = QelAllocMemory(1u << 20);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(QelClearMemory(p, 1u << 20), p);
    EXPECT_EQ(static_cast<unsigned char*>(p)[12345], 0);
    EXPECT_EQ(usage->Allocations.load(), allocations + 1);
    EXPECT_EQ(usage->TotalBytes.load(), total + (1u << 20));
    // At least and not equal, as an earlier, larger block may already hold the record.
    EXPECT_GE(usage->LargestBytes.load(), 1u << 20);
    QelFreeMemory(p);
    // Freeing null must not be counted: two calls raise Frees by one.
    QelFreeMemory(nullptr);
    EXPECT_EQ(usage->Frees.load(), frees + 1);
    EXPECT_EQ(QelCompareCompare("abc", "abd", 3) < 0, true);
}

TEST(SystemUtilities, SleepAndTicks) {
    const auto start = QelTickCount();
    // Zero and negative spans must return without sleeping; the 50 ms allow for a busy machine.
    QelSleep(std::chrono::milliseconds(0));
    QelSleep(std::chrono::milliseconds(-5));
    EXPECT_LT(QelTickDiff(start, QelTickCount()), 50ms);
    EXPECT_EQ(QelTickDiff(start, start), 0ns);
    const auto later = start + 5s;
    // The difference has no sign: 5 s in either order.
    EXPECT_EQ(QelTickDiff(start, later), QelTickDiff(later, start));
}

namespace {

// SIGUSR1 interrupts a sleep and does nothing else, for the life of the object.
class ScopedInterruptSignal {
public:
    ScopedInterruptSignal() {
        struct sigaction action {};
        // An empty handler and not SIG_IGN, because an ignored signal would not interrupt the
        // sleep at all.
        action.sa_handler = [](int) {};
        m_installed = ::sigaction(SIGUSR1, &action, &m_previous) == 0;
    }
    ~ScopedInterruptSignal() {
        // m_previous is filled in when sigaction succeeds, so it is written back in that case
        // alone.
        if (m_installed) ::sigaction(SIGUSR1, &m_previous, nullptr);
    }
    // A copy would put the old handler back while the first object still relies on the new one.
    ScopedInterruptSignal(const ScopedInterruptSignal&) = delete;
    ScopedInterruptSignal& operator=(const ScopedInterruptSignal&) = delete;

    bool Installed() const { return m_installed; }

private:
    struct sigaction m_previous {};
    bool m_installed = false;
};

}  // namespace

TEST(SystemUtilities, SleepResumesAfterASignal) {
    const ScopedInterruptSignal signal;
    ASSERT_TRUE(signal.Installed());
    // The handler serves the whole process, but the signal has to reach the thread that sleeps, so
    // its handle is passed to pthread_kill.
    const pthread_t sleeper = ::pthread_self();
    std::thread interrupter([sleeper] {
        std::this_thread::sleep_for(100ms);
        ::pthread_kill(sleeper, SIGUSR1);
    });
    const auto start = std::chrono::steady_clock::now();
    // The signal comes after about 100 ms. A sleep that gave up on the interruption would return
    // then, well short of the 400 ms checked below.
    QelSleep(std::chrono::milliseconds(400));
    const auto slept = std::chrono::steady_clock::now() - start;
    interrupter.join();
    EXPECT_GE(slept, 400ms);
}

TEST(SystemUtilities, SleepStepsFitATimespec) {
    // The longest step has to fit time_t, and its milliseconds a 64-bit number. With a 64-bit
    // time_t the second bound decides: 9223372036854775807 / 1000 gives 9223372036854775 seconds.
    constexpr std::int64_t maxSeconds =
        std::min<std::int64_t>(std::numeric_limits<time_t>::max(), std::numeric_limits<std::int64_t>::max() / 1000);
    // 1500 ms split into 1 s and 500000000 ns. In the last row the step covers whole seconds and
    // leaves 807 ms with a 64-bit time_t, so coveredMs is less than what was asked for.
    struct Case {
        std::int64_t remainingMs;
        std::int64_t seconds;
        long nanoseconds;
        std::int64_t coveredMs;
    } cases[] = {
        {1, 0, 1000000, 1},
        {1500, 1, 500000000, 1500},
        {maxSeconds * 1000 - 1, maxSeconds - 1, 999000000, maxSeconds * 1000 - 1},
        {maxSeconds * 1000, maxSeconds, 0, maxSeconds * 1000},
        // Beyond what time_t holds: a whole step, never a negative span.
        {std::numeric_limits<std::int64_t>::max(), maxSeconds, 0, maxSeconds * 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remainingMs);
        const auto step = QelPalDetail::NextSleepStep(c.remainingMs);
        EXPECT_EQ(static_cast<std::int64_t>(step.span.tv_sec), c.seconds);
        EXPECT_EQ(step.span.tv_nsec, c.nanoseconds);
        EXPECT_EQ(step.ms, c.coveredMs);
    }
}

namespace {

// Sleeps the longest time there is; its owner's Close cancels it after the
// join time-out.
class LongSleeper : public QelThread {
public:
    LongSleeper() : QelThread("LongSleeper", 300) {}
    // The thread writes to the two flags below, so it has to be gone before they are destroyed,
    // even if the test ends early.
    ~LongSleeper() override {
        if (IsOpen()) Close();
    }
    DWORD ThreadFunction() override {
        m_started = true;
        QelSleep(std::chrono::milliseconds::max());
        // Reached only if the sleep returns; a thread cancelled inside the sleep leaves the flag
        // false.
        m_returned = true;
        return 0;
    }
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_returned{false};
};

}  // namespace

TEST(SystemUtilities, LongestSleepDoesNotReturnEarlyEvenWhenInterrupted) {
    const ScopedInterruptSignal signal;
    ASSERT_TRUE(signal.Installed());
    LongSleeper sleeper;
    ASSERT_TRUE(sleeper.Create());
    while (!sleeper.m_started) std::this_thread::yield();
    // The flag is set just before the sleep, so this pause lets the thread get into it before the
    // signal arrives.
    std::this_thread::sleep_for(100ms);
    ::pthread_kill(sleeper.GetHandle(), SIGUSR1);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(sleeper.m_returned);
    EXPECT_TRUE(sleeper.IsOpen()) << "the thread ended by itself";
    EXPECT_TRUE(sleeper.Close()) << "cancelled after the join time-out";
    EXPECT_FALSE(sleeper.m_returned);
}

TEST(ProcessMemory, UpdatesFromStatm) {
    QelProcessMemoryInfo info;
    ASSERT_TRUE(info.UpdateSelfMemory());
    EXPECT_GT(info[QelProcessMemoryInfo::Size].Current, 0u);
    // On a fresh object the first update is the peak so far, and the growth counts from zero, so
    // all three values agree.
    EXPECT_EQ(info[QelProcessMemoryInfo::Size].Highest, info[QelProcessMemoryInfo::Size].Current);
    EXPECT_EQ(info[QelProcessMemoryInfo::Size].Growth, info[QelProcessMemoryInfo::Size].Current);
    ASSERT_TRUE(info.UpdateMemory(static_cast<int>(::getpid())));
    for (const auto& entry : info.Entries()) {
        EXPECT_GE(entry.Highest, entry.Current);
        // An entry that grew has just reached a new peak, so the highest value must be the current
        // one.
        if (entry.Growth != 0) {
            EXPECT_EQ(entry.Highest, entry.Current);
        }
        EXPECT_GT(entry.UpdateTime, 0u);
    }
    // Lies above the largest process number Linux hands out, so no such process can exist.
    EXPECT_FALSE(info.UpdateMemory(999999999));
}

TEST(HelperFile, ReadsProcAndSysFilesExactly) {
    std::string statm;
    ASSERT_TRUE(Helper::File::read_file("/proc/self/statm", statm));
    ASSERT_FALSE(statm.empty());
    // Files in /proc report a size of 0, so a reader that trusted the size would return nothing
    // here.
    EXPECT_EQ(statm.back(), '\n');
    EXPECT_EQ(statm.find('\0'), std::string::npos);

    std::string mac;
    if (Helper::File::read_file("/sys/class/net/lo/address", mac)) {
        EXPECT_EQ(mac, "00:00:00:00:00:00\n");  // no zero padding to the page size
    }
    EXPECT_EQ(Helper::File::read_file_single_line("/sys/class/net/lo/address", "fb"), "00:00:00:00:00:00");
    EXPECT_FALSE(Helper::File::read_file("/nonexistent/file", mac));
}

TEST(HelperFile, WriteModesAndSingleLine) {
    TestSupport::TempDir dir;
    // Nothing in this test creates x and y, so the helpers have to make the missing directories.
    const auto path = Helper::File::make_path(dir.File("x/y/z.txt"));
    EXPECT_FALSE(Helper::File::write_file(Helper::File::make_path(""), "a", Helper::File::WriteFileMode::Append));
    EXPECT_TRUE(Helper::File::write_file(path, "a\n", Helper::File::WriteFileMode::Append));
    EXPECT_TRUE(Helper::File::write_file(path, "b\n", Helper::File::WriteFileMode::Append));
    // The file holds "a\nb\n"; the line breaks are dropped and the lines joined, so the result is
    // "ab" and not just the first line.
    EXPECT_EQ(Helper::File::read_file_single_line(path, "fallback"), "ab");
    // A mode cast from 7 replaces the content instead of appending, which leaves "c" alone in the
    // file.
    EXPECT_TRUE(Helper::File::write_file(path, "c", static_cast<Helper::File::WriteFileMode>(7)));
    std::string content;
    ASSERT_TRUE(Helper::File::read_file(path, content));
    EXPECT_EQ(content, "c");
    EXPECT_EQ(Helper::File::read_file_single_line(dir.File("missing"), "fallback"), "fallback");
}

TEST(HelperString, ReplaceTable) {
    // The search goes on behind the inserted text; otherwise the "%%" put in for "%" would be
    // found again without end. In "%%" both characters are replaced, which gives four.
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* result;
    } cases[] = {
        {"a%b", "%", "%%", "a%%b"},
        {"%%", "%", "%%", "%%%%"},
        {"abc", "x", "y", "abc"},
        {"aaa", "a", "", ""},
        {"abab", "ab", "ba", "baba"},
        {"text", "", "x", "text"},  // empty search text ends at once
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(Helper::String::replace(text, c.from, c.to), c.result) << c.text << " " << c.from;
    }
}
