// TLS through QelSocket and QelOpenSsl against baselines in this binary:
//  - full handshakes per second against `openssl s_server`, beside
//    `openssl s_time -new` on the same server; both clients run on one
//    core, the server on another;
//  - bulk Send of 64 KiB blocks beside raw SSL_write_ex on the same kind of
//    connection to the same kind of receiver.
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include "PAL/qelOpenSsl.h"
#include "PAL/qelSocket.h"
#include "support/ChildProcess.h"

namespace {

using TestSupport::ChildProcess;

// The bulk benchmarks send blocks of this size and the sink offers a buffer of the same size. A
// TLS record carries at most 16 KiB of plaintext, so one block of 65536 bytes takes at least four
// records.
constexpr unsigned int kBlock = 64 * 1024;

// INADDR_LOOPBACK is in host byte order, and the socket calls here are given the address in
// network order. Ports are different: they are passed in host order, as PortOf returns them.
std::uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

// The test credentials, made once in a directory removed at exit.
class Credentials {
public:
    static const Credentials& Get() {
        // Made on first use. OpensslServer fetches the credentials inside its own constructor, so
        // this object is complete first and, as statics are destroyed in reverse order, goes last:
        // the directory outlives the server that was started with its files.
        static const Credentials instance;
        return instance;
    }
    std::string File(const std::string& name) const { return (m_dir / name).string(); }
    bool Made() const { return m_made; }
    // The error_code overload keeps a failed removal from throwing out of a destructor at exit.
    ~Credentials() {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

private:
    Credentials() {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal. If it fails, m_made stays false and the benchmarks
        // skip themselves.
        char pattern[] = "/tmp/tarnwick-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        m_dir = pattern;
        // The macro is a string literal joined at compile time; the script gets the directory as
        // its only argument. system returns 0 only when the shell ran and the script exited with
        // 0, so any other outcome counts as not made.
        const std::string command = "sh " TARNWICK_TLS_CREDENTIALS " '" + m_dir.string() + "' >/dev/null 2>&1";
        m_made = std::system(command.c_str()) == 0;
    }
    std::filesystem::path m_dir;
    bool m_made = false;
};

// The first two CPUs this process may use: the clients run on one, the
// servers on the other.
int Cpu(int which) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    // Counts only allowed CPUs, because seen++ is reached only after CPU_ISSET has succeeded. With
    // CPUs 2, 3 and 6 allowed, Cpu(0) gives 2 and Cpu(1) gives 3.
    int seen = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed) && seen++ == which) return cpu;
    // Reached when fewer than which + 1 CPUs are allowed. On a machine with CPU 0 alone, clients
    // and servers therefore share it.
    return 0;
}

// Pins the calling thread to one CPU for the life of the object.
class Pinned {
public:
    // The old mask is saved before the new one is set, so that the destructor can put it back.
    // Threads and child processes started while the object lives inherit the single CPU.
    explicit Pinned(int cpu) {
        ::pthread_getaffinity_np(::pthread_self(), sizeof m_saved, &m_saved);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
    }
    // Acts on the calling thread, so the object has to be destroyed on the thread that made it; as
    // a local variable it is.
    ~Pinned() { ::pthread_setaffinity_np(::pthread_self(), sizeof m_saved, &m_saved); }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;

private:
    cpu_set_t m_saved;
};

// Reads back the port the kernel chose after a bind to port 0, converted to host order.
std::uint16_t PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A port of 127.0.0.1 that was free a moment ago.
std::uint16_t FreePort() {
    // s_server needs its port on the command line, so the kernel picks one for this probe, which
    // is gone when the function returns. Another process may take the port before the server binds
    // it, which is why the caller tries more than once.
    QelSocket probe;
    probe.Open(true, 0);
    probe.Bind(static_cast<unsigned short>(0), Loopback());
    return PortOf(probe.Descriptor());
}

// The probe has no TLS provider, so this is a bare TCP connect: it shows that something is
// listening, without a handshake.
bool Accepts(std::uint16_t port) {
    QelSocket probe;
    return probe.Open(true, 0) && probe.Connect(port, Loopback());
}

// `openssl s_server` pinned to the server CPU, shared by the handshake benchmarks.
class OpensslServer {
public:
    static OpensslServer& Get() {
        static OpensslServer instance;
        return instance;
    }
    bool Ready() const { return m_ready; }
    std::uint16_t Port() const { return m_port; }

private:
    OpensslServer() {
        const auto& c = Credentials::Get();
        if (!c.Made()) return;
        const Pinned pin(Cpu(1));  // the server inherits the pinning
        // Each attempt takes a new port and replaces the process of the one before.
        for (int attempt = 0; attempt < 5 && !m_ready; ++attempt) {
            m_port = FreePort();
            m_process = std::make_unique<ChildProcess>(
                std::vector<std::string>{"openssl", "s_server", "-quiet", "-accept",
                                         "127.0.0.1:" + std::to_string(m_port), "-cert", c.File("server.pem"), "-key",
                                         c.File("server.key")},
                ChildProcess::OutputMode::Discarded);
            // Polls up to 200 times with 10 ms between tries, about 2 s per attempt and 10 s over
            // all five. After that m_ready stays false and the handshake benchmarks report an
            // error instead of a figure.
            for (int i = 0; i < 200 && !m_ready; ++i) {
                m_ready = Accepts(m_port);
                if (!m_ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    std::unique_ptr<ChildProcess> m_process;
    std::uint16_t m_port = 0;
    bool m_ready = false;
};

// Adds the CA of the test credentials, the authority for the servers in this file. The benchmarks
// call this before their loops, so setting up the provider is not part of the measured time.
std::shared_ptr<QelOpenSsl> TrustingClient() {
    auto provider = std::make_shared<QelOpenSsl>();
    provider->Open();
    provider->AddCARootCertificate(Credentials::Get().File("ca.pem").c_str(), nullptr);
    return provider;
}

void BM_Handshake_QelSocket(benchmark::State& state) {
    auto& server = OpensslServer::Get();
    if (!server.Ready()) return state.SkipWithError("no openssl s_server");
    const auto provider = TrustingClient();
    const Pinned pin(Cpu(0));
    for (auto _ : state) {
        // A new socket in each round, so every iteration pays for the TCP connect, the handshake
        // and the close. Only the provider is shared between rounds.
        QelSocket socket(provider);
        if (!socket.Open(true, 0) || !socket.Connect(server.Port(), Loopback()))
            return state.SkipWithError("handshake failed");
        socket.Close();
    }
    state.counters["handshakes_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Real time, because the client thread spends part of each handshake waiting for the server on the
// other core, and CPU time would leave that out.
BENCHMARK(BM_Handshake_QelSocket)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One run of `openssl s_time -new`; its time is the wall time per handshake.
void BM_Handshake_OpensslSTimeBaseline(benchmark::State& state) {
    auto& server = OpensslServer::Get();
    if (!server.Ready()) return state.SkipWithError("no openssl s_server");
    const Pinned pin(Cpu(0));  // s_time inherits the pinning
    double connections = 0;
    double seconds = 0;
    for (auto _ : state) {
        // The wall clock covers the whole child process, its start and exit included, spread over
        // a run of about two seconds.
        const auto start = std::chrono::steady_clock::now();
        ChildProcess timing(
            {"openssl", "s_time", "-connect", "127.0.0.1:" + std::to_string(server.Port()), "-new", "-time", "2"});
        if (timing.WaitForExit(std::chrono::seconds(30)) != 0) return state.SkipWithError("s_time failed");
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        std::smatch match;
        const std::string& output = timing.Output();
        // Only the connection count is captured. The seconds in the same line are matched to find
        // the right line but not used, as the wall time measured here is the divisor.
        if (!std::regex_search(output, match, std::regex(R"((\d+) connections in [0-9.]+s;)")))
            return state.SkipWithError("no s_time figure");
        connections = std::stod(match[1].str());
        seconds = wall.count();
        // With 4000 connections in 2.05 s of wall time, this reports 512.5 microseconds per
        // handshake, and the counter below about 1951 per second.
        state.SetIterationTime(seconds / connections);
    }
    state.counters["handshakes_per_s"] = connections / seconds;
}
// One iteration is enough, since a single run already averages over all the handshakes it made.
BENCHMARK(BM_Handshake_OpensslSTimeBaseline)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// A TLS receiver on loopback that reads and drops everything, pinned to the
// server CPU; the library serves its side.
class Sink {
public:
    // The socket is bound and listening before the constructor returns, so a client may connect at
    // once, even if the thread has not reached Accept yet.
    Sink() : m_listener(Server()) {
        m_listener.Open(true, 0);
        m_listener.Bind(static_cast<unsigned short>(0), Loopback());
        m_listener.Listen(1);
        m_listener.Timeout(std::chrono::seconds(10));  // gives up when no client comes
        m_port = PortOf(m_listener.Descriptor());
        // Started last, when the listener and m_port are ready. The thread pins itself because it
        // would otherwise inherit the client CPU from the benchmark that creates the sink.
        m_thread = std::thread([this] {
            const Pinned pin(Cpu(1));
            QelSocket accepted;
            QELSOCKADDR peer;
            if (!m_listener.Accept(accepted, peer)) return;
            std::vector<char> buffer(kBlock);
            // The length is passed anew as the full buffer size before each call. The loop ends
            // when Receive fails, as it does once the client has gone.
            for (unsigned int length = kBlock; accepted.Receive(buffer.data(), length, false); length = kBlock) {
            }
        });
    }
    // Waits until the thread has left its receive loop, or until Accept has given up, so the
    // connection must be closed before the sink is destroyed.
    ~Sink() { m_thread.join(); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    std::uint16_t Port() const { return m_port; }

private:
    static std::shared_ptr<QelOpenSsl> Server() {
        auto provider = std::make_shared<QelOpenSsl>();
        const auto& c = Credentials::Get();
        provider->Open(std::filesystem::path(c.File("server.pem")), c.File("server.key"));
        return provider;
    }
    QelSocket m_listener;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

void BM_BulkSend_QelSocket(benchmark::State& state) {
    if (!Credentials::Get().Made()) return state.SkipWithError("no credentials");
    const std::vector<char> block(kBlock, 'b');
    const Pinned pin(Cpu(0));
    // Declared before the socket so that it is destroyed after it. The other way round, the join
    // would wait on a connection that is still open.
    const Sink sink;
    QelSocket socket(TrustingClient());
    if (!socket.Open(true, 0) || !socket.Connect(sink.Port(), Loopback())) return state.SkipWithError("no connection");
    for (auto _ : state)
        if (!socket.Send(block.data(), kBlock)) return state.SkipWithError("send failed");
    // Counts payload bytes only, without TLS overhead: 20000 iterations make 1310720000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
    socket.Close();
}
BENCHMARK(BM_BulkSend_QelSocket)->UseRealTime();

void BM_BulkSend_RawSslWriteBaseline(benchmark::State& state) {
    if (!Credentials::Get().Made()) return state.SkipWithError("no credentials");
    const std::vector<char> block(kBlock, 'b');
    const Pinned pin(Cpu(0));
    const Sink sink;
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_load_verify_locations(context.get(), Credentials::Get().File("ca.pem").c_str(), nullptr);
    // Declared before ssl, so the SSL object is freed while the descriptor is still open.
    // SSL_set_fd does not take ownership of the descriptor; it stays with this socket.
    QelSocket tcp;  // only the descriptor: the TLS is raw OpenSSL
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    if (!tcp.Open(true, 0) || !tcp.Connect(sink.Port(), Loopback()) || SSL_set_fd(ssl.get(), tcp.Descriptor()) != 1 ||
        SSL_connect(ssl.get()) != 1)
        return state.SkipWithError("no connection");
    // Partial writes are not enabled, so SSL_write_ex returns 1 only when the whole block is
    // written and this count needs no check.
    std::size_t written = 0;
    for (auto _ : state)
        if (SSL_write_ex(ssl.get(), block.data(), kBlock, &written) != 1) return state.SkipWithError("write failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
    // Sends the close notification, so the sink sees an orderly end of the stream.
    SSL_shutdown(ssl.get());
}
BENCHMARK(BM_BulkSend_RawSslWriteBaseline)->UseRealTime();

}  // namespace
