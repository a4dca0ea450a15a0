// Network information inside network namespaces built for each test, checked
// against what the ip tool and sysfs report there. These need root; without it
// they are skipped.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace fs = boost::filesystem;
namespace json = boost::json;

namespace {

// Names continue with the process id and a counter, as in "tarnwick-4711-0". The cleanup relies on
// this form to leave foreign namespaces alone and to find the owner.
constexpr const char* kPrefix = "tarnwick-";

// Error text is merged into the returned output, so a failed command can explain itself in a test
// message. The exit code is optional.
std::string Run(const std::string& command, int* exitCode = nullptr) {
    return TestSupport::RunCommand(command + " 2>&1", exitCode);
}

// Namespaces of test processes that died without cleaning up: their process
// is gone and they are older than any test run.
void RemoveStaleNamespaces() {
    std::istringstream list(Run("ip netns list"));
    for (std::string line; std::getline(list, line);) {
        // The ip tool may print an id in parentheses after the name, so the name ends at the first
        // blank, or at the line's end if there is none.
        const std::string name = line.substr(0, line.find(' '));
        if (name.rfind(kPrefix, 0) != 0) continue;
        // The conversion stops at the dash after the process id: "tarnwick-4711-0" gives 4711. A
        // name without digits there gives 0 and is skipped below, because kill treats 0 and
        // negative numbers as groups of processes.
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + std::strlen(kPrefix)));
        // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone proves
        // that it is gone; a refusal for lack of permission means that it is still there.
        if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        boost::system::error_code ec;
        // The age is a second condition, since a process in another PID namespace also looks
        // absent from here. When the time cannot be read, the namespace is left alone.
        const auto age = std::time(nullptr) - fs::last_write_time("/run/netns/" + name, ec);
        if (ec || age < 600) continue;
        Run("ip netns del " + name);
        fs::remove_all("/etc/netns/" + name, ec);
    }
}

// What one run of the report tool gave. The raw output is kept beside the parsed parts so that
// failing expectations can show it.
struct Report {
    int exitCode = -1;
    std::string output;
    std::map<std::string, std::string> answers;
    std::vector<std::string> logs;  // "<level>: <message>"

    // A missing answer gives a marker text instead of an empty one, so expecting "" also proves
    // that the tool did answer the query. Unlike the map's own operator, this adds no entry.
    std::string operator[](const std::string& query) const {
        const auto it = answers.find(query);
        return it == answers.end() ? "<no answer>" : it->second;
    }
};

// Sorts the mixed output into answers, which start with "@ ", and log lines, which have at least
// three bars. Other lines are dropped here but stay in the raw output.
Report ParseReport(std::string output, int exitCode) {
    Report report;
    report.exitCode = exitCode;
    report.output = std::move(output);
    // Read from the report's copy, as the parameter has been moved from.
    std::istringstream in(report.output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("@ ", 0) == 0) {
            const std::size_t equals = line.find('=');
            report.answers[line.substr(2, equals - 2)] = line.substr(equals + 1);
            continue;
        }
        // "<time> | <tid> | <level> | <message> [<function>] (<file>:<line>)"
        std::vector<std::size_t> bars;
        // Stopping at three bars leaves a later " | " inside the message.
        for (std::size_t at = line.find(" | "); at != std::string::npos && bars.size() < 3;
             at = line.find(" | ", at + 3))
            bars.push_back(at);
        if (bars.size() < 3) continue;
        // The level lies between the second and third bar; 3 is the length of " | ". Blanks that
        // pad the level are cut off next, so "Info   " becomes "Info".
        std::string level = line.substr(bars[1] + 3, bars[2] - bars[1] - 3);
        level.erase(level.find_last_not_of(' ') + 1);
        // Searching from the end finds the bracket before the function name even if the message
        // has brackets of its own. Blanks that belong to the message stay, which the loopback test
        // needs for a text ending in one.
        const std::size_t end = line.rfind(" [");
        report.logs.push_back(level + ": " + line.substr(bars[2] + 3, end - bars[2] - 3));
    }
    return report;
}

std::string PrefixMask(int length) {
    const std::uint32_t mask = length == 0 ? 0 : 0xFFFFFFFFu << (32 - length);
    return fmt::format("{}.{}.{}.{}", mask >> 24, (mask >> 16) & 0xFF, (mask >> 8) & 0xFF, mask & 0xFF);
}

// A network namespace of its own, removed with its resolver files whatever
// the test's outcome.
class NetNamespace {
public:
    // The process id keeps parallel test programs apart and the counter keeps namespaces within
    // one program apart. Failure is only recorded, so the fixture can skip the test. Loopback
    // starts down in a new namespace and is brought up here.
    NetNamespace() {
        static std::atomic<int> counter{0};
        m_name = fmt::format("{}{}-{}", kPrefix, ::getpid(), counter++);
        int exitCode = -1;
        m_error = Run("ip netns add " + m_name, &exitCode);
        m_created = exitCode == 0;
        if (m_created) Ip("link set lo up");
    }
    // Only a namespace that was really added is deleted. The resolver directory is removed in
    // either case, with errors ignored, since most tests never create it.
    ~NetNamespace() {
        if (m_created) Run("ip netns del " + m_name);
        boost::system::error_code ec;
        fs::remove_all(EtcDir(), ec);
    }
    // A copy would delete the same namespace a second time.
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool Created() const { return m_created; }
    const std::string& Error() const { return m_error; }

    // "ip -n <name> <arguments>"; a failure fails the test.
    std::string Ip(const std::string& arguments) {
        // The expectation is not fatal: the test is marked as failed, but the output is still
        // returned and the caller goes on.
        int exitCode = -1;
        const std::string output = Run("ip -n " + m_name + " " + arguments, &exitCode);
        EXPECT_EQ(exitCode, 0) << "ip " << arguments << ": " << output;
        return output;
    }

    // A link that is up, with an IPv4 address: a dummy link, or a veth pair
    // where the kernel has no dummy links.
    void AddLink(const std::string& name, const std::string& cidr) {
        // Run directly instead of through Ip, because a failure here is an expected case that
        // leads to the veth pair and must not fail the test.
        int exitCode = -1;
        Run("ip -n " + m_name + " link add " + name + " type dummy", &exitCode);
        if (exitCode != 0) {
            // Numbered so that several links in one namespace get different peers. The peer must
            // be up as well, or the link under test would have no carrier.
            const std::string peer = fmt::format("twpeer{}", m_peers++);
            Ip("link add " + name + " type veth peer name " + peer);
            Ip("link set " + peer + " up");
        }
        Ip("link set " + name + " up");
        // Adding an address to a link that is up makes the kernel create the route to its network.
        // Tests without a default route depend on that entry.
        Ip("addr add " + cidr + " dev " + name);
    }

    // "ip netns exec" mounts the files of this directory over those in /etc, so the tool sees this
    // text while the host's resolver file stays untouched. Call it before Query.
    void WriteResolvConf(const std::string& text) {
        fs::create_directories(EtcDir());
        std::ofstream(EtcDir() + "/resolv.conf") << text;
    }

    // Asks ip for JSON output. Text that does not parse fails the test and gives a null value.
    json::value Json(const std::string& arguments) {
        const std::string output = Ip("-j " + arguments);
        boost::system::error_code ec;
        json::value value = json::parse(output, ec);
        EXPECT_FALSE(ec) << output;
        return value;
    }

    // The interface's line in sysfs as the namespace sees it.
    std::string SysfsAddress(const std::string& interfaceName) {
        // Going through "ip netns exec" matters because it mounts a sysfs that belongs to the
        // namespace; the host's own would not list these links.
        std::string text = Run("ip netns exec " + m_name + " cat /sys/class/net/" + interfaceName + "/address");
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }

    // Runs the report tool once for all queries, so the log lines follow the order of the queries.
    // Each query is put in single quotes for the shell and must not contain one itself.
    Report Query(const std::vector<std::string>& queries, bool hideProc = false) {
        std::string command = "ip netns exec " + m_name + " " + TARNWICK_TEST_EMULATOR + " " + TARNWICK_NETINFO_REPORT;
        if (hideProc) command += " --no-proc";
        for (const auto& q : queries) command += " '" + q + "'";
        int exitCode = -1;
        std::string output = Run(command, &exitCode);
        return ParseReport(std::move(output), exitCode);
    }

private:
    std::string EtcDir() const { return "/etc/netns/" + m_name; }

    std::string m_name;
    std::string m_error;
    bool m_created = false;
    // Number of the next veth peer name.
    int m_peers = 0;
};

struct Route {
    std::string destination;
    std::string device;
    std::string gateway;
    std::int64_t metric = 0;
};

// Keeps the order in which ip lists the routes, as the tests take the first entry as the expected
// choice. A missing gateway stays empty and a missing metric stays 0.
std::vector<Route> Routes(NetNamespace& ns) {
    std::vector<Route> routes;
    const json::value value = ns.Json("route show");
    if (!value.is_array()) return routes;
    for (const auto& entry : value.as_array()) {
        const auto& o = entry.as_object();
        Route route;
        route.destination = json::value_to<std::string>(o.at("dst"));
        route.device = json::value_to<std::string>(o.at("dev"));
        if (o.contains("gateway")) route.gateway = json::value_to<std::string>(o.at("gateway"));
        if (o.contains("metric")) route.metric = o.at("metric").to_number<std::int64_t>();
        routes.push_back(route);
    }
    return routes;
}

struct Address {
    std::string local;
    std::string mask;
};

// Takes the first IPv4 entry and passes over IPv6 ones; without an IPv4 address both texts are
// empty. The prefix length is converted because the report tool answers with dotted masks.
Address AddressOf(NetNamespace& ns, const std::string& interfaceName) {
    const json::value value = ns.Json("addr show dev " + interfaceName);
    for (const auto& link : value.as_array())
        for (const auto& info : link.as_object().at("addr_info").as_array()) {
            const auto& o = info.as_object();
            if (json::value_to<std::string>(o.at("family")) != "inet") continue;
            return {json::value_to<std::string>(o.at("local")),
                    PrefixMask(static_cast<int>(o.at("prefixlen").to_number<std::int64_t>()))};
        }
    return {};
}

class NetInfoNamespace : public ::testing::Test {
protected:
    // The steps build on each other: root is needed for the cleanup and the namespace, and the
    // namespace for the trial query. A skip leaves SetUp at once and the test body does not run.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "network namespace tests need root";
        RemoveStaleNamespaces();
        m_ns = std::make_unique<NetNamespace>();
        if (!m_ns->Created()) GTEST_SKIP() << "network namespaces are not available here: " << m_ns->Error();
        // A trial run separates an environment that cannot start the tool, which skips, from wrong
        // answers, which fail.
        const Report probe = m_ns->Query({"default"});
        if (probe.exitCode != 0) GTEST_SKIP() << "the report tool cannot run in a namespace here: " << probe.output;
    }
    // Also reached after a skip, when the pointer may still be null; reset does nothing then.
    void TearDown() override { m_ns.reset(); }

    NetNamespace& Ns() { return *m_ns; }

    std::unique_ptr<NetNamespace> m_ns;
};

}  // namespace

TEST_F(NetInfoNamespace, NoDefaultRouteFallsBackToTheFirstRoute) {
    Ns().AddLink("tw0", "10.20.0.2/24");
    const std::vector<Route> routes = Routes(Ns());
    ASSERT_FALSE(routes.empty());
    // The expected interface and addresses come from ip and sysfs, not from literals, so both
    // kinds of link fit.
    const std::string fallback = routes.front().device;
    const Address address = AddressOf(Ns(), fallback);
    const std::string mac = Ns().SysfsAddress(fallback);
    // All zeros is also the answer for an unknown interface, so a link with that address would
    // prove nothing.
    ASSERT_NE(mac, "00:00:00:00:00:00");

    const Report report =
        Ns().Query({"default", "ip:", "mask:", "mac:", "gateway:", "metric:", "byaddr:" + address.local,
                    "byaddr:198.51.100.9"});
    ASSERT_EQ(report.exitCode, 0) << report.output;
    EXPECT_EQ(report["default"], fallback);
    EXPECT_EQ(report["ip:"], address.local);
    EXPECT_EQ(report["mask:"], address.mask);
    EXPECT_EQ(report["mac:"], mac);
    EXPECT_EQ(report["gateway:"], "0.0.0.0");
    EXPECT_EQ(report["metric:"], "-1");
    EXPECT_EQ(report["byaddr:" + address.local], fallback);
    EXPECT_EQ(report["byaddr:198.51.100.9"], fallback);
    const std::string verbose = "Verbose: No default interface found. Using as fallback interface: " + fallback;
    EXPECT_NE(std::find(report.logs.begin(), report.logs.end(), verbose), report.logs.end()) << report.output;
    EXPECT_NE(std::find(report.logs.begin(), report.logs.end(),
                        "Info: GetDefaultGateway() -> no Default Gateway found for interface " + fallback),
              report.logs.end())
        << report.output;
    EXPECT_NE(std::find(report.logs.begin(), report.logs.end(),
                        "Info: No Metric found for default route of Interface " + fallback),
              report.logs.end())
        << report.output;
}

TEST_F(NetInfoNamespace, TwoDefaultRoutesAndTheNameServers) {
    Ns().AddLink("tw0", "10.1.0.2/24");
    Ns().AddLink("tw1", "10.2.0.2/24");
    // The metrics have to differ, as the kernel refuses a second default route with the same one.
    // Each gateway lies in its link's own network, without which the route would be rejected as
    // unreachable.
    Ns().Ip("route add default via 10.1.0.1 dev tw0 metric 100");
    Ns().Ip("route add default via 10.2.0.1 dev tw1 metric 600");
    Ns().WriteResolvConf("nameserver 192.0.2.53\nnameserver 2001:db8::53\nnameserver 198.51.100.53\n");

    std::vector<Route> defaults;
    for (const Route& route : Routes(Ns()))
        if (route.destination == "default") defaults.push_back(route);
    ASSERT_EQ(defaults.size(), 2u);

    std::vector<std::string> queries{"default", "gateway:", "metric:", "dns:-1", "dns:0", "dns:1", "dns:2", "dns:3"};
    for (const Route& route : defaults) {
        queries.push_back("gateway:" + route.device);
        queries.push_back("metric:" + route.device);
        queries.push_back("mac:" + route.device);
    }
    const Report report = Ns().Query(queries);
    ASSERT_EQ(report.exitCode, 0) << report.output;
    // The listing order decides here, not a comparison of metrics.
    EXPECT_EQ(report["default"], defaults.front().device) << "the default route listed first";
    EXPECT_EQ(report["gateway:"], defaults.front().gateway);
    EXPECT_EQ(report["metric:"], std::to_string(defaults.front().metric));
    for (const Route& route : defaults) {
        SCOPED_TRACE(route.device);
        EXPECT_EQ(report["gateway:" + route.device], route.gateway);
        EXPECT_EQ(report["metric:" + route.device], std::to_string(route.metric));
        EXPECT_EQ(report["mac:" + route.device], Ns().SysfsAddress(route.device));
    }
    EXPECT_EQ(report["metric:tw0"], "100");
    EXPECT_EQ(report["metric:tw1"], "600");

    EXPECT_EQ(report["dns:-1"], "");
    EXPECT_EQ(report["dns:0"], "192.0.2.53");
    EXPECT_EQ(report["dns:1"], "") << "an IPv6 server holds the slot";
    EXPECT_EQ(report["dns:2"], "198.51.100.53");
    EXPECT_EQ(report["dns:3"], "") << "the index equal to the count";
    // Slots outside the range and the IPv6 slot must give their empty answers without a log line.
    EXPECT_TRUE(report.logs.empty()) << report.output;
}

TEST_F(NetInfoNamespace, LoopbackOnly) {
    const Address loopback = AddressOf(Ns(), "lo");
    // The order matters for the log checks below: the first line must stem from "default" and the
    // last from "gateway:".
    const Report report = Ns().Query({"default", "ip:", "ip:lo", "mask:lo", "byaddr:" + loopback.local, "gateway:"});
    ASSERT_EQ(report.exitCode, 0) << report.output;
    EXPECT_EQ(report["default"], "");
    EXPECT_EQ(report["ip:"], "0.0.0.0") << "no eth0 here";
    EXPECT_EQ(report["ip:lo"], loopback.local);
    EXPECT_EQ(report["mask:lo"], loopback.mask);
    EXPECT_EQ(report["byaddr:" + loopback.local], "lo");
    EXPECT_EQ(report["gateway:"], "0.0.0.0");
    ASSERT_FALSE(report.logs.empty());
    EXPECT_EQ(report.logs.front(), "Verbose: No default interface found.");
    // The text ends in a blank because the interface name after it is empty.
    EXPECT_EQ(report.logs.back(), "Info: GetDefaultGateway() -> no Default Gateway found for interface ");
}

TEST_F(NetInfoNamespace, UnreadableRouteFile) {
    Ns().AddLink("tw0", "10.3.0.2/24");
    Ns().Ip("route add default via 10.3.0.1 dev tw0");
    const Address address = AddressOf(Ns(), "tw0");
    // The flag hides the route file from the tool. The namespace does have a default route, so the
    // fallback answers below can only come from the failed read.
    const Report report = Ns().Query({"default", "gateway:tw0", "metric:tw0", "gateway:", "ip:tw0"}, true);
    ASSERT_EQ(report.exitCode, 0) << report.output;
    EXPECT_EQ(report["default"], "");
    EXPECT_EQ(report["gateway:tw0"], "0.0.0.0");
    EXPECT_EQ(report["metric:tw0"], "-1");
    EXPECT_EQ(report["gateway:"], "0.0.0.0");
    EXPECT_EQ(report["ip:tw0"], address.local) << "the interface request needs no route file";
    // An unreadable file stays silent, unlike a readable one without a matching route, which is
    // logged in the tests above.
    EXPECT_TRUE(report.logs.empty()) << report.output;
}

// A name is used whole or not at all: never cut to 15 characters, never a path.
TEST_F(NetInfoNamespace, NamesAreUsedWholeOrNotAtAll) {
    const std::string longest = "tarnwick0123456";  // 15 characters
    Ns().AddLink(longest, "10.4.0.2/24");
    const std::string mac = Ns().SysfsAddress(longest);
    ASSERT_NE(mac, "00:00:00:00:00:00");
    // With the X the name has 16 characters; cut to 15 it would match the real link and return its
    // data. Likewise "../net/" leads back to the link's own sysfs directory, so a name pasted into
    // a path would yield the real address instead of zeros.
    const Report report = Ns().Query({"ip:" + longest, "ip:" + longest + "X", "mask:" + longest + "X",
                                      "mac:" + longest, "mac:../net/" + longest, "mac:../../etc", "ip:..",
                                      "gateway:" + longest + "X"});
    ASSERT_EQ(report.exitCode, 0) << report.output;
    EXPECT_EQ(report["ip:" + longest], AddressOf(Ns(), longest).local);
    EXPECT_EQ(report["ip:" + longest + "X"], "0.0.0.0");
    EXPECT_EQ(report["mask:" + longest + "X"], "0.0.0.0");
    EXPECT_EQ(report["mac:" + longest], mac);
    EXPECT_EQ(report["mac:../net/" + longest], "00:00:00:00:00:00");
    EXPECT_EQ(report["mac:../../etc"], "00:00:00:00:00:00");
    EXPECT_EQ(report["ip:.."], "0.0.0.0");
    EXPECT_EQ(report["gateway:" + longest + "X"], "0.0.0.0");
}
