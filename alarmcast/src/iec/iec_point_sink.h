// Where the IEC subscriber hands each spontaneous information object: the
// rule matching in the daemon, a recorder in tests.
#pragma once

class IecPointSink
{
  public:
    // Called once per information object, in the order of the message's
    // "ioas" array; returns when the object has been served.
    virtual void match_iec_point(const char *type_id, int address, int value) = 0;

  protected:
    ~IecPointSink() = default;
};
