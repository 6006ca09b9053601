/*
 * libubox/blobmsg_json.h - blobmsg to and from JSON (libblobmsg_json, on
 * json-c).
 *
 * From JSON: objects become tables, arrays arrays (members unnamed), strings
 * STRING, booleans INT8, integers INT32 (INT64 when they do not fit), other
 * numbers DOUBLE and null an empty UNSPEC field.
 */
#ifndef UBOX_BLOBMSG_JSON_H_INCLUDED
#define UBOX_BLOBMSG_JSON_H_INCLUDED

#include <stdbool.h>

#include <json-c/json.h>

#include "blobmsg.h"
#include <stdbool.h>

/* --- JSON in --- */

/* Appends obj's members as fields; false if obj is no object or the buffer is full. */
bool blobmsg_add_object(struct blob_buf *b, json_object *obj);
/* Appends one JSON value as a field called name. */
bool blobmsg_add_json_element(struct blob_buf *b, const char *name, json_object *obj);
/* Parses JSON text (a string, or a file's content); it must hold an object. */
bool blobmsg_add_json_from_string(struct blob_buf *b, const char *str);
bool blobmsg_add_json_from_file(struct blob_buf *b, const char *file);

/* --- JSON out --- */

/*
 * Called for every value before it is formatted: returns the text to print
 * instead, or NULL for the normal form.
 */
typedef const char *(*blobmsg_json_format_t)(void *priv, struct blob_attr *attr);

/*
 * Returns attr as JSON in a malloc'd string (NULL when out of memory).
 * list: attr's members as an object (as an array if attr is an ARRAY
 * field); otherwise attr as one member, "name": value. indent < 0 gives
 * compact text; indent >= 0 one member per line, indented with TABs from
 * that depth on.
 */
char *blobmsg_format_json_with_cb(struct blob_attr *attr, bool list, blobmsg_json_format_t cb,
                                  void *priv, int indent);
/* Only the value of attr, without its name. */
char *blobmsg_format_json_value_with_cb(struct blob_attr *attr, blobmsg_json_format_t cb,
                                        void *priv, int indent);

/* Shorthands: no callback; compact unless an indent is given. */
char *blobmsg_format_json(struct blob_attr *attr, bool list);
char *blobmsg_format_json_indent(struct blob_attr *attr, bool list, int indent);
char *blobmsg_format_json_value(struct blob_attr *attr);
char *blobmsg_format_json_value_indent(struct blob_attr *attr, int indent);

#endif /* UBOX_BLOBMSG_JSON_H_INCLUDED */
