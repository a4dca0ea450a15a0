#pragma once
// Peers of the TLS tests: credentials made with the openssl command line and
// `openssl s_server` / `s_client` processes on 127.0.0.1.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SocketPeers.h"
#include "support/TestSupport.h"

namespace TlsPeers {

// The credentials of make_tls_credentials.sh, made once per test program.
class Credentials {
public:
    static const Credentials& Get() {
        static const Credentials instance;
        return instance;
    }
    std::string File(const std::string& name) const { return m_dir.File(name); }
    std::string Pem(const std::string& name) const { return File(name + ".pem"); }
    std::string Key(const std::string& name) const { return File(name + ".key"); }
    bool Made() const { return m_made; }

private:
    Credentials() {
        int exitCode = -1;
        TestSupport::RunCommand("sh " TARNWICK_TLS_CREDENTIALS " '" + m_dir.Path().string() + "' 2>&1", &exitCode);
        m_made = exitCode == 0;
    }
    TestSupport::TempDir m_dir;
    bool m_made = false;
};

inline const Credentials& Creds() { return Credentials::Get(); }

// Tests that need the credentials.
class TlsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Creds().Made()) << "the openssl command line made no credentials"; }
};

constexpr auto kPeerTimeout = std::chrono::seconds(20);

// A port of 127.0.0.1 that was free a moment ago.
inline std::uint16_t FreePort() {
    const SocketPeers::FileDescriptor probe = SocketPeers::BoundSocket(SOCK_STREAM);
    return SocketPeers::LocalPort(probe.Get());
}

// `openssl s_server` listening on a free port of 127.0.0.1; killed with the object.
class OpensslServer {
public:
    explicit OpensslServer(const std::vector<std::string>& options) {
        for (int attempt = 0; attempt < 5 && !m_process; ++attempt) {
            m_port = FreePort();
            std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(m_port)};
            argv.insert(argv.end(), options.begin(), options.end());
            auto process = std::make_unique<TestSupport::ChildProcess>(argv);
            if (process->WaitForOutput("ACCEPT", kPeerTimeout)) m_process = std::move(process);
        }
    }
    bool Ready() const { return m_process != nullptr; }
    std::uint16_t Port() const { return m_port; }
    TestSupport::ChildProcess& Process() { return *m_process; }

private:
    std::uint16_t m_port = 0;
    std::unique_ptr<TestSupport::ChildProcess> m_process;
};

// `openssl s_client` connecting to 127.0.0.1:port; killed with the object.
inline std::unique_ptr<TestSupport::ChildProcess> StartClient(std::uint16_t port,
                                                              const std::vector<std::string>& options) {
    std::vector<std::string> argv{"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), options.begin(), options.end());
    return std::make_unique<TestSupport::ChildProcess>(argv);
}

// The options of a server with the named credentials.
inline std::vector<std::string> ServerOptions(const std::string& name) {
    const auto& c = Creds();
    return {"-cert", c.Pem(name), "-key", c.Key(name), "-CAfile", c.Pem("ca")};
}

}  // namespace TlsPeers
