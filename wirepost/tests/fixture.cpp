/*
 * Drives the end-to-end tests' processes and judges readiness by polling the files they write.
 * TcpServer::start launches a server child whose stdout is the events file, and learns the
 * server's port from the first line. The destructor sends "quit" through stdin. start_with_server
 * and start_without_server chain the steps below, returning early once a fatal failure is
 * recorded.
 */
#include "fixture.h"

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace wptest
{

std::unique_ptr<TcpServer> TcpServer::start(const TempDir &dir, const std::string &name, int port)
{
    std::unique_ptr<TcpServer> server(new TcpServer);
    server->events_path_ = dir.file(name + ".events");
    server->record_path_ = dir.file(name + ".received");
    write_file(server->record_path_, "");
    server->child_ = std::make_unique<Child>(
        ChildSpec{.argv = {TCP_SERVER_BIN, "-p", std::to_string(port), "-r", server->record_path_},
                  .env = {},
                  .stdout_path = server->events_path_,
                  .stderr_path = dir.file(name + ".err"),
                  .stdin_pipe = true});
    std::string listening = "listening ";
    // Waits up to 5000 ms for the first whole line, or less if the child exits first.
    bool up = wait_until(
        [&] {
            return server->events().find('\n') != std::string::npos || !server->child_->running();
        },
        5000);
    std::string ev = server->events();
    // Null when no line came or the line does not start with "listening ".
    if (!up || ev.rfind(listening, 0) != 0)
        return nullptr;
    // For example, "listening 40123" followed by a newline gives 40123, since stoi stops at the
    // newline.
    server->port_ = std::stoi(ev.substr(listening.size()));
    return server;
}

TcpServer::~TcpServer()
{
    if (child_ && child_->running()) {
        command("quit");
        child_->wait(5000);
    }
}

void WirepostTest::TearDown()
{
    if (wirepost) {
        // A SIGTERM must end the daemon with status 0; its stderr goes into the failure message.
        int status = wirepost->stop(SIGTERM);
        EXPECT_EQ(status, 0) << "wirepost ended with " << std::to_string(status) << "\nstderr:\n"
                             << err();
    }
    // Released before ubusd stops, so the daemon ends while its ubus connection is still up.
    wirepost.reset();
    stop_ubusd();
}

void WirepostTest::start_ubusd()
{
    ubusd = testsupport::start_ubusd(UBUSD_BIN, socket_path(), "", dir.file("ubusd.err"));
    ASSERT_TRUE(ubusd) << "ubusd did not take connections\n" << read_file(dir.file("ubusd.err"));
}

void WirepostTest::stop_ubusd()
{
    if (ubusd)
        ubusd->stop(SIGTERM);
    ubusd.reset();
}

void WirepostTest::write_server_config(int port, const std::string &server)
{
    write_config("config uplinker 'uplink'\n\toption server '" + server + "'\n\toption port '" +
                 std::to_string(port) + "'\n");
}

void WirepostTest::start_wirepost()
{
    // -p gets the directory, where write_config left the package "sms".
    wirepost = std::make_unique<Child>(ChildSpec{.argv = {WIREPOST_BIN, "-p", dir.path()},
                                                 .env = ubus_env(),
                                                 .stdout_path = dir.file("wirepost.out"),
                                                 .stderr_path = dir.file("wirepost.err")});
    ASSERT_TRUE(wait_out("Add 'wirepost-obj' to ubus @")) << out();
}

void WirepostTest::start_connected(const TcpServer &server)
{
    write_server_config(server.port());
    start_wirepost();
    ASSERT_TRUE(wait_out("connected to the server..\n")) << out();
    ASSERT_TRUE(wait_until([&] { return server.accepted() == 1; }, 5000));
}

std::unique_ptr<TcpServer> WirepostTest::start_with_server()
{
    start_ubusd();
    // A failed ASSERT only returns from the helper that ran it, so each step is checked here
    // before the next one runs.
    if (HasFatalFailure())
        return nullptr;
    auto server = TcpServer::start(dir, "server");
    EXPECT_TRUE(server) << "the server did not start";
    if (!server)
        return nullptr;
    start_connected(*server);
    if (HasFatalFailure())
        return nullptr;
    return server;
}

int WirepostTest::start_without_server()
{
    start_ubusd();
    const int port = reserve_port();
    write_server_config(port);
    start_wirepost();
    // The port is returned even if the line never appeared; the EXPECT records that failure.
    EXPECT_TRUE(wait_out("connection with the server failed...\n")) << out();
    return port;
}

int WirepostTest::reserve_port()
{
    reserved_ports.push_back(std::make_unique<testsupport::ReservedPort>());
    return reserved_ports.back()->port();
}

bool WirepostTest::wait_out(const std::string &needle, size_t count, int timeout_ms) const
{
    // count waits for the nth occurrence, for example 2 for a second connect line.
    return wait_until([&] { return count_of(out(), needle) >= count; }, timeout_ms);
}

RunResult WirepostTest::call(const std::string &json)
{
    std::vector<std::string> argv = {UBUS_BIN, "-s",           socket_path(),
                                     "call",   "wirepost-obj", "wirepost_method"};
    // Empty json adds no argument at all, rather than an empty one.
    if (!json.empty())
        argv.push_back(json);
    return run(dir, argv, ubus_env());
}

RunResult WirepostTest::call_lib(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {UBUS_CALLER_BIN, "wirepost-obj", "wirepost_method"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(dir, argv, ubus_env());
}

} // namespace wptest
