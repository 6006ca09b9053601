// Start-up of wirepost: help text, option errors, the configuration listing and a missing ubusd.
#include "fixture.h"

namespace wptest
{
namespace
{

// Help and option errors: cmdline/tests/daemon_cli_test.cpp, for both daemons.

struct ListingCase {
    const char *name;
    std::string package; // empty: no package file at all
    std::string listing; // what follows the "path: " line
};

std::string uplinker(const std::string &name, const std::string &server, const std::string &port)
{
    std::string text = "config uplinker '" + name + "'\n";
    if (!server.empty())
        text += "\toption server '" + server + "'\n";
    if (!port.empty())
        text += "\toption port '" + port + "'\n";
    return text + "\n";
}

// Without ubusd the daemon lists its configuration, reports the missing bus and ends with 255.
// All addresses are on this machine: the link thread may already try them.
TEST(WirepostStartup, ListsConfigurationThenFailsWithoutUbus)
{
    const std::string s128(128, 'a'), s129(129, 'b');
    const ListingCase cases[] = {
        {"one section", uplinker("uplink", "127.0.0.1", "5000"), "\nhost 127.0.0.1\nport 5000\n"},
        {"two sections in file order",
         uplinker("first", "127.0.0.2", "6000") + uplinker("second", "127.0.0.1", "5000"),
         "\nhost 127.0.0.2\nport 6000\n\nhost 127.0.0.1\nport 5000\n"},
        {"server of 128 characters", uplinker("u", s128, "5000"),
         "\nhost " + s128 + "\nport 5000\n"},
        {"server of 129 characters is not taken", uplinker("u", s129, "5000"),
         "\nhost \nport 5000\n"},
        {"no server option", uplinker("u", "", "5000"), "\nhost \nport 5000\n"},
        // Ports are decimal: no hexadecimal, and a leading zero is not octal.
        {"hexadecimal port is not taken", uplinker("u", "127.0.0.1", "0x1388"),
         "\nhost 127.0.0.1\nport 0\n"},
        {"leading zero", uplinker("u", "127.0.0.1", "010"), "\nhost 127.0.0.1\nport 10\n"},
        {"port above 65535 is not taken", uplinker("u", "127.0.0.1", "70000"),
         "\nhost 127.0.0.1\nport 0\n"},
        {"port 0 is not taken", uplinker("u", "127.0.0.1", "0"), "\nhost 127.0.0.1\nport 0\n"},
        {"signed port is not taken", uplinker("u", "127.0.0.1", "+5000"),
         "\nhost 127.0.0.1\nport 0\n"},
        {"port with trailing text is not taken", uplinker("u", "127.0.0.1", "5000x"),
         "\nhost 127.0.0.1\nport 0\n"},
        {"no port option", uplinker("u", "127.0.0.1", ""), "\nhost 127.0.0.1\nport 0\n"},
        {"anonymous section and other types",
         "config other 'x'\n\toption server '127.0.0.9'\n\nconfig uplinker\n\toption server "
         "'127.0.0.1'\n\toption port '7'\n\toption extra 'y'\n",
         "\nhost 127.0.0.1\nport 7\n"},
        {"no uplinker section", "config other 'x'\n\toption server '127.0.0.1'\n", ""},
        {"no package", "", "Error getting configuration file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.package.empty())
            write_file(dir.file("sms"), c.package);
        RunResult r = run(dir, {WIREPOST_BIN, "-p", dir.path()},
                          {"UBUS_SOCKET=" + dir.file("no-ubusd.sock")});
        EXPECT_EQ(r.status, 255) << "\n" << r.err;
        const std::string head = "path: " + dir.path() + "\n" + c.listing;
        EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
        EXPECT_EQ(count_of(r.out, "Fail to connect to ubusd!\n"), 1u) << r.out;
    }
}

// `ubus call wirepost config`: the uplinker sections as loaded and what libucimap passed over,
// the same warnings that follow the start-up listing (which stays as it was). The init script's
// `service` section is known.
TEST_F(WirepostTest, ConfigMethodReturnsTheConfigurationAndItsWarnings)
{
    const std::string long_server(129, '1');
    write_config("config service 'wirepost'\n\toption enabled '0'\n\n"
                 "config uplinker 'main'\n\toption server '127.0.0.1'\n\toption port '50x0'\n"
                 "\toption sever '10.0.0.1'\n\n"
                 "config uplink 'typo'\n\toption server '10.0.0.1'\n\n"
                 "config uplinker 'long'\n\toption server '" +
                 long_server + "'\n\toption port '5000'\n");
    start_ubusd();
    start_wirepost();
    const std::string warnings[] = {
        "uplinker 'main': option 'port': '50x0' is not a whole number; not set",
        "uplinker 'main': unknown option 'sever', ignored",
        "section 'typo': unknown section type 'uplink', ignored",
        "uplinker 'long': option 'server': '" + long_server + "' is longer than 128 bytes; not set",
        "uplinker 'long': no server or port: the link has nowhere to connect",
    };
    std::string printed;
    std::string listed;
    for (const std::string &warning : warnings) {
        printed += "[configuration warning] " + warning + "\n";
        listed += (listed.empty() ? "\"" : ",\"") + warning + "\"";
    }
    const std::string head =
        "path: " + dir.path() + "\n\nhost 127.0.0.1\nport 0\n\nhost \nport 5000\n";
    // The warnings go to standard error, the listing to standard output.
    ASSERT_TRUE(wait_until([&] { return err().find(printed) != std::string::npos; }, 8000))
        << err();
    EXPECT_EQ(err().find("[configuration warning]"), 0u) << err();
    EXPECT_EQ(out().substr(0, head.size()), head) << out();
    EXPECT_EQ(count_of(err(), "[configuration warning]"), 5u) << err();

    auto config = [&] {
        return run(dir, {UBUS_BIN, "-s", socket_path(), "-S", "call", "wirepost", "config"},
                   ubus_env());
    };
    ASSERT_TRUE(wait_until([&] { return config().status == 0; }, 8000)) << config().err;
    EXPECT_EQ(config().out,
              R"({"path":")" + dir.path() +
                  R"(","loaded":true,"uplinkers":[{"name":"main","server":"127.0.0.1","port":0},)"
                  R"({"name":"long","port":5000}],"warnings":[)" +
                  listed + "]}\n");
}

TEST(WirepostStartup, LongPathOptionWithEquals)
{
    TempDir dir;
    write_file(dir.file("sms"), uplinker("u", "127.0.0.1", "5000"));
    RunResult r = run(dir, {WIREPOST_BIN, "--path=" + dir.path()},
                      {"UBUS_SOCKET=" + dir.file("no-ubusd.sock")});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.rfind("path: " + dir.path() + "\n\nhost 127.0.0.1\nport 5000\n", 0), 0u)
        << r.out;
}

} // namespace
} // namespace wptest
