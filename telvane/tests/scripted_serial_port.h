// A SerialPort stand-in for the transceiver tests: reads follow a script of
// octets and timeouts (-1), and every call is recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include <telvane/serial_port.h>

struct sSerialPort {
    std::deque<int> script;    // octets, -1 = nothing within the timeout
    std::vector<int> timeouts; // each SerialPort_setTimeout value
    int discards = 0;
    std::vector<uint8_t> written; // what SerialPort_write sent
    std::vector<int> writeStarts;
    int baudRate = 9600;
};
