/* SerialPort: a POSIX tty in raw mode, one octet at a time with a read
 * timeout. A separate library (telvane_serialport) that the FT 1.2
 * transceiver calls. */
#ifndef TELVANE_SERIAL_PORT_H
#define TELVANE_SERIAL_PORT_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sSerialPort *SerialPort;

typedef enum {
    SERIAL_PORT_ERROR_NONE = 0,
    SERIAL_PORT_ERROR_INVALID_ARGUMENT = 1,
    SERIAL_PORT_ERROR_INVALID_BAUDRATE = 2,
    SERIAL_PORT_ERROR_OPEN_FAILED = 3,
    SERIAL_PORT_ERROR_UNKNOWN = 99
} SerialPortError;

/* parity is 'N', 'E' or 'O'. Null on a bad argument or out of memory. The
 * port is not opened yet. */
SerialPort SerialPort_create(const char *interfaceName, int baudRate, uint8_t dataBits, char parity,
                             uint8_t stopBits);
/* Closes the port if open and frees it; null is accepted. */
void SerialPort_destroy(SerialPort self);

/* Opens the tty and sets raw mode and the line settings; false on failure
 * (see SerialPort_getLastError). */
bool SerialPort_open(SerialPort self);
void SerialPort_close(SerialPort self);

int SerialPort_getBaudRate(SerialPort self);
/* Every later SerialPort_readByte waits at most this many milliseconds. */
void SerialPort_setTimeout(SerialPort self, int timeout);
/* Throws away every received octet not yet read. */
void SerialPort_discardInBuffer(SerialPort self);
/* The next octet (0 to 255), or -1 when none arrived within the timeout
 * or the port is not open. */
int SerialPort_readByte(SerialPort self);
/* Writes numberOfBytes octets of buffer from startPos; returns the number
 * written, or -1. */
int SerialPort_write(SerialPort self, const uint8_t *buffer, int startPos, int numberOfBytes);
SerialPortError SerialPort_getLastError(SerialPort self);

#ifdef __cplusplus
}
#endif

#endif
