// One Modbus link, a TCP endpoint or a serial port, and the polls of the
// devices behind it. Only the link's poll thread uses it.
#pragma once

#include "config.h"
#include "poll_result.h"
#include "read_plan.h"

#include <memory>
#include <string>

#include <modbus/modbus.h>

namespace regwatch
{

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
    explicit ModbusLink(const DeviceConfig &device);

    // Reads every block of `plan` from `device` (a device of this link).
    // A request that gets no answer is made again up to `device.retries`
    // times, over a new connection for TCP; once all attempts of one block
    // failed, the poll ends unanswered.
    PollResult poll(std::size_t index, const DeviceConfig &device, const ReadPlan &plan);

  private:
    // Returns 0 or the errno of the failed request.
    int read_block(const ReadBlock &block, std::vector<uint16_t> &words);
    bool connect(const DeviceConfig &device, std::string &error);
    void set_timeout(const DeviceConfig &device);
    void drop_connection();

    DeviceConfig address_;
    ModbusPtr ctx_;
    bool connected_ = false;
};

} // namespace regwatch
