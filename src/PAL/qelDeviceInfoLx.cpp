#include "PAL/qelDeviceInfoLx.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "Common/qelHelper.h"
#include "Common/qelScan.h"
#include "PAL/qelLog.h"
#include "PAL/qelSysUtils.h"

namespace {

constexpr const char* kRouteFile = "/proc/net/route";
constexpr const char* kNoAddress = "0.0.0.0";
constexpr const char* kNoMac = "00:00:00:00:00:00";
// IFNAMSIZ counts the terminating zero, so with 16 the longest name has 15 characters.
constexpr std::size_t kMaxInterfaceName = IFNAMSIZ - 1;

// The routes of the kernel's table; empty when the file cannot be read.
std::optional<std::vector<QelDeviceInfo::RouteEntry>> ReadRoutes() {
    std::string table;
    if (!Helper::File::read_file(kRouteFile, table)) return std::nullopt;
    return QelDeviceInfo::ParseRouteTable(table);
}

// The first default route of the interface (of any interface when the name
// is empty).
struct DefaultRoute {
    // Tells an unreadable table from one without a matching route; callers log only the second
    // case.
    bool tableRead = false;
    std::optional<QelDeviceInfo::RouteEntry> route;
};

DefaultRoute FindDefaultRoute(std::string_view name) {
    DefaultRoute result;
    const auto routes = ReadRoutes();
    if (!routes) return result;
    result.tableRead = true;
    for (const auto& route : *routes) {
        // The name is still empty here when GetDefaultInterface found nothing. The table has been
        // read again since, so a default route added in between is accepted from any interface.
        if (!route.IsDefault() || (!name.empty() && route.Interface != name)) continue;
        result.route = route;
        break;
    }
    return result;
}

std::string NameOrDefault(std::string_view name) {
    return name.empty() ? GetDefaultInterface() : std::string(name);
}

// SIOCGIFADDR or SIOCGIFNETMASK of the interface as dotted text.
std::string InterfaceAddress(std::string_view interfaceName, unsigned long request) {
    std::string name = NameOrDefault(interfaceName);
    if (name.empty()) name = "eth0";
    // This also bounds the memcpy below: the name leaves at least one byte of the zeroed ifr_name
    // as its terminator.
    if (!QelDeviceInfo::IsUsableInterfaceName(name)) return kNoAddress;
    const Helper::File::FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) return kNoAddress;
    ifreq query{};
    query.ifr_addr.sa_family = AF_INET;
    std::memcpy(query.ifr_name, name.data(), name.size());
    if (::ioctl(socket.Get(), request, &query) != 0) return kNoAddress;
    sockaddr_in address{};
    // Address and netmask replies share one union in ifreq, so ifr_addr serves both requests.
    // s_addr stays in network byte order, the same form the route table's values have.
    std::memcpy(&address, &query.ifr_addr, sizeof address);
    return DWORD2IpAddress(address.sin_addr.s_addr);
}

// A resolver state of its own, released on every path.
class ResolverState {
public:
    ResolverState() { std::memset(&m_state, 0, sizeof m_state); }
    ~ResolverState() {
        // Only a state that res_ninit accepted is closed. Copying is deleted because two copies
        // would close the same state twice.
        if (m_initialised) ::res_nclose(&m_state);
    }
    ResolverState(const ResolverState&) = delete;
    ResolverState& operator=(const ResolverState&) = delete;

    bool Init() { return m_initialised = ::res_ninit(&m_state) == 0; }
    const struct __res_state& Get() const { return m_state; }

private:
    struct __res_state m_state;
    bool m_initialised = false;
};

}  // namespace

namespace QelDeviceInfo {

bool ScanRouteLine(std::string_view line, RouteEntry& entry) {
    // Clears what an earlier or moved-from use left behind, so ParseRouteTable can reuse one entry
    // for every line. Addresses are the raw network-order words printed in hex: on a little-endian
    // machine 0101A8C0 is 192.168.1.1.
    entry = RouteEntry{};
    return Helper::ScanAll(line, "{}\t{:x}\t{:x}\t{:x}\t{}\t{}\t{}\t{:x}\t{}\t{}\t{}", entry.Interface,
                           entry.Destination, entry.Gateway, entry.Flags, entry.RefCount, entry.Use, entry.Metric,
                           entry.Mask, entry.Mtu, entry.Window, entry.Irtt);
}

std::vector<RouteEntry> ParseRouteTable(std::string_view table) {
    std::vector<RouteEntry> routes;
    RouteEntry entry;
    while (!table.empty()) {
        const std::size_t end = table.find('\n');
        const std::string_view line = table.substr(0, end);
        // A last line without a newline gives npos, and npos + 1 would wrap to 0, remove nothing
        // and loop forever. For "a\nb" the first pass removes 2 characters, the second the
        // remaining 1.
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        if (ScanRouteLine(line, entry)) routes.push_back(std::move(entry));
    }
    return routes;
}

// The name has to fit into ifr_name and also serves as one path component below /sys/class/net,
// hence no slash and no dot entries.
bool IsUsableInterfaceName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxInterfaceName && name.find('/') == std::string_view::npos &&
           name != "." && name != "..";
}

}  // namespace QelDeviceInfo

std::string GetDefaultInterface() {
    const auto routes = ReadRoutes();
    if (!routes) return {};
    for (const auto& route : *routes)
        if (route.IsDefault()) return route.Interface;
    std::string fallback;
    const std::uint32_t loopbackNetwork = htonl(0x7F000000u);
    for (const auto& route : *routes) {
        if (route.Destination == loopbackNetwork) continue;
        fallback = route.Interface;
        break;
    }
    if (fallback.empty())
        QEL_LOG(Verbose, "No default interface found.");
    else
        QEL_LOG(Verbose, "No default interface found. Using as fallback interface: {}", fallback);
    return fallback;
}

std::string GetIpAddress(std::string_view interfaceName) { return InterfaceAddress(interfaceName, SIOCGIFADDR); }

std::string GetSubnetMask(std::string_view interfaceName) { return InterfaceAddress(interfaceName, SIOCGIFNETMASK); }

std::string GetInterfaceByAddress(std::string_view address) {
    if (address.empty()) return GetDefaultInterface();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return GetDefaultInterface();
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    std::string found;
    for (const ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
        // An interface can be listed without an address. The family test also has to come first
        // because getnameinfo is given the size of a sockaddr_in.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        std::array<char, NI_MAXHOST> host{};
        // NI_NUMERICHOST yields the dotted text without a name lookup. The match is on text, so an
        // address written with leading zeros is not found.
        if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0,
                          NI_NUMERICHOST) != 0)
            continue;
        if (address == host.data() && entry->ifa_name != nullptr) found = entry->ifa_name;
    }
    // An unknown address ends in the default interface too, so the result does not prove that the
    // address exists on this host.
    return found.empty() ? GetDefaultInterface() : found;
}

std::string GetMacAddress(std::string_view interfaceName) {
    const std::string name = NameOrDefault(interfaceName);
    if (!QelDeviceInfo::IsUsableInterfaceName(name)) return kNoMac;
    std::string content;
    if (!Helper::File::read_file(fmt::format("/sys/class/net/{}/address", name), content)) return kNoMac;
    // Cuts the text at the newline. Without one, find returns npos, the largest value, and min
    // keeps the full size.
    content.resize(std::min(content.size(), content.find('\n')));
    return content;
}

std::string GetDefaultGateway(std::string_view interfaceName) {
    const std::string name = NameOrDefault(interfaceName);
    // An empty name passes on purpose: FindDefaultRoute then accepts any interface.
    if (!name.empty() && !QelDeviceInfo::IsUsableInterfaceName(name)) return kNoAddress;
    const DefaultRoute found = FindDefaultRoute(name);
    if (found.route) return DWORD2IpAddress(found.route->Gateway);
    if (found.tableRead) QEL_LOG(Info, "GetDefaultGateway() -> no Default Gateway found for interface {}", name);
    return kNoAddress;
}

int GetMetricForDefaultGateway(std::string_view interfaceName) {
    const std::string name = NameOrDefault(interfaceName);
    if (!name.empty() && !QelDeviceInfo::IsUsableInterfaceName(name)) return -1;
    const DefaultRoute found = FindDefaultRoute(name);
    if (found.route) return static_cast<int>(found.route->Metric);
    if (found.tableRead) QEL_LOG(Info, "No Metric found for default route of Interface {}", name);
    // 0 is a valid metric, so a missing route needs a negative value.
    return -1;
}

std::string GetDefaultNameServer(int index) {
    ResolverState resolver;
    if (!resolver.Init()) {
        QEL_LOG(Error, "GetDefaultNameServer(): res_init() failed!");
        return {};
    }
    const struct __res_state& state = resolver.Get();
    if (state.nscount < 1) {
        QEL_LOG(Info, "GetDefaultNameServer(): No DNS Server exists!");
        return {};
    }
    // The index counts from 0 over all configured servers, including those refused below, so an
    // empty result for 0 does not mean that 1 is empty too.
    if (index < 0 || index >= state.nscount || index >= MAXNS) return {};
    const sockaddr_in& server = state.nsaddr_list[index];
    // Only IPv4 servers on the standard DNS port are reported, as the returned text has no place
    // for a port.
    if (server.sin_family != AF_INET || ntohs(server.sin_port) != 53) return {};
    std::array<char, INET_ADDRSTRLEN> text{};
    if (::inet_ntop(AF_INET, &server.sin_addr, text.data(), text.size()) == nullptr) return {};
    return text.data();
}
