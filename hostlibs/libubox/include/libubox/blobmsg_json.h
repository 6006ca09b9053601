/*
 * blobmsg_json.h - conversion between blobmsg and JSON (json-c).
 */
#ifndef __BLOBMSG_JSON_H
#define __BLOBMSG_JSON_H

#include <json-c/json.h>

#include "blobmsg.h"
#include <stdbool.h>

/* Append the members of a JSON object as fields. false on a non-object or failure. */
bool blobmsg_add_object(struct blob_buf *b, json_object *obj);
/* Append one JSON value as a field called name. */
bool blobmsg_add_json_element(struct blob_buf *b, const char *name, json_object *obj);
/* Parse str; its top-level value must be an object. */
bool blobmsg_add_json_from_string(struct blob_buf *b, const char *str);
bool blobmsg_add_json_from_file(struct blob_buf *b, const char *file);

/* Returns replacement text for attr, or NULL for the default formatting. */
typedef const char *(*blobmsg_json_format_t)(void *priv, struct blob_attr *attr);

/*
 * Format attr as JSON into a malloc'd string (NULL if out of memory).
 * list: format attr's members as an object (an array for an extended ARRAY);
 * otherwise attr itself as "name": value. indent < 0: compact; otherwise
 * TAB-indented, starting at that depth.
 */
char *blobmsg_format_json_with_cb(struct blob_attr *attr, bool list, blobmsg_json_format_t cb,
                                  void *priv, int indent);

static inline char *blobmsg_format_json(struct blob_attr *attr, bool list)
{
    return blobmsg_format_json_with_cb(attr, list, NULL, NULL, -1);
}

static inline char *blobmsg_format_json_indent(struct blob_attr *attr, bool list, int indent)
{
    return blobmsg_format_json_with_cb(attr, list, NULL, NULL, indent);
}

/* Format only the value of attr, without its name. */
char *blobmsg_format_json_value_with_cb(struct blob_attr *attr, blobmsg_json_format_t cb,
                                        void *priv, int indent);

static inline char *blobmsg_format_json_value(struct blob_attr *attr)
{
    return blobmsg_format_json_value_with_cb(attr, NULL, NULL, -1);
}

static inline char *blobmsg_format_json_value_indent(struct blob_attr *attr, int indent)
{
    return blobmsg_format_json_value_with_cb(attr, NULL, NULL, indent);
}

#endif
