// One Modbus link, a TCP endpoint or a serial port, and the polls of the
// devices behind it. Only the link's poll thread uses it.
//
// Every wait of a poll (the TCP connect, the answer to a request) is made
// here with poll(2) beside the thread's StopEvent, so that a stop ends a
// poll in progress at once whatever the time-outs; libmodbus builds the
// frames, sends them and reads an answer once it has begun to arrive.
#pragma once

#include "config.h"
#include "daemonkit/stop_event.h"
#include "poll_result.h"
#include "read_plan.h"

#include <chrono>
#include <memory>
#include <string>

#include <modbus/modbus.h>

namespace regwatch
{

using daemonkit::StopEvent;

struct ModbusFree {
    void operator()(modbus_t *ctx) const
    {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};
using ModbusPtr = std::unique_ptr<modbus_t, ModbusFree>;

// The link a device is reached over: "tcp:HOST:PORT" or "rtu:DEVICE".
// Devices with the same key share one link and are polled one after another.
std::string link_key(const DeviceConfig &device);

class ModbusLink
{
  public:
    // Takes the address (and line settings) from `device`; connects lazily.
    // `stop` must outlive the link.
    ModbusLink(const DeviceConfig &device, const StopEvent &stop);

    // Reads every block of `plan` from `device` (a device of this link).
    // A request that gets no answer is made again up to `retries` times,
    // over a new connection for TCP; once all attempts of one block failed,
    // the poll ends unanswered. A stop ends it at once, unanswered, with
    // the error "stopped".
    PollResult poll(std::size_t index, const DeviceConfig &device, const ReadPlan &plan,
                    int retries);

  private:
    using Clock = std::chrono::steady_clock;
    enum class Wait { ready, timed_out, stopped };

    Wait wait_for(int fd, short events, Clock::time_point deadline) const;
    // Returns 0, the errno of the failed request, or ECANCELED on a stop.
    int read_block(const DeviceConfig &device, const ReadBlock &block,
                   std::vector<uint16_t> &words);
    bool connect(const DeviceConfig &device, std::string &error);
    bool connect_tcp(Clock::time_point deadline, std::string &error);
    void drop_connection();

    DeviceConfig address_;
    const StopEvent &stop_;
    ModbusPtr ctx_;
    bool connected_ = false;
};

} // namespace regwatch
