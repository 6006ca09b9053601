/*
 * The ubus object `alarmcast` (type `alarmcast`): the operator's view of the
 * daemon. Its methods are listed in one enum and one table
 * (alarmcast_object_tables.c); a new method adds an enum entry, a table entry
 * and its handler, and finds what it needs through AlarmcastObject.
 *
 *   config   the configuration as loaded, and its warnings
 */
#ifndef ALARMCAST_ALARMCAST_OBJECT_H
#define ALARMCAST_ALARMCAST_OBJECT_H

#include "daemonkit/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ALARMCAST_METHOD_CONFIG,
    ALARMCAST_METHOD_COUNT,
};

/* The description of the object; AlarmcastObject copies it. */
extern const struct ubus_object alarmcast_obj_template;

int alarmcast_config_handler(struct ubus_context *ctx, struct ubus_object *obj,
                             struct ubus_request_data *req, const char *method,
                             struct blob_attr *msg);

#ifdef __cplusplus
}

#include "daemonkit/config_audit.h"

// What the configuration method reports besides the lists themselves.
struct ConfigReport {
    const char *path = nullptr;        // -p/--path, or null for libuci's default
    bool loaded = false;               // the package could be loaded
    const char *iec_spool_prefix = ""; // the prefix the IEC path uses
    daemonkit::Warnings warnings;
};

// The object with what its handlers read. Registered by address: it must not
// move while the connection lives.
struct AlarmcastObject {
    explicit AlarmcastObject(const ConfigReport &config_report)
        : object(alarmcast_obj_template), config(&config_report)
    {
    }
    AlarmcastObject(const AlarmcastObject &) = delete;
    AlarmcastObject &operator=(const AlarmcastObject &) = delete;

    ubus_object object; // first member: the handlers cast back
    const ConfigReport *config;
};
#endif

#endif /* ALARMCAST_ALARMCAST_OBJECT_H */
