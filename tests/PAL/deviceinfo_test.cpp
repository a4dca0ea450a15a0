/*
 * Checks how route table text becomes entries and how interface queries answer on the machine
 * running the tests. The parsing tests feed fixed lines to the scanner and the table parser, so
 * they need no particular network. The query tests rely on the loopback interface, on names that
 * should not exist and on the default interface the machine reports. A log capture separates
 * lookups that must stay silent from those that must explain their fallback.
 */
#include <unistd.h>

#include <bit>
#include <string>

#include <gtest/gtest.h>

#include "PAL/qelDeviceInfoLx.h"
#include "PAL/qelSysUtils.h"
#include "support/TestSupport.h"

using QelDeviceInfo::RouteEntry;

namespace {

// The trailing blanks imitate the padding of lines in /proc/net/route, which the scanner has to
// tolerate.
constexpr const char* kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"
    "                                                       ";
// Addresses are printed as the hexadecimal value of a word held in network order. On a
// little-endian machine 010200C0 is stored as C0 00 02 01, which is 192.0.2.1.
constexpr const char* kDefaultLine =
    "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0"
    "                                                                               ";
constexpr const char* kNetworkLine = "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0";

}  // namespace

TEST(RouteTable, LineScanTable) {
    // The expected entry counts only where the line scans. The limits show in the last rows:
    // hexadecimal 100000000 needs 33 bits and is refused, and so is a metric of -1, while a use
    // count of -3 is accepted.
    struct Case {
        const char* name;
        std::string line;
        bool scans;
        RouteEntry expected;
    } cases[] = {
        {"header", kHeader, false, {}},
        {"default route", kDefaultLine, true, {"eth0", 0, 0x010200C0, 3, 0, 0, 100, 0, 0, 0, 0}},
        {"network route", kNetworkLine, true, {"eth0", 0x000200C0, 0, 1, 0, 0, 0, 0x00FFFFFF, 0, 0, 0}},
        {"loopback network", "lo\t0000007F\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0", true,
         {"lo", 0x7F, 0, 1, 0, 0, 0, 0xFF, 0, 0, 0}},
        {"every field set", "wlan0\t0001A8C0\t0101A8C0\t0007\t2\t-3\t600\t00FFFFFF\t1500\t64\t9", true,
         {"wlan0", 0x0001A8C0, 0x0101A8C0, 7, 2, -3, 600, 0x00FFFFFF, 1500, 64, 9}},
        {"empty", "", false, {}},
        {"cut short", "eth0\t00000000\t010200C0\t0003\t0\t0\t100", false, {}},
        {"not hexadecimal", "eth0\tZZ000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0", false, {}},
        {"hexadecimal too large", "eth0\t100000000\t0\t0003\t0\t0\t0\t00000000\t0\t0\t0", false, {}},
        {"negative metric", "eth0\t00000000\t0\t0003\t0\t0\t-1\t00000000\t0\t0\t0", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RouteEntry entry;
        // A leftover value that no row expects, so a scan that forgot to store the metric would be
        // noticed.
        entry.Metric = 77;
        ASSERT_EQ(QelDeviceInfo::ScanRouteLine(c.line, entry), c.scans);
        if (!c.scans) continue;
        EXPECT_EQ(entry.Interface, c.expected.Interface);
        EXPECT_EQ(entry.Destination, c.expected.Destination);
        EXPECT_EQ(entry.Gateway, c.expected.Gateway);
        EXPECT_EQ(entry.Flags, c.expected.Flags);
        EXPECT_EQ(entry.RefCount, c.expected.RefCount);
        EXPECT_EQ(entry.Use, c.expected.Use);
        EXPECT_EQ(entry.Metric, c.expected.Metric);
        EXPECT_EQ(entry.Mask, c.expected.Mask);
        EXPECT_EQ(entry.Mtu, c.expected.Mtu);
        EXPECT_EQ(entry.Window, c.expected.Window);
        EXPECT_EQ(entry.Irtt, c.expected.Irtt);
    }
}

TEST(RouteTable, AddressesReadInNetworkOrder) {
    RouteEntry entry;
    ASSERT_TRUE(QelDeviceInfo::ScanRouteLine(kDefaultLine, entry));
    EXPECT_TRUE(entry.IsDefault());
    // The dotted texts fit these literals only where the low byte comes first in memory; elsewhere
    // the same digits would mean other addresses.
    if constexpr (std::endian::native == std::endian::little) {
        EXPECT_EQ(DWORD2IpAddress(entry.Gateway), "192.0.2.1");
        ASSERT_TRUE(QelDeviceInfo::ScanRouteLine(kNetworkLine, entry));
        EXPECT_FALSE(entry.IsDefault());
        EXPECT_EQ(DWORD2IpAddress(entry.Destination), "192.0.2.0");
        EXPECT_EQ(DWORD2IpAddress(entry.Mask), "255.255.255.0");
    }
}

// Lines are taken whole: the tail of a long line never counts as a route of its own.
TEST(RouteTable, LongLinesAreTakenWhole) {
    // A complete default route by itself, so it would be accepted if a reader took it for the
    // start of a line.
    const std::string tail = "eth9\t00000000\t0A0A0A0A\t0003\t0\t0\t0\t00000000\t0\t0\t0";
    // With 254 characters in front, a reader using a 255-byte line buffer would begin its next
    // piece exactly at the tail.
    const std::string junk = "junk " + std::string(249, 'x');  // 254 characters before the tail
    const std::string padded = std::string(kNetworkLine) + std::string(400, ' ');
    const std::string table = std::string(kHeader) + "\n" + junk + tail + "\n" + padded + "\n" + kDefaultLine;
    const auto routes = QelDeviceInfo::ParseRouteTable(table);
    // The header and the joined junk line give nothing, which leaves the padded network route and
    // the default route, in table order.
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].Destination, 0x000200C0u);
    EXPECT_EQ(routes[1].Gateway, 0x010200C0u) << "the last line needs no line end";
}

// The limit is 15 characters, as Linux keeps 16 bytes for a name with its zero byte. Slashes and
// the two special directory names are refused because names become part of paths; "..." is an
// ordinary name.
TEST(DeviceInfo, UsableInterfaceNames) {
    struct Case {
        std::string name;
        bool usable;
    } cases[] = {
        {"lo", true},        {"eth0", true},           {std::string(15, 'a'), true}, {"...", true},
        {"", false},         {std::string(16, 'a'), false}, {"a/b", false},          {"/", false},
        {".", false},        {"..", false},            {"../../etc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(QelDeviceInfo::IsUsableInterfaceName(c.name), c.usable) << c.name;
}

TEST(DeviceInfo, LoopbackAndUnknownInterfaces) {
    EXPECT_EQ(GetIpAddress("lo"), "127.0.0.1");
    EXPECT_EQ(GetSubnetMask("lo"), "255.0.0.0");
    EXPECT_EQ(GetInterfaceByAddress("127.0.0.1"), "lo");
    // Taken from the machine, so the test holds with any network setup. Addresses that no
    // interface has, the empty text included, must lead to this same answer.
    const std::string defaultInterface = GetDefaultInterface();
    EXPECT_EQ(GetInterfaceByAddress("203.0.113.77"), defaultInterface);
    EXPECT_EQ(GetInterfaceByAddress(""), defaultInterface);
    EXPECT_EQ(GetInterfaceByAddress("127.0.0.1 "), defaultInterface) << "the text must match exactly";

    // Starts after the lookups above so that their messages, which depend on the machine, are not
    // counted.
    TestSupport::LogCapture capture;
    EXPECT_EQ(GetIpAddress("nosuch0"), "0.0.0.0");
    EXPECT_EQ(GetSubnetMask("nosuch0"), "0.0.0.0");
    EXPECT_EQ(GetMacAddress("nosuch0"), "00:00:00:00:00:00");
    // Checked halfway: the three queries before it are silent, and the two after it log one line
    // each, compared in call order below.
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_EQ(GetDefaultGateway("nosuch0"), "0.0.0.0");
    EXPECT_EQ(GetMetricForDefaultGateway("nosuch0"), -1);
    EXPECT_EQ(capture.Messages(),
              (std::vector<std::string>{"GetDefaultGateway() -> no Default Gateway found for interface nosuch0",
                                        "No Metric found for default route of Interface nosuch0"}));
}

// Names that are no interface name give the fallback before any path or
// request is built from them.
TEST(DeviceInfo, UnusableNamesGiveTheFallbackQuietly) {
    // Unlike "nosuch0", which is well formed and logs a missing gateway and metric, these names
    // must be turned away before either message arises. "lo/.." starts with an existing interface,
    // and the last name is one character too long.
    TestSupport::LogCapture capture;
    for (const std::string& name : std::vector<std::string>{"../../etc", "..", ".", "lo/..", std::string(16, 'l')}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(GetIpAddress(name), "0.0.0.0");
        EXPECT_EQ(GetSubnetMask(name), "0.0.0.0");
        EXPECT_EQ(GetMacAddress(name), "00:00:00:00:00:00");
        EXPECT_EQ(GetDefaultGateway(name), "0.0.0.0");
        EXPECT_EQ(GetMetricForDefaultGateway(name), -1);
    }
    EXPECT_TRUE(capture.Lines().empty()) << capture.Text();
}

TEST(DeviceInfo, NameServerIndexOutOfRange) {
    TestSupport::LogCapture capture;
    // Both sides of the valid range are tried, then an index far beyond it; all must give an empty
    // text and no log line.
    EXPECT_EQ(GetDefaultNameServer(-1), "");
    EXPECT_EQ(GetDefaultNameServer(3), "") << "the resolver keeps at most three";
    EXPECT_EQ(GetDefaultNameServer(1 << 30), "");
    EXPECT_TRUE(capture.Lines().empty()) << capture.Text();
}
