// The method test_alert refuses what no real event could do: a rule that is
// not active or has no usable recipient, a value its type cannot carry, a
// name that is only a prefix of the text sent. The handler is called as
// libubus calls it; a refusal returns before any reply is sent.
#include "rules_fixture.h"
#include "service/alarmcast_object.h"
#include "test_support.h"

#include "daemonkit/console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace
{

// The rule name carries an explicit length, so embedded zero bytes reach the handler.
struct RefusalCase {
    const char *name;
    const char *rule; // sent as "rule", with its length (zero bytes kept)
    std::size_t rule_length;
    int value;
    int status;
    const char *reason; // printed on standard error
};

// Single-point values outside 0..1 and a double-point value of 4 are refused. In the zero-byte
// cases, the expected reason shows the zero byte as '?'.
const RefusalCase refusal_cases[] = {
    {"single point above 1", "breaker", 7, 2, UBUS_STATUS_INVALID_ARGUMENT,
     "test_alert refused: rule 'breaker': a point of type M_SP_NA_1 cannot carry the value 2\n"},
    {"negative single point", "breaker", 7, -1, UBUS_STATUS_INVALID_ARGUMENT,
     "test_alert refused: rule 'breaker': a point of type M_SP_NA_1 cannot carry the value -1\n"},
    {"double point above 3", "isolator", 8, 4, UBUS_STATUS_INVALID_ARGUMENT,
     "test_alert refused: rule 'isolator': a point of type M_DP_TB_1 cannot carry the value 4\n"},
    {"negative command", "switch", 6, -3, UBUS_STATUS_INVALID_ARGUMENT,
     "test_alert refused: rule 'switch': a point of type C_SC_NA_1 cannot carry the value -3\n"},
    {"rule not active", "typo", 4, 1, UBUS_STATUS_INVALID_ARGUMENT,
     "test_alert refused: rule 'typo' is not active: its ioa or type_id cannot be used\n"},
    {"no recipient", "nobody", 6, 1, UBUS_STATUS_INVALID_ARGUMENT,
     "test_alert refused: rule 'nobody' has no recipient an SMS can be written to\n"},
    {"only skipped recipients", "broken", 6, 1, UBUS_STATUS_INVALID_ARGUMENT,
     "test_alert refused: rule 'broken' has no recipient an SMS can be written to\n"},
    {"name with a zero byte", "breaker\0x", 9, 1, UBUS_STATUS_NOT_FOUND,
     "test_alert refused: no rule 'breaker?x' (ubus call alarmcast config lists the rules)\n"},
    {"name with a trailing zero byte", "breaker\0", 8, 1, UBUS_STATUS_NOT_FOUND,
     "test_alert refused: no rule 'breaker?' (ubus call alarmcast config lists the rules)\n"},
    {"prefix of a name", "break", 5, 1, UBUS_STATUS_NOT_FOUND,
     "test_alert refused: no rule 'break' (ubus call alarmcast config lists the rules)\n"},
    {"empty name", "", 0, 1, UBUS_STATUS_NOT_FOUND,
     "test_alert refused: no rule '' (ubus call alarmcast config lists the rules)\n"},
};

class TestAlertRefusals : public testing::Test
{
  protected:
    TestAlertRefusals()
    {
        rules_.add_rule({"M_SP_NA_1", 100, "+111", {"open", "closed"}}).name = "breaker";
        rules_.add_rule({"M_DP_TB_1", 101, "+111", {"a", "b", "c", "d"}}).name = "isolator";
        rules_.add_rule({"C_SC_NA_1", 102, "+111", {"off", "on"}}).name = "switch";
        // "M_DP_TB1" is not a known type, so add_rule leaves this rule inactive.
        rules_.add_rule({"M_DP_TB1", 103, "+111", {"off", "on"}}).name = "typo";
        // ",," contains only empty items, so it yields no recipient.
        rules_.add_rule({"M_SP_NA_1", 104, ",,", {"off", "on"}}).name = "nobody";
        // A recipient containing a line break is skipped, so this rule has no usable recipient
        // either.
        rules_.add_rule({"M_SP_NA_1", 105, "+1\n2", {"off", "on"}}).name = "broken";
        rules_.add_target(dir_.file("send_sms").c_str());
        errors_ = dir_.file("stderr");
        // Standard error goes to a file so each expected reason can be read back exactly.
        fd_ = open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        daemonkit::console_redirect_for_test(daemonkit::Stream::err, fd_);
    }
    ~TestAlertRefusals() override
    {
        // The redirect is undone before the descriptor is closed, so nothing writes to a closed
        // fd.
        daemonkit::console_redirect_for_test(daemonkit::Stream::err, -1);
        close(fd_);
        blob_buf_free(&message_);
    }

    int call(const RefusalCase &c)
    {
        // The buffer is reset on each call, so each message holds only this case's two fields.
        blob_buf_init(&message_, 0);
        // The text with its terminating zero, as blobmsg strings are sent.
        const std::string text(c.rule, c.rule_length);
        // The length plus one includes the zero that c_str ends with. "breaker\0x" therefore
        // travels as 10 bytes, and the handler sees the bytes after the first zero.
        blobmsg_add_field(&message_, BLOBMSG_TYPE_STRING, "rule", text.c_str(), c.rule_length + 1);
        // Negative values travel as their 32-bit pattern; the expected reasons show them read back
        // as -1 and -3.
        blobmsg_add_u32(&message_, "value", static_cast<uint32_t>(c.value));
        const AlarmcastObjectSetup setup{.queue = &queue_.queue,
                                         .status = &queue_.status,
                                         .rules = &rules_.rules,
                                         .targets = &rules_.targets,
                                         .iec_prefix = "/nonexistent/sms",
                                         .modbus_prefix = "/nonexistent/sms",
                                         .smsd_sent_dir = "/nonexistent",
                                         .smsd_failed_dir = "/nonexistent",
                                         .guard = nullptr,
                                         .tap = nullptr,
                                         .mqtt = nullptr};
        const ConfigReport report;
        // A new object is built for each call, over the shared rules, targets and test queue.
        AlarmcastObject object(report, setup);
        return alarmcast_test_alert_handler(nullptr, &object.slot.handle, nullptr, "test_alert",
                                            message_.head);
    }

    TempDir dir_;
    ConfiguredRules rules_;
    TestQueue queue_;
    blob_buf message_{};
    std::string errors_;
    int fd_ = -1;
};

TEST_F(TestAlertRefusals, WhatNoEventCouldDoIsRefusedWithAReason)
{
    for (const RefusalCase &c : refusal_cases) {
        SCOPED_TRACE(c.name);
        // Truncating and rewinding the shared descriptor means each case's reason is read on its
        // own. Without the lseek, later writes would land past the old end.
        ftruncate(fd_, 0);
        lseek(fd_, 0, SEEK_SET);
        EXPECT_EQ(call(c), c.status);
        EXPECT_EQ(read_file(errors_), c.reason);
        // A refusal queues nothing and leaves the test_alerts counter at zero.
        EXPECT_EQ(queue_.queue.size(), 0u);
        EXPECT_EQ(queue_.status.get(StatusCounter::test_alerts), 0u);
    }
}

} // namespace
