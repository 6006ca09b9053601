// The MQTT uplink end to end: alarmcast, our ubusd, the peers and Debian's
// mosquitto broker as real processes. The broker runs on a free loopback
// port with a private configuration; a mosquitto_sub with a persistent
// session (QoS 1) records what reaches the fleet, also across restarts of
// the broker.
#include "e2e_fixture.h"
#include "timestamp.h"

#include <json-c/json.h>
#include <pwd.h>
#include <signal.h>

#include <algorithm>
#include <set>

namespace
{

using testsupport::ChildSpec;

bool installed(const char *program)
{
    return access(program, X_OK) == 0;
}

// Runs a program of the build host (the broker's tools, openssl) to its end:
// never through the emulator of a cross build.
testsupport::RunResult run_host(const TempDir &dir, const std::vector<std::string> &argv)
{
    static int serial;
    const std::string base = dir.file("host" + std::to_string(++serial));
    ChildSpec program;
    program.argv = argv;
    program.stdout_path = base + ".out";
    program.stderr_path = base + ".err";
    program.emulate = false;
    testsupport::RunResult result;
    {
        Child child(program);
        result.status = child.wait(60000);
        if (result.status < 0)
            child.stop(SIGKILL);
    }
    result.out = read_file(base + ".out");
    result.err = read_file(base + ".err");
    return result;
}

struct JsonPut {
    void operator()(json_object *object) const { json_object_put(object); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

std::string text_of(json_object *object, const char *name)
{
    json_object *value = nullptr;
    if (!object || !json_object_object_get_ex(object, name, &value))
        return "<missing>";
    return json_object_get_string(value);
}

json_object *member(json_object *object, const char *name)
{
    json_object *value = nullptr;
    json_object_object_get_ex(object, name, &value);
    return value;
}

// One message as mosquitto_sub -v prints it.
struct Received {
    std::string topic;
    std::string payload;
};

// Debian's broker with a private configuration. Started, stopped, paused.
class Broker
{
  public:
    explicit Broker(const TempDir &dir, std::string extra = "allow_anonymous true\n")
        : dir_(&dir), extra_(std::move(extra))
    {
    }

    void start()
    {
        const passwd *me = getpwuid(getuid());
        write_file(dir_->file("mosquitto.conf"),
                   "listener " + std::to_string(port) + " 127.0.0.1\n" + extra_ +
                       "persistence true\npersistence_location " + dir_->path() +
                       "/\nlog_dest stderr\nlog_type all\nuser " + (me ? me->pw_name : "root") +
                       "\n");
        const std::string log = dir_->file("mosquitto.log");
        const std::size_t runs = count_of(read_file(log), " running");
        ChildSpec program;
        program.argv = {MOSQUITTO_BIN, "-c", dir_->file("mosquitto.conf")};
        program.stdout_path = log;
        program.stderr_path = log;
        program.emulate = false;
        process_ = std::make_unique<Child>(program);
        ASSERT_TRUE(wait_until([&] { return count_of(read_file(log), " running") > runs; }, 20000))
            << read_file(log);
    }

    void stop()
    {
        if (process_)
            process_->stop(SIGTERM);
        process_.reset();
    }

    void pause() { kill(process_->pid(), SIGSTOP); }
    void resume() { kill(process_->pid(), SIGCONT); }

    std::string log() const { return read_file(dir_->file("mosquitto.log")); }

    int port = testsupport::free_port();

  private:
    const TempDir *dir_;
    std::string extra_;
    std::unique_ptr<Child> process_;
};

class AlarmcastMqtt : public AlarmcastE2E
{
  protected:
    void SetUp() override
    {
        if (!installed(MOSQUITTO_BIN) || !installed(MOSQUITTO_SUB_BIN))
            GTEST_SKIP() << "mosquitto is not installed (Debian packages mosquitto, "
                            "mosquitto-clients)";
    }

    // The `mqtt` section for our broker; `more` adds options.
    std::string package(const std::string &more = "") const
    {
        return std::string(kRulesPackage) +
               "\nconfig mqtt 'fleet'\n\toption enabled '1'\n\toption host '127.0.0.1'\n"
               "\toption port '" +
               std::to_string(broker_.port) +
               "'\n\toption client_id 'rtu7'\n\toption keepalive '5'\n" + more;
    }

    // A subscriber with a persistent session on everything under the
    // router's prefix (and the status topic's retained message).
    void subscribe(const std::vector<std::string> &options = {})
    {
        ChildSpec program;
        program.argv = with(
            {MOSQUITTO_SUB_BIN, "-h", "127.0.0.1", "-p", std::to_string(broker_.port), "-c", "-i",
             "fleet-" + std::to_string(getpid()), "-q", "1", "-v", "-t", "alarmcast/rtu7/#"},
            options);
        program.stdout_path = dir_.file("sub.out");
        program.stderr_path = dir_.file("sub.err");
        program.emulate = false;
        subscriber_ = std::make_unique<Child>(program);
        ASSERT_TRUE(wait_until(
            [&] {
                return broker_.log().find("fleet-" + std::to_string(getpid())) != std::string::npos;
            },
            20000))
            << broker_.log();
    }

    std::vector<Received> received() const
    {
        std::vector<Received> messages;
        const std::string text = read_file(dir_.file("sub.out"));
        std::size_t at = 0;
        for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = text.substr(at, end - at);
            const std::size_t blank = line.find(' ');
            if (blank != std::string::npos)
                messages.push_back({line.substr(0, blank), line.substr(blank + 1)});
        }
        return messages;
    }

    std::vector<Json> alerts() const
    {
        std::vector<Json> parsed;
        for (const Received &message : received())
            if (message.topic == "alarmcast/rtu7/alert")
                parsed.emplace_back(json_tokener_parse(message.payload.c_str()));
        return parsed;
    }

    // Sequence numbers of the distinct alerts received, in the order of their
    // first arrival; an alert is known by its run and sequence number, and a
    // repeat must be the very same alert.
    std::vector<long long> sequence() const
    {
        std::vector<long long> order;
        std::map<std::pair<std::string, long long>, std::string> seen;
        for (const Received &message : received()) {
            if (message.topic != "alarmcast/rtu7/alert")
                continue;
            Json alert(json_tokener_parse(message.payload.c_str()));
            const long long seq = std::stoll(text_of(alert.get(), "seq"));
            const auto [it, fresh] =
                seen.emplace(std::make_pair(text_of(alert.get(), "run"), seq), message.payload);
            if (fresh)
                order.push_back(seq);
            else
                EXPECT_EQ(it->second, message.payload) << "a repeat must be the same alert";
        }
        return order;
    }

    bool wait_for_alerts(std::size_t count, int timeout_ms = 60000) const
    {
        return wait_until([&] { return sequence().size() >= count; }, timeout_ms);
    }

    // The retained status as a new subscriber sees it.
    std::string retained_status() const
    {
        return run_host(dir_,
                        {MOSQUITTO_SUB_BIN, "-h", "127.0.0.1", "-p", std::to_string(broker_.port),
                         "-C", "1", "-W", "5", "-t", "alarmcast/rtu7/status"})
            .out;
    }

    void test_alert(int value)
    {
        // The object is registered once the daemon has reached ubus, which
        // an emulated daemon may do well after its start-up listing.
        ASSERT_TRUE(wait_until(
            [&] {
                int answered = -1;
                ubus({"call", "alarmcast", "status"}, &answered);
                return answered == 0;
            },
            30000));
        int status = -1;
        ubus({"call", "alarmcast", "test_alert",
              R"({"rule": "breaker_q1", "value": )" + std::to_string(value) + "}"},
             &status);
        ASSERT_EQ(status, 0);
    }

    // A persistent session that collects what is published while it (or the
    // broker) is away: made once on a running broker, which keeps it.
    void prepare_session()
    {
        broker_.start();
        subscribe();
        subscriber_->stop(SIGTERM);
        broker_.stop();
    }

    static std::vector<long long> one_to(long long n)
    {
        std::vector<long long> numbers;
        for (long long i = 1; i <= n; ++i)
            numbers.push_back(i);
        return numbers;
    }

    Broker broker_{dir_};
    std::unique_ptr<Child> subscriber_;
};

TEST_F(AlarmcastMqtt, AlertsOfBothPathsStatusAndLastWill)
{
    broker_.start();
    subscribe();
    start_ubusd();
    add_reply(R"({"message": {"Device_ID": "PLC-1", "Notification_Recipient": "+444",)"
              R"( "Register_Name": "Temperature", "Value": 85, "Alarm_Status": "High"}})");
    start_modbus_data();
    start_publisher(
        {iec_message("iec/data", "M_SP_NA_1", "SPONTANEOUS", R"({"Address": 100, "Value": 1})"),
         iec_message("iec/data", "M_DP_NA_1", "SPONTANEOUS", R"({"Address": 101, "Value": 2})")},
        200);
    start_alarmcast(package());
    ASSERT_TRUE(wait_for_alerts(3)) << out() << err() << read_file(dir_.file("sub.out"));
    ASSERT_TRUE(wait_for_files(4)) << out();

    std::map<std::string, Json> by_source;
    std::set<std::string> runs;
    for (Json &alert : alerts()) {
        runs.insert(text_of(alert.get(), "run"));
        json_object *point = member(alert.get(), "point");
        const std::string key = text_of(alert.get(), "source") + " " +
                                (point ? text_of(point, "address") : "") +
                                (point ? text_of(point, "device") : "");
        by_source[key] = std::move(alert);
    }
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_EQ(sequence(), one_to(3));
    json_object *breaker = by_source["iec 100<missing>"].get();
    ASSERT_TRUE(breaker) << read_file(dir_.file("sub.out"));
    EXPECT_EQ(text_of(breaker, "client_id"), "rtu7");
    EXPECT_EQ(text_of(breaker, "kind"), "alert");
    EXPECT_EQ(text_of(breaker, "test"), "false");
    EXPECT_EQ(text_of(member(breaker, "point"), "type"), "M_SP_NA_1");
    EXPECT_EQ(text_of(member(breaker, "point"), "value"), "1");
    EXPECT_EQ(text_of(member(breaker, "point"), "rule"), "breaker_q1");
    EXPECT_EQ(text_of(member(breaker, "point"), "status"), "Breaker Q1 closed");
    EXPECT_EQ(text_of(breaker, "recipients"), R"([ "+111", "+222" ])");
    // The text is the SMS text, byte for byte.
    const std::string text = text_of(breaker, "text");
    const std::vector<SpoolFile> spooled = files();
    EXPECT_TRUE(std::any_of(spooled.begin(), spooled.end(), [&](const SpoolFile &file) {
        return file.content == "To: +111\n\n" + text;
    })) << text;
    const long long received_ms = std::stoll(text_of(breaker, "received"));
    EXPECT_LT(std::abs(received_ms - spooled.front().millis), 5000);

    json_object *isolator = by_source["iec 101<missing>"].get();
    ASSERT_TRUE(isolator);
    EXPECT_EQ(text_of(member(isolator, "point"), "status"), "Isolator Q2 closed");
    json_object *plc = by_source["modbus <missing>PLC-1"].get();
    ASSERT_TRUE(plc) << read_file(dir_.file("sub.out"));
    EXPECT_EQ(text_of(member(plc, "point"), "register"), "Temperature");
    EXPECT_EQ(text_of(member(plc, "point"), "value"), "85");
    EXPECT_EQ(text_of(member(plc, "point"), "status"), "High");
    EXPECT_EQ(text_of(plc, "recipients"), R"([ "+444" ])");

    // An installer's test is marked as such.
    test_alert(0);
    ASSERT_TRUE(wait_for_alerts(4));
    EXPECT_EQ(text_of(alerts().back().get(), "test"), "true");

    // Retained status: online with the status reply, mqtt part included.
    ASSERT_TRUE(wait_until(
        [&] {
            Json status(json_tokener_parse(retained_status().c_str()));
            json_object *mqtt = member(member(status.get(), "status"), "mqtt");
            return text_of(status.get(), "state") == "online" &&
                   text_of(mqtt, "state") == "connected";
        },
        30000))
        << retained_status();
    ASSERT_TRUE(wait_for_status([](auto &s) { return s["acknowledged"] == 4; }))
        << ubus({"call", "alarmcast", "status"});
    std::map<std::string, long long> values = status();
    EXPECT_EQ(values["connects"], 1);
    EXPECT_EQ(values["alerts"], 4);
    EXPECT_EQ(values["published"], 4);
    EXPECT_EQ(values["outbox_length"], 0);
    EXPECT_EQ(values["dropped"], 0);

    // A router that dies leaves "offline" through its last will.
    alarmcast_->stop(SIGKILL);
    ASSERT_TRUE(wait_until(
        [&] {
            Json status(json_tokener_parse(retained_status().c_str()));
            return text_of(status.get(), "state") == "offline";
        },
        30000))
        << retained_status();
}

// The broker goes away for 60 s while alerts keep coming: every alert
// arrives, in order; a repeat only ever as the same alert.
TEST_F(AlarmcastMqtt, BrokerAwayForAMinuteLosesNothing)
{
    prepare_session();
    broker_.start();
    subscribe();
    start_ubusd();
    std::vector<std::string> messages;
    for (int i = 0; i < 45; ++i)
        messages.push_back(
            iec_message("iec/data", "M_SP_NA_1", "SPONTANEOUS",
                        R"({"Address": 100, "Value": )" + std::to_string(i % 2) + "}"));
    start_publisher(messages, 2000);
    start_alarmcast(package());
    ASSERT_TRUE(wait_for_alerts(3, 60000)) << out() << err();
    broker_.stop();
    const std::size_t before = sequence().size();
    // The outage the fleet must ride out, not a wait for a condition.
    sleep(60);
    std::map<std::string, long long> values = status();
    EXPECT_GT(values["outbox_length"], 0) << ubus({"call", "alarmcast", "status"});
    EXPECT_NE(err().find("MQTT broker 127.0.0.1:" + std::to_string(broker_.port)),
              std::string::npos)
        << err();
    broker_.start();
    ASSERT_TRUE(wait_for_alerts(45, 120000)) << sequence().size() << " of 45\n" << out() << err();
    EXPECT_EQ(sequence(), one_to(45));
    EXPECT_LT(before, 45u);
    ASSERT_TRUE(wait_for_status([](auto &s) { return s["acknowledged"] == 45; }));
    values = status();
    EXPECT_EQ(values["dropped"], 0);
    EXPECT_GE(values["connects"], 2);
    // SMS files were written all along: two recipients per event.
    EXPECT_TRUE(wait_for_files(90));
    EXPECT_EQ(files().size(), 90u);
}

// With an outbox file, a restart while the broker is down loses nothing.
TEST_F(AlarmcastMqtt, RestartWithTheBrokerDownKeepsTheOutbox)
{
    prepare_session();
    start_ubusd();
    const std::string outbox = dir_.file("mqtt.outbox");
    start_alarmcast(package("\toption outbox_path '" + outbox + "'\n"));
    ASSERT_TRUE(wait_for_output("MQTT outbox: at most 1000 alerts, kept in " + outbox)) << out();
    for (int i = 0; i < 5; ++i)
        test_alert(i % 2);
    ASSERT_TRUE(wait_for_status([](auto &s) { return s["outbox_length"] == 5; }));
    EXPECT_EQ(alarmcast_->stop(SIGTERM), 0);
    EXPECT_NE(out().find("MQTT: 5 alerts kept in " + outbox + " for the next start"),
              std::string::npos)
        << out();
    EXPECT_EQ(count_of(read_file(outbox), "\n"), 5u);

    start_alarmcast(package("\toption outbox_path '" + outbox + "'\n"));
    ASSERT_TRUE(wait_for_output("MQTT outbox: 5 alerts of an earlier run to publish")) << out();
    ASSERT_TRUE(wait_for_status([](auto &s) { return s["outbox_length"] == 5; }));
    test_alert(1);
    test_alert(0);
    broker_.start();
    subscribe();
    ASSERT_TRUE(wait_for_alerts(7)) << out() << err();
    // The first run's alerts, then the second's: two runs, each from 1.
    EXPECT_EQ(sequence(), (std::vector<long long>{1, 2, 3, 4, 5, 1, 2}));
    std::vector<std::string> runs;
    for (Json &alert : alerts())
        runs.push_back(text_of(alert.get(), "run"));
    runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
    EXPECT_EQ(runs.size(), 2u);
    // Once all are acknowledged the file is emptied.
    ASSERT_TRUE(wait_until([&] { return read_file(outbox).empty(); }, 30000)) << read_file(outbox);
}

// A full outbox drops new alerts, counts them and says so twice.
TEST_F(AlarmcastMqtt, FullOutboxDropsAndCounts)
{
    prepare_session();
    start_ubusd();
    start_alarmcast(package("\toption outbox_limit '5'\n"));
    ASSERT_TRUE(wait_for_output("MQTT outbox: at most 5 alerts in memory")) << out();
    for (int i = 0; i < 12; ++i)
        test_alert(i % 2);
    ASSERT_TRUE(wait_for_status([](auto &s) { return s["alerts"] == 12; }));
    std::map<std::string, long long> values = status();
    EXPECT_EQ(values["outbox_length"], 5);
    EXPECT_EQ(values["outbox_high_water"], 5);
    EXPECT_EQ(values["dropped"], 7);
    EXPECT_EQ(values["files_written"] + values["queue_length"], 24); // the SMS are all there
    EXPECT_EQ(count_of(err(), "MQTT outbox full"), 1u) << err();

    broker_.start();
    subscribe();
    ASSERT_TRUE(wait_for_status([](auto &s) { return s["acknowledged"] == 5; }));
    test_alert(1);
    ASSERT_TRUE(wait_for_status([](auto &s) { return s["acknowledged"] == 6; }));
    values = status();
    EXPECT_EQ(values["published"] + values["dropped"], values["alerts"]);
    EXPECT_EQ(values["acknowledged"] + values["dropped"], values["alerts"]);
    ASSERT_TRUE(wait_for_alerts(6));
    // The gap tells the consumer what was dropped.
    EXPECT_EQ(sequence(), (std::vector<long long>{1, 2, 3, 4, 5, 13}));
    EXPECT_NE(err().find("MQTT outbox has room again: 7 alerts were not published"),
              std::string::npos)
        << err();
}

// While the broker hangs (SIGSTOP) or is gone, the SMS files go out as
// always; the alerts follow once it answers again.
TEST_F(AlarmcastMqtt, SmsFilesOnTimeWhileTheBrokerHangs)
{
    broker_.start();
    subscribe();
    start_ubusd();
    start_alarmcast(package());
    ASSERT_TRUE(wait_for_output("MQTT connected to 127.0.0.1")) << out() << err();
    broker_.pause();
    for (int i = 0; i < 5; ++i) {
        const int64_t asked = now_ms();
        const std::size_t before = files().size();
        test_alert(i % 2);
        ASSERT_TRUE(wait_for_files(before + 2, 10000));
        // Two files, 100 ms apart, well within a second of the call.
        EXPECT_LT(files().back().millis - asked, 3000) << i;
    }
    broker_.resume();
    ASSERT_TRUE(wait_for_alerts(5)) << out() << err();
    EXPECT_EQ(sequence(), one_to(5));
}

// TLS with a CA of the test's own, user and password: a wrong password gives
// one clear line and slow retries; the password itself never shows.
TEST_F(AlarmcastMqtt, TlsAndAWrongPassword)
{
    if (!installed(OPENSSL_BIN) || !installed(MOSQUITTO_PASSWD_BIN))
        GTEST_SKIP() << "openssl or mosquitto_passwd missing";
    const auto sh = [&](const std::vector<std::string> &argv) {
        const testsupport::RunResult result = run_host(dir_, argv);
        ASSERT_EQ(result.status, 0) << argv[0] << ": " << result.err;
    };
    const std::string ca = dir_.file("ca.pem"), ca_key = dir_.file("ca.key");
    const std::string cert = dir_.file("server.pem"), key = dir_.file("server.key");
    sh({OPENSSL_BIN, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
        "/CN=alarmcast test CA", "-keyout", ca_key, "-out", ca});
    sh({OPENSSL_BIN, "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
        key, "-out", dir_.file("server.csr")});
    write_file(dir_.file("san.ext"), "subjectAltName=IP:127.0.0.1\n");
    sh({OPENSSL_BIN, "x509", "-req", "-in", dir_.file("server.csr"), "-CA", ca, "-CAkey", ca_key,
        "-CAcreateserial", "-days", "2", "-extfile", dir_.file("san.ext"), "-out", cert});
    const std::string passwords = dir_.file("passwords");
    sh({MOSQUITTO_PASSWD_BIN, "-b", "-c", passwords, "rtu7", "right-horse-battery"});
    chmod(passwords.c_str(), 0600);
    chmod(key.c_str(), 0600);
    broker_ = Broker(dir_, "allow_anonymous false\npassword_file " + passwords + "\ncafile " + ca +
                               "\ncertfile " + cert + "\nkeyfile " + key + "\n");
    broker_.start();
    subscribe({"--cafile", ca, "-u", "rtu7", "-P", "right-horse-battery"});
    start_ubusd();
    const std::string wrong = "\toption tls '1'\n\toption ca_file '" + ca +
                              "'\n\toption username 'rtu7'\n\toption password 'wrong-staple-7'\n";
    start_alarmcast(package(wrong));
    ASSERT_TRUE(
        wait_until([&] { return err().find("not authorised") != std::string::npos; }, 30000))
        << out() << err() << broker_.log();
    const double cpu_before = alarmcast_->cpu_seconds();
    sleep(6); // what a busy loop would show within this
    EXPECT_LT(alarmcast_->cpu_seconds() - cpu_before, 0.5);
    EXPECT_EQ(count_of(err(), "not authorised"), 1u) << err();
    EXPECT_LE(count_of(broker_.log(), "New connection from 127.0.0.1"), 6u) << broker_.log();
    const std::string config = ubus({"call", "alarmcast", "config"});
    EXPECT_NE(config.find("\"password_set\": true"), std::string::npos) << config;
    for (const std::string &shown : {out(), err(), config, ubus({"call", "alarmcast", "status"})})
        EXPECT_EQ(shown.find("wrong-staple"), std::string::npos) << shown;
    EXPECT_EQ(alarmcast_->stop(SIGTERM), 0);

    const std::string right = "\toption tls '1'\n\toption ca_file '" + ca +
                              "'\n\toption username 'rtu7'\n\toption password "
                              "'right-horse-battery'\n";
    start_alarmcast(package(right));
    ASSERT_TRUE(wait_for_output("MQTT connected to 127.0.0.1")) << out() << err();
    test_alert(1);
    ASSERT_TRUE(wait_for_alerts(1)) << err();
    EXPECT_EQ(out().find("right-horse"), std::string::npos);
}

// A broker whose certificate the configured CA did not sign: a clear error
// and retries, no alert lost from the SMS path.
TEST_F(AlarmcastMqtt, UntrustedCertificateIsReported)
{
    if (!installed(OPENSSL_BIN))
        GTEST_SKIP() << "openssl missing";
    const std::string cert = dir_.file("self.pem"), key = dir_.file("self.key");
    const testsupport::RunResult made =
        run_host(dir_, {OPENSSL_BIN, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert});
    ASSERT_EQ(made.status, 0) << made.err;
    chmod(key.c_str(), 0600);
    broker_ = Broker(dir_, "allow_anonymous true\ncertfile " + cert + "\nkeyfile " + key + "\n");
    broker_.start();
    start_ubusd();
    // Trusts a CA that did not sign the broker's certificate.
    const std::string other = dir_.file("other.pem");
    ASSERT_EQ(
        run_host(dir_, {OPENSSL_BIN, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=other CA", "-keyout", dir_.file("other.key"), "-out", other})
            .status,
        0);
    start_alarmcast(package("\toption tls '1'\n\toption ca_file '" + other + "'\n"));
    ASSERT_TRUE(
        wait_until([&] { return err().find("MQTT broker 127.0.0.1") != std::string::npos; }, 30000))
        << out() << err();
    const std::string cause =
        "TLS: the broker's certificate is not trusted for 127.0.0.1: ca_file " + other +
        " did not sign it, or it is not made out to 127.0.0.1 (";
    EXPECT_NE(err().find(cause), std::string::npos) << err();
    EXPECT_NE(err().find("certificate verify failed)"), std::string::npos) << err();
    // One line for the whole run of failures with this cause (after 1, 2
    // and 4 s the third retry has been made; the broker logs each refused
    // handshake with the TLS alert, in one wording or another).
    ASSERT_TRUE(wait_until([&] { return count_of(broker_.log(), "alert unknown ca") >= 4; }, 30000))
        << broker_.log();
    EXPECT_EQ(count_of(err(), "MQTT broker 127.0.0.1"), 1u) << err();
    EXPECT_NE(ubus({"call", "alarmcast", "status"}).find(cause), std::string::npos);
    test_alert(1);
    EXPECT_TRUE(wait_for_files(2));
    EXPECT_TRUE(wait_for_status([](auto &s) { return s["outbox_length"] == 1; }));
}

// TLS towards a plain MQTT port: the line says so, once while it lasts.
TEST_F(AlarmcastMqtt, TlsToAPlainPortIsReportedOnce)
{
    if (!installed(OPENSSL_BIN))
        GTEST_SKIP() << "openssl missing";
    const std::string ca = dir_.file("ca.pem");
    ASSERT_EQ(run_host(dir_, {OPENSSL_BIN, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                              "2", "-subj", "/CN=a CA", "-keyout", dir_.file("ca.key"), "-out", ca})
                  .status,
              0);
    broker_.start();
    start_ubusd();
    start_alarmcast(package("\toption tls '1'\n\toption ca_file '" + ca + "'\n"));
    ASSERT_TRUE(wait_until(
        [&] { return count_of(broker_.log(), "New connection from 127.0.0.1") >= 4; }, 30000))
        << broker_.log() << err();
    const std::string cause = "TLS: port " + std::to_string(broker_.port) +
                              " answers without TLS: is it a plain MQTT port?";
    EXPECT_EQ(count_of(err(), "MQTT broker 127.0.0.1"), 1u) << err();
    EXPECT_EQ(count_of(err(), cause), 1u) << err();
}

} // namespace
