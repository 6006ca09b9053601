// The method `test_alert` of the object `alarmcast` (alarmcast_object.h): a
// rule's alert for a given value, through the real path.
#include "service/alarmcast_object.h"

#include "config/config.h"
#include "iec/iec_types.h"
#include "iec/rule_match.h"

#include "daemonkit/console.h"

#include <string>
#include <string_view>

namespace
{

// Prints why a test alert is refused (the caller sees only the status);
// returns the status.
int refuse_test(const std::string &why, int status = UBUS_STATUS_INVALID_ARGUMENT)
{
    daemonkit::console_print(daemonkit::Stream::err, "test_alert refused: %s\n", why.c_str());
    return status;
}

// `text` for a log line: control characters (a zero byte among them) as '?'.
std::string printable(std::string_view text)
{
    std::string shown(text);
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return shown;
}

// A test alert shows only what a real event could do: 0 when `rule` can
// serve `value`, else the status of a refusal (its reason printed).
int check_test(const IecRule &rule, int value)
{
    const std::string where = std::string("rule '") + rule.name + "'";
    if (!rule.active)
        return refuse_test(where + " is not active: its ioa or type_id cannot be used");
    if (usable_recipient_count(rule.notification_recipient) == 0)
        return refuse_test(where + " has no recipient an SMS can be written to");
    const IecType *type = find_iec_type(rule.type_id);
    if (!value_fits(type->kind, value))
        return refuse_test(where + ": a point of type " + rule.type_id +
                           " cannot carry the value " + std::to_string(value));
    return 0;
}

int run_test_alert(AlarmcastObject &object, ubus_context *ctx, ubus_request_data *req,
                   blob_attr *msg)
{
    const AlarmcastObjectSetup &self = *object.alerts;
    blob_attr *args[TEST_ALERT_POLICY_COUNT] = {};
    if (msg)
        blobmsg_parse(test_alert_policy, TEST_ALERT_POLICY_COUNT, args, blob_data(msg),
                      blob_len(msg));
    if (!args[TEST_ALERT_RULE] || !args[TEST_ALERT_VALUE])
        return refuse_test("it needs \"rule\" (a text) and \"value\" (a number)");
    // The whole text counts: "breaker_q1\u0000x" names no rule.
    blob_attr *name = args[TEST_ALERT_RULE];
    const std::size_t length = blobmsg_data_len(name);
    const std::string_view requested(blobmsg_get_string(name), length ? length - 1 : 0);
    const IecRule *rule = find_rule(*self.rules, requested);
    if (!rule)
        return refuse_test("no rule '" + printable(requested) +
                               "' (ubus call alarmcast config lists the rules)",
                           UBUS_STATUS_NOT_FOUND);
    const int value = static_cast<int>(blobmsg_get_u32(args[TEST_ALERT_VALUE]));
    if (const int refused = check_test(*rule, value))
        return refused;
    daemonkit::console_print(daemonkit::Stream::out, "\nTest alert: rule %s, value %d\n",
                             rule->name, value);
    // The same way as a real event: every rule that watches this point.
    const AlertSink sink{*self.queue, *self.status, AlertOrigin::test, self.tap, self.groups};
    const RuleMatcher matcher(*self.rules, self.iec_prefix, sink, nullptr, self.desk);
    IecPoint point;
    point.type_id = rule->type_id;
    point.address = rule->address;
    point.value = value;
    point.station = rule->station;
    point.common_address = rule->common_address ? rule->ca : -1;
    const std::size_t queued = matcher.serve_point(point, "TEST: ");
    self.status->add(StatusCounter::test_alerts, queued);

    blob_buf &reply = object.reply;
    blob_buf_init(&reply, 0);
    blobmsg_add_string(&reply, "rule", rule->name);
    blobmsg_add_string(&reply, "type_id", rule->type_id);
    blobmsg_add_u32(&reply, "ioa", static_cast<uint32_t>(rule->address));
    blobmsg_add_u32(&reply, "value", static_cast<uint32_t>(value));
    blobmsg_add_u64(&reply, "alerts_queued", queued);
    return ubus_send_reply(ctx, req, reply.head);
}

} // namespace

int alarmcast_test_alert_handler(struct ubus_context *ctx, struct ubus_object *obj,
                                 struct ubus_request_data *req, const char *, struct blob_attr *msg)
{
    return daemonkit::call_owner<AlarmcastObject>(
        obj, [&](AlarmcastObject &object) { return run_test_alert(object, ctx, req, msg); });
}
