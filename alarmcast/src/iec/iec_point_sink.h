// Where the IEC subscriber hands each spontaneous information object: the
// rule matching in the daemon, a recorder in tests.
#pragma once

// One information object as the subscriber read it. The texts belong to the
// received message and live only as long as the call it is handed to.
struct IecPoint {
    const char *type_id = nullptr; // "TypeId" of the ASDU
    int address = 0;               // "Address"; 0 when absent
    int value = 0;                 // "Value"; 0 when absent
    // What a publisher may tell beyond type, address and value; each stays
    // unset when the message does not carry it.
    const char *station = nullptr; // "station": the publisher's name of the station
    int common_address = -1;       // "CommonAddress" of the ASDU; -1: not given
    bool invalid = false;          // "Quality": {"Invalid": true}
    bool not_topical = false;      // "Quality": {"NotTopical": true}
    const char *quality = nullptr; // the "Quality" object as compact JSON
    const char *time = nullptr;    // "Time": the station's own time tag
    int time_invalid = -1;         // "TimeInvalid": 0 or 1; -1: not given
    int summer_time = -1;          // "SummerTime": 0 or 1; -1: not given
};

class IecPointSink
{
  public:
    // Called once per information object, in the order of the message's
    // "ioas" array; returns when the object has been served.
    virtual void match_iec_point(const IecPoint &point) = 0;

  protected:
    ~IecPointSink() = default;
};
