/*
 * Small Linux helpers that the rest of the program calls as free functions: counted heap
 * allocation, sleeping and tick arithmetic, IPv4 text and host name conversion, and memory figures
 * read from /proc. The allocation functions share one static set of atomic counters, which callers
 * can read through a pointer. The address functions keep no state of their own and work with
 * values in network byte order. The process memory class keeps a running peak for each figure, so
 * its results depend on the updates made before.
 */
#include "PAL/qelSysUtils.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "Common/qelHelper.h"
#include "Common/qelScan.h"
#include "PAL/qelClock.h"
#include "PAL/qelDeadline.h"
#include "PAL/qelLog.h"

namespace {
QELMEMUSAGE s_memoryUsage;

// A failed exchange reloads seen, so the loop ends once another thread has stored something at
// least as large. With value 100 and candidate 300, a concurrent store of 500 makes seen 500 and
// the candidate is dropped.
void RaiseToAtLeast(std::atomic<std::uint32_t>& value, std::uint32_t candidate) {
    std::uint32_t seen = value.load(std::memory_order_relaxed);
    while (seen < candidate && !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
    }
}
}  // namespace

void* QelAllocMemory(unsigned size) {
    void* memory = std::malloc(size);
    if (memory == nullptr) {
        QEL_LOG(Crash, "Allocating memory of size {} bytes failed!", size);
        return nullptr;
    }
    // Counted only after malloc succeeded. Relaxed order keeps each counter exact but does not tie
    // them together, so a reader may see the new count before the new total.
    s_memoryUsage.Allocations.fetch_add(1, std::memory_order_relaxed);
    s_memoryUsage.TotalBytes.fetch_add(size, std::memory_order_relaxed);
    RaiseToAtLeast(s_memoryUsage.LargestBytes, size);
    return memory;
}

void QelFreeMemory(void* memory) {
    // Returning before the counter keeps Frees a count of real blocks only.
    if (memory == nullptr) return;
    std::free(memory);
    s_memoryUsage.Frees.fetch_add(1, std::memory_order_relaxed);
}

void* QelClearMemory(void* memory, unsigned size) { return std::memset(memory, 0, size); }

int QelCompareCompare(const void* a, const void* b, unsigned size) { return std::memcmp(a, b, size); }

// Points at the live counters, not a snapshot; they go on changing while the caller reads.
QELMEMUSAGE* QelGetMemoryUsage() { return &s_memoryUsage; }

void QelSleep(std::chrono::duration<std::int64_t, std::milli> time) {
    // In steps a timespec holds; a signal resumes the step with what is left.
    for (std::int64_t remaining = time.count(); remaining > 0;) {
        auto step = QelPalDetail::NextSleepStep(remaining);
        // On a signal nanosleep writes the unslept time back into the same span, so the retry
        // sleeps only the rest. Any other error abandons the whole sleep.
        while (::nanosleep(&step.span, &step.span) != 0)
            if (errno != EINTR) return;
        remaining -= step.ms;
    }
}

std::chrono::steady_clock::time_point QelTickCount() { return std::chrono::steady_clock::now(); }

std::chrono::nanoseconds QelTickDiff(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return a > b ? a - b : b - a;
}

std::chrono::seconds GetUptime() {
    struct sysinfo info {};
    const int result = ::sysinfo(&info);
    if (result != 0) {
        std::printf("code error = %d\n", result);
        return std::chrono::seconds(0);
    }
    return std::chrono::seconds(info.uptime);
}

std::uint32_t IpAddress2DWORD(const char* text) {
    in_addr address{};
    if (text == nullptr || ::inet_pton(AF_INET, text, &address) != 1) return 0xFFFFFFFF;
    return address.s_addr;
}

std::uint32_t IpAddress2DWORD(const std::string& text) { return IpAddress2DWORD(text.c_str()); }

std::string DWORD2IpAddress(std::uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr value{address};
    if (::inet_ntop(AF_INET, &value, text, sizeof text) == nullptr) return {};
    return text;
}

std::uint32_t GetIPByName(const char* text) {
    if (text == nullptr) return 0;
    // Failure gives 0 here, but 0xFFFFFFFF in IpAddress2DWORD. No name is looked up.
    const in_addr_t address = ::inet_addr(text);
    return address == INADDR_NONE ? 0 : address;
}

std::uint32_t GetHostByName(const char* name) {
    if (name == nullptr) return 0;
    hostent entry{};
    hostent* result = nullptr;
    std::vector<char> buffer(1024);
    int error = 0;
    // The reentrant form keeps concurrent look-ups from sharing one result.
    while (::gethostbyname_r(name, &entry, buffer.data(), buffer.size(), &result, &error) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (result == nullptr || result->h_addrtype != AF_INET || result->h_addr_list[0] == nullptr) return 0;
    std::uint32_t address = 0;
    // The address list lies in the local buffer, so the first address is copied out before
    // returning.
    std::memcpy(&address, result->h_addr_list[0], sizeof address);
    return address;
}

std::uint32_t ConvertToNetworkByteOrder(std::uint32_t value) { return __builtin_bswap32(value); }

std::string GetPlatformString() { return "LINUX"; }
bool QelConvertPathDelimiters(std::string&) { return false; }
bool QelConvertPathDelimitersToSlashes(std::string&) { return false; }
bool SetLocale(const char*) { return true; }

bool QelProcessMemoryInfo::UpdateMemory(int pid) {
    const std::string path = pid == -1 ? std::string("/proc/self/statm") : fmt::format("/proc/{:d}/statm", pid);
    std::string text;
    if (!Helper::File::read_file(path, text) || text.empty()) return false;
    // Sanitizer runtimes reserve more address space than 32 bits of pages count: saturate.
    std::uint64_t values[Count] = {};
    // All seven numbers must parse before an entry is touched, so a failed update keeps the
    // previous figures.
    if (!Helper::ScanAll(text, "{} {} {} {} {} {} {}", values[0], values[1], values[2], values[3], values[4], values[5],
                         values[6]))
        return false;
    const auto now = static_cast<std::uint32_t>(QEL::Clock::NowSeconds());
    for (std::size_t i = 0; i < Count; ++i) {
        Entry& entry = m_entries[i];
        entry.Current = static_cast<std::uint32_t>(std::min<std::uint64_t>(values[i], 0xFFFFFFFF));
        entry.UpdateTime = now;
        if (entry.Current > entry.Highest) {
            // Growth is measured against the old peak, so it must be computed before Highest
            // moves. Readings of 500, 450 and 520 give growths of 500, 0 and 20.
            entry.Growth = entry.Current - entry.Highest;
            entry.Highest = entry.Current;
        } else {
            entry.Growth = 0;
        }
    }
    return true;
}
