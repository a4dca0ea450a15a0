#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

// Counters of QelAllocMemory/QelFreeMemory, shared by all threads.
struct QELMEMUSAGE {
    std::atomic<std::uint32_t> Allocations{0};
    std::atomic<std::uint32_t> Frees{0};
    std::atomic<std::uint32_t> TotalBytes{0};      // never decreased
    std::atomic<std::uint32_t> LargestBytes{0};
};

void* QelAllocMemory(unsigned size);
void QelFreeMemory(void* memory);
void* QelClearMemory(void* memory, unsigned size);
int QelCompareCompare(const void* a, const void* b, unsigned size);
QELMEMUSAGE* QelGetMemoryUsage();

// Sleeps the full time, resuming after signals; values below 1 return at once.
void QelSleep(std::chrono::duration<std::int64_t, std::milli> time);
std::chrono::steady_clock::time_point QelTickCount();
std::chrono::nanoseconds QelTickDiff(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b);
// System uptime; 0 when it cannot be read.
std::chrono::seconds GetUptime();

// IPv4 addresses are 32-bit values in network byte order.
std::uint32_t IpAddress2DWORD(const char* text);
std::uint32_t IpAddress2DWORD(const std::string& text);
std::string DWORD2IpAddress(std::uint32_t address);
std::uint32_t GetIPByName(const char* text);
std::uint32_t GetHostByName(const char* name);
std::uint32_t ConvertToNetworkByteOrder(std::uint32_t value);

std::string GetPlatformString();
bool QelConvertPathDelimiters(std::string& path);
bool QelConvertPathDelimitersToSlashes(std::string& path);
bool SetLocale(const char* locale);

// Memory figures of a process from its statm file, in pages.
class QelProcessMemoryInfo {
public:
    enum Item { Size, Resident, Shared, Text, Library, Data, Dirty, Count };

    struct Entry {
        std::uint32_t Current = 0;
        std::uint32_t Highest = 0;
        std::uint32_t Growth = 0;      // growth of Highest at the last update
        std::uint32_t UpdateTime = 0;  // epoch seconds
    };

    bool UpdateMemory(int pid = -1);
    bool UpdateSelfMemory() { return UpdateMemory(-1); }

    const Entry& operator[](Item item) const { return m_entries[item]; }
    const std::array<Entry, Count>& Entries() const { return m_entries; }

private:
    std::array<Entry, Count> m_entries{};
};
