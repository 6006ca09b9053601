// iecwatch on ubus: the object iecwatch with the methods status (the
// publisher's and every station's state and counters) and config (the
// configuration as loaded, with its errors and warnings).
#pragma once

#include "config.h"
#include "publisher.h"
#include "station.h"

#include "daemonkit/platform.h"
#include "daemonkit/ubus_handler.h"
#include "daemonkit/ubus_link.h"

#include <memory>
#include <vector>

namespace iecwatch
{

using Stations = std::vector<std::unique_ptr<Station>>;

class UbusService
{
  public:
    // Everything passed in must outlive the service.
    UbusService(daemonkit::UbusLink &link, const MappedConfig &config, const Publisher &publisher,
                const Stations &stations);
    ~UbusService();
    UbusService(const UbusService &) = delete;
    UbusService &operator=(const UbusService &) = delete;

    // Registers the object; false, after printing why, when it cannot be.
    bool register_object();

    // The method handlers, called through the C table of ubus_objects.c.
    int on_status_call(ubus_request_data *req);
    int on_config_call(ubus_request_data *req);

  private:
    void add_station_status(const Station &station);
    int send(ubus_request_data *req);

    daemonkit::UbusLink &link_;
    const MappedConfig &config_;
    const Publisher &publisher_;
    const Stations &stations_;
    daemonkit::UbusObjectSlot<UbusService> slot_{};
    blob_buf buf_{};
};

} // namespace iecwatch
