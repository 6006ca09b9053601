/*
 * Implements the serial port calls on the scripted record. Reads pop the script, and an empty
 * script reads as a timeout, like a -1 entry.
 */
#include "scripted_serial_port.h"

extern "C" {

int SerialPort_getBaudRate(SerialPort self)
{
    return self->baudRate;
}

void SerialPort_setTimeout(SerialPort self, int timeout)
{
    self->timeouts.push_back(timeout);
}

// Throws away what has arrived: the octets up to the next silence.
void SerialPort_discardInBuffer(SerialPort self)
{
    self->discards++;
    // Stops before a -1, so the following read still meets that silence.
    while (!self->script.empty() && self->script.front() != -1)
        self->script.pop_front();
}

int SerialPort_readByte(SerialPort self)
{
    if (self->script.empty())
        return -1;
    int v = self->script.front();
    self->script.pop_front();
    return v;
}

int SerialPort_write(SerialPort self, const uint8_t *buffer, int startPos, int numberOfBytes)
{
    self->writeStarts.push_back(startPos);
    self->written.insert(self->written.end(), buffer + startPos, buffer + startPos + numberOfBytes);
    return numberOfBytes;
}
}
