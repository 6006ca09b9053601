#include "modbus_link.h"

#include "names.h"

#include <cerrno>
#include <chrono>

namespace regwatch
{

namespace
{

// The device answered with an exception: it is there, the request is wrong
// (a register it lacks, for instance). Gateway exceptions mean the device
// behind the gateway did not answer.
bool is_device_exception(int error)
{
    return error >= EMBXILFUN && error <= EMBXMEMPAR;
}

char parity_letter(Parity parity)
{
    switch (parity) {
    case Parity::even:
        return 'E';
    case Parity::odd:
        return 'O';
    default:
        return 'N';
    }
}

} // namespace

void ModbusLink::set_timeout(const DeviceConfig &device)
{
    const auto timeout_us = static_cast<uint32_t>(device.response_timeout_ms) * 1000u;
    modbus_set_response_timeout(ctx_.get(), timeout_us / 1000000u, timeout_us % 1000000u);
}

std::string link_key(const DeviceConfig &device)
{
    if (device.transport == Transport::rtu)
        return "rtu:" + device.serial_device;
    return "tcp:" + device.host + ":" + std::to_string(device.port);
}

ModbusLink::ModbusLink(const DeviceConfig &device) : address_(device) {}

bool ModbusLink::connect(const DeviceConfig &device, std::string &error)
{
    if (connected_)
        return true;
    if (!ctx_) {
        if (address_.transport == Transport::rtu) {
            ctx_.reset(modbus_new_rtu(address_.serial_device.c_str(), address_.baud_rate,
                                      parity_letter(address_.parity), address_.data_bits,
                                      address_.stop_bits));
        } else {
            const std::string port = std::to_string(address_.port);
            ctx_.reset(modbus_new_tcp_pi(address_.host.c_str(), port.c_str()));
        }
        if (!ctx_) {
            error = modbus_strerror(errno);
            return false;
        }
    }
    // The response time-out also bounds the TCP connect.
    set_timeout(device);
    if (modbus_connect(ctx_.get()) != 0) {
        error = modbus_strerror(errno);
        // libmodbus keeps a half-open socket or port after a failed connect.
        modbus_close(ctx_.get());
        return false;
    }
    connected_ = true;
    return true;
}

void ModbusLink::drop_connection()
{
    if (!ctx_ || !connected_)
        return;
    if (address_.transport == Transport::tcp) {
        // A late answer on this connection would be taken for the next one's.
        modbus_close(ctx_.get());
        connected_ = false;
    } else {
        modbus_flush(ctx_.get());
    }
}

int ModbusLink::read_block(const ReadBlock &block, std::vector<uint16_t> &words)
{
    words.assign(static_cast<std::size_t>(block.count), 0);
    int done = -1;
    if (is_bit_table(block.kind)) {
        uint8_t bits[MODBUS_MAX_READ_BITS];
        done = block.kind == RegisterKind::coil
                   ? modbus_read_bits(ctx_.get(), block.start, block.count, bits)
                   : modbus_read_input_bits(ctx_.get(), block.start, block.count, bits);
        for (int i = 0; i < done && i < block.count; ++i)
            words[static_cast<std::size_t>(i)] = bits[i] ? 1 : 0;
    } else {
        done =
            block.kind == RegisterKind::holding
                ? modbus_read_registers(ctx_.get(), block.start, block.count, words.data())
                : modbus_read_input_registers(ctx_.get(), block.start, block.count, words.data());
    }
    if (done == block.count)
        return 0;
    return done < 0 ? errno : EMBBADDATA;
}

PollResult ModbusLink::poll(std::size_t index, const DeviceConfig &device, const ReadPlan &plan)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    PollResult result;
    result.device = index;
    result.answered = true;
    result.blocks.resize(plan.blocks.size());

    for (std::size_t b = 0; b < plan.blocks.size() && result.answered; ++b) {
        BlockResult &block = result.blocks[b];
        std::string failure;
        bool done = false;
        for (int attempt = 0; attempt <= device.retries && !done; ++attempt) {
            if (!connect(device, failure))
                continue;
            modbus_set_slave(ctx_.get(), device.unit_id);
            set_timeout(device);
            const int error = read_block(plan.blocks[b], block.words);
            if (error == 0) {
                block.ok = true;
                done = true;
            } else if (is_device_exception(error)) {
                block.error = modbus_strerror(error);
                done = true;
            } else {
                failure = modbus_strerror(error);
                drop_connection();
            }
        }
        if (!done) {
            result.answered = false;
            result.error = failure;
        }
    }
    result.round_trip_us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    return result;
}

} // namespace regwatch
