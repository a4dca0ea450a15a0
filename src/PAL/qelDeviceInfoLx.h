#pragma once
// Network information of the device, read afresh from the system on every
// call. Nothing here fails outright: missing information gives "0.0.0.0",
// "00:00:00:00:00:00", an empty text or -1. An empty interface name stands
// for the interface of the default route; a name that cannot be an interface
// (more than 15 characters, a '/', "." or "..") gives the fallback.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

std::string GetDefaultInterface();
std::string GetIpAddress(std::string_view interfaceName);
std::string GetSubnetMask(std::string_view interfaceName);
std::string GetInterfaceByAddress(std::string_view address);
std::string GetMacAddress(std::string_view interfaceName);
std::string GetDefaultGateway(std::string_view interfaceName);
int GetMetricForDefaultGateway(std::string_view interfaceName);
std::string GetDefaultNameServer(int index);

namespace QelDeviceInfo {

// One line of the kernel's IPv4 routing table. Addresses are in network
// byte order, as the kernel writes them.
struct RouteEntry {
    std::string Interface;
    std::uint32_t Destination = 0;
    std::uint32_t Gateway = 0;
    std::uint32_t Flags = 0;
    std::int32_t RefCount = 0;
    std::int32_t Use = 0;
    std::uint32_t Metric = 0;
    std::uint32_t Mask = 0;
    std::int32_t Mtu = 0;
    std::int32_t Window = 0;
    std::int32_t Irtt = 0;

    bool IsDefault() const { return Destination == 0 && Mask == 0; }
};

// False for a line that is not a route (the header among them).
bool ScanRouteLine(std::string_view line, RouteEntry& entry);
// Every route of the table's text, in its order; lines are taken whole.
std::vector<RouteEntry> ParseRouteTable(std::string_view table);
// 1-15 characters, no '/', neither "." nor "..".
bool IsUsableInterfaceName(std::string_view name);

}  // namespace QelDeviceInfo
