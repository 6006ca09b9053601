/*
 * The IEC data contract between iecwatch (the publisher) and alarmcast's IEC
 * path (the subscriber): the ZeroMQ topics, the default endpoint and the JSON
 * members either side reads or writes. Test peers use the same names. For C
 * and C++ alike.
 *
 * Data message, topic IEC_DATA_TOPIC, one per monitoring ASDU:
 *   {"station": "rtu1", "seq": 17,
 *    "asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS", "Test": false,
 *             "CommonAddress": 1, ...},
 *    "ioas": [{"Address": 100, "Value": 1,
 *              "Quality": {"Invalid": false, "NotTopical": false, ...},
 *              "Time": "2026-12-17T09:48:37.123Z", ...}]}
 *
 * Link message, topic IEC_LINK_TOPIC, one per change of a station's link:
 *   {"station": "rtu1", "seq": 18, "link": "down", "reason": "t1"}
 *   {"station": "rtu1", "seq": 19, "link": "up"}
 *
 * "seq" counts every message of one station (data and link alike) from 1
 * upwards, per run of the publisher: a subscriber that sees a step of more
 * than one has missed messages; a 1 after a higher number is a restart of
 * the publisher, not a gap. A publisher that sends none of the optional
 * members ("station", "seq", "Test", "CommonAddress", "Quality") is read as
 * the original contract: any station, no gap check, real data, good quality.
 */
#ifndef DAEMONKIT_IEC_CONTRACT_H
#define DAEMONKIT_IEC_CONTRACT_H

/* Topics. A subscriber to IEC_DATA_TOPIC alone (a prefix match) never sees
 * the link messages. */
#define IEC_DATA_TOPIC "iec/data"
#define IEC_LINK_TOPIC "iec/link"

/* Where the publisher binds and the subscriber connects unless configured. */
#define IEC_DEFAULT_ENDPOINT "tcp://127.0.0.1:5563"

/* Root members. */
#define IEC_KEY_STATION "station"
#define IEC_KEY_SEQ "seq"
#define IEC_KEY_ASDU "asdu"
#define IEC_KEY_IOAS "ioas"
#define IEC_KEY_LINK "link"
#define IEC_KEY_REASON "reason"

/* Values of IEC_KEY_LINK. */
#define IEC_LINK_UP "up"
#define IEC_LINK_DOWN "down"

/* Members of "asdu". */
#define IEC_KEY_TYPE_ID "TypeId"
#define IEC_KEY_COT "COT"
#define IEC_KEY_TEST "Test"
#define IEC_KEY_COMMON_ADDRESS "CommonAddress"

/* The cause of transmission the rules act on. */
#define IEC_COT_SPONTANEOUS "SPONTANEOUS"

/* Members of each element of "ioas". */
#define IEC_KEY_ADDRESS "Address"
#define IEC_KEY_VALUE "Value"
#define IEC_KEY_QUALITY "Quality"
#define IEC_KEY_TIME "Time"
#define IEC_KEY_TIME_INVALID "TimeInvalid"
#define IEC_KEY_SUMMER_TIME "SummerTime"

/* Members of "Quality". */
#define IEC_KEY_INVALID "Invalid"
#define IEC_KEY_NOT_TOPICAL "NotTopical"

#endif
