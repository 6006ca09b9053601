// Fixture of wirepost's end-to-end tests: a private ubusd, real TCP servers (tools/tcp_server)
// and the wirepost daemon itself, each a separate process in a private directory.
#pragma once

#include "process.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace wptest
{

using testsupport::Child;
using testsupport::ChildSpec;
using testsupport::count_of;
using testsupport::read_file;
using testsupport::RunResult;
using testsupport::wait_until;
using testsupport::write_file;

// A private temporary directory named after the daemon.
class TempDir : public testsupport::TempDir
{
  public:
    TempDir() : testsupport::TempDir("wirepost-test") {}
};

inline RunResult run(const TempDir &dir, const std::vector<std::string> &argv,
                     const std::vector<std::string> &env, int timeout_ms = 20000)
{
    return testsupport::run(dir, argv, env, timeout_ms);
}

// The acknowledgement as `ubus call` prints it.
inline const std::string expected_reply_json =
    "{\n\t\"wirepost reply\": \"Request is being proceeded!\"\n}\n";

// One tools/tcp_server process.
class TcpServer
{
  public:
    // Starts a server on 127.0.0.1:port (0: any free port); null when the port cannot be bound.
    static std::unique_ptr<TcpServer> start(const TempDir &dir, const std::string &name,
                                            int port = 0);
    ~TcpServer();

    int port() const { return port_; }
    void command(const std::string &line) { child_->write_stdin(line + "\n"); }
    std::string events() const { return read_file(events_path_); }
    std::string received() const { return read_file(record_path_); }
    size_t accepted() const { return count_of(events(), "accepted\n"); }

  private:
    TcpServer() = default;
    std::unique_ptr<Child> child_;
    std::string events_path_;
    std::string record_path_;
    int port_ = 0;
};

class WirepostTest : public ::testing::Test
{
  protected:
    void TearDown() override;

    std::string socket_path() const { return dir.file("ubus.sock"); }
    std::vector<std::string> ubus_env() const { return {"UBUS_SOCKET=" + socket_path()}; }

    void start_ubusd();
    void stop_ubusd();
    // Writes the package "sms" into the private configuration directory.
    void write_config(const std::string &text) { write_file(dir.file("sms"), text); }
    // A package with one uplinker section for 127.0.0.1 and the given port.
    void write_server_config(int port, const std::string &server = "127.0.0.1");
    // Starts wirepost with -p <dir> and waits until its object is registered.
    void start_wirepost();
    // Starts wirepost and waits until it has connected to server.
    void start_connected(const TcpServer &server);
    // ubusd, a server named "server" and wirepost connected to it; null when
    // a step failed (the failure is recorded).
    std::unique_ptr<TcpServer> start_with_server();
    // ubusd and wirepost configured for a free port where nothing listens,
    // once wirepost has printed its first failure to connect; the port.
    int start_without_server();
    // A port where nothing listens until the test starts a server there; it
    // stays reserved for the rest of the test.
    int reserve_port();

    std::string out() const { return read_file(dir.file("wirepost.out")); }
    std::string err() const { return read_file(dir.file("wirepost.err")); }
    bool wait_out(const std::string &needle, size_t count = 1, int timeout_ms = 8000) const;

    // `ubus call wirepost-obj wirepost_method [json]`; no argument when json is empty.
    RunResult call(const std::string &json);
    // The same call through libubus (tools/ubus_caller) with the arguments given.
    RunResult call_lib(const std::vector<std::string> &args);

    TempDir dir;
    std::vector<std::unique_ptr<testsupport::ReservedPort>> reserved_ports;
    std::unique_ptr<Child> ubusd;
    std::unique_ptr<Child> wirepost;
};

} // namespace wptest
