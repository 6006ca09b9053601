// The method `test_alert` of the object `alarmcast` (alarmcast_object.h): a
// rule's alert for a given value, through the real path.
#include "service/alarmcast_object.h"

#include "iec/rule_match.h"

#include "daemonkit/console.h"

using daemonkit::text_or_empty;

int alarmcast_test_alert_handler(struct ubus_context *ctx, struct ubus_object *obj,
                                 struct ubus_request_data *req, const char *, struct blob_attr *msg)
{
    AlarmcastObject &object = alarmcast_object_of(obj);
    const AlarmcastObjectSetup &self = *object.alerts;
    blob_attr *args[TEST_ALERT_POLICY_COUNT] = {};
    if (msg)
        blobmsg_parse(test_alert_policy, TEST_ALERT_POLICY_COUNT, args, blob_data(msg),
                      blob_len(msg));
    if (!args[TEST_ALERT_RULE] || !args[TEST_ALERT_VALUE])
        return UBUS_STATUS_INVALID_ARGUMENT;
    RulePoint rule{};
    if (!find_rule(*self.rules, blobmsg_get_string(args[TEST_ALERT_RULE]), rule))
        return UBUS_STATUS_NOT_FOUND;
    const int value = static_cast<int>(blobmsg_get_u32(args[TEST_ALERT_VALUE]));
    daemonkit::console_print(daemonkit::Stream::out, "\nTest alert: rule %s, value %d\n", rule.name,
                             value);
    // The same way as a real event: every rule that watches this point.
    const AlertSink sink{*self.queue, *self.status, AlertOrigin::test, self.tap};
    const RuleMatcher matcher(*self.rules, self.iec_prefix, sink);
    const std::size_t queued = matcher.serve_point(rule.type_id, rule.ioa, value);
    self.status->add(StatusCounter::test_alerts, queued);

    blob_buf &reply = object.reply;
    blob_buf_init(&reply, 0);
    blobmsg_add_string(&reply, "rule", rule.name);
    blobmsg_add_string(&reply, "type_id", text_or_empty(rule.type_id));
    blobmsg_add_u32(&reply, "ioa", static_cast<uint32_t>(rule.ioa));
    blobmsg_add_u32(&reply, "value", static_cast<uint32_t>(value));
    blobmsg_add_u64(&reply, "alerts_queued", queued);
    return ubus_send_reply(ctx, req, reply.head);
}
