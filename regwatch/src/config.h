// regwatch's configuration records: the devices it polls, the alarms it
// evaluates on their registers and the service settings. The mapper
// (config_map.h) fills them from the UCI package "regwatch"; after start-up
// they are only read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace regwatch
{

enum class Transport { tcp, rtu, count };

enum class Parity { none, even, odd, count };

// The four Modbus data tables and the function codes that read them.
enum class RegisterKind { coil, discrete_input, holding, input, count };

enum class DataType { boolean, bit, u16, s16, u32, s32, float32, count };

// Byte order of a 32-bit value over two registers, as the letters of the
// value's big-endian bytes A B C D appear on the wire: abcd sends the high
// word first, cdab the low word first; badc and dcba also swap the bytes of
// each register.
enum class WordOrder { abcd, cdab, badc, dcba, count };

enum class ConditionKind { above, below, equal, not_equal, bit_set, bit_clear, count };

struct DeviceConfig {
    std::string name; // Device_ID of its notifications
    Transport transport = Transport::tcp;
    std::string host;
    uint16_t port = 502;
    std::string serial_device;
    int baud_rate = 9600;
    Parity parity = Parity::none;
    int data_bits = 8;
    int stop_bits = 1;
    int unit_id = 1;
    int poll_interval_ms = 1000;
    int response_timeout_ms = 1000;
    int retries = 2; // further attempts of a failed read within one poll
    // Recipients of "communication lost" and "communication restored"; empty:
    // every recipient of the device's alarms.
    std::string recipients;
    std::string text_lost = "Communication lost";
    std::string text_restored = "Communication restored";
};

struct Condition {
    ConditionKind kind = ConditionKind::above;
    double threshold = 0;
    double hysteresis = 0; // above and below only
};

struct AlarmConfig {
    std::string name;       // section name
    std::size_t device = 0; // index into Config::devices
    RegisterKind kind = RegisterKind::holding;
    uint16_t address = 0; // protocol address, counted from 0
    DataType type = DataType::u16;
    int bit = 0; // DataType::bit: 0 (least significant) to 15
    WordOrder order = WordOrder::abcd;
    Condition condition;
    std::string register_name; // Register_Name of its notifications
    std::string recipients;    // Notification_Recipient: numbers separated by ","
    std::string text_raised = "Alarm";
    std::string text_cleared = "Normal";
};

struct Settings {
    std::size_t queue_size = 64; // notifications waiting for a caller
    // The last notified state of each alarm and device (notified_states.h);
    // empty: none is kept.
    std::string state_file = "/var/run/regwatch/notified";
};

struct Config {
    Settings settings;
    std::vector<DeviceConfig> devices;
    std::vector<AlarmConfig> alarms;
};

// Registers (or bits) that one value of `type` occupies.
inline int register_count(DataType type)
{
    return type == DataType::u32 || type == DataType::s32 || type == DataType::float32 ? 2 : 1;
}

inline bool is_bit_table(RegisterKind kind)
{
    return kind == RegisterKind::coil || kind == RegisterKind::discrete_input;
}

} // namespace regwatch
