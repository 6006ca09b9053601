// The FT 1.2 reader: SerialTransceiverFT12_readNextMessage on a serial port
// that delivers the input's octets and then stays silent. The first octet
// chooses the link address length (0, 1 or 2), and with bits 4 to 6 all set
// changes it after create to one FT 1.2 does not define (the reader must then
// frame nothing); frames are read until the input is used up, each into a buffer
// of exactly the documented 261 octets.
#include <telvane/serial_transceiver_ft_1_2.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// The port this target links in place of the tty implementation.
struct sSerialPort {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t pos = 0;
};

extern "C" {

int SerialPort_getBaudRate(SerialPort)
{
    return 9600;
}

void SerialPort_setTimeout(SerialPort, int) {}

void SerialPort_discardInBuffer(SerialPort self)
{
    self->pos = self->size;
}

int SerialPort_readByte(SerialPort self)
{
    return self->pos < self->size ? self->data[self->pos++] : -1;
}

int SerialPort_write(SerialPort, const uint8_t *buffer, int startPos, int numberOfBytes)
{
    volatile uint8_t sink = 0;
    for (int i = 0; i < numberOfBytes; ++i)
        sink = sink ^ buffer[startPos + i];
    return numberOfBytes;
}

} // extern "C"

namespace
{

struct Received {
    int frames = 0;
    uint8_t checksum = 0;
};

void on_frame(void *parameter, uint8_t *msg, int msgSize)
{
    auto *received = static_cast<Received *>(parameter);
    if (msgSize < 1 || msgSize > 261)
        abort();
    received->frames++;
    for (int i = 0; i < msgSize; ++i)
        received->checksum = static_cast<uint8_t>(received->checksum + msg[i]);
}

void on_raw(void *parameter, uint8_t *msg, int msgSize, bool)
{
    on_frame(parameter, msg, msgSize);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    sLinkLayerParameters link{};
    link.addressLength = data[0] % 3;
    sSerialPort port;
    port.data = data + 1;
    port.size = size - 1;

    SerialTransceiverFT12 transceiver = SerialTransceiverFT12_create(&port, &link);
    if (!transceiver)
        return 0;
    if ((data[0] & 0x70) == 0x70)
        link.addressLength = (data[0] & 0x08) ? 300 : -5;
    Received received;
    if (data[0] & 0x80)
        SerialTransceiverFT12_setRawMessageHandler(transceiver, on_raw, &received);
    std::vector<uint8_t> buffer(261);
    while (port.pos < port.size) {
        const size_t before = port.pos;
        SerialTransceiverFT12_readNextMessage(transceiver, buffer.data(), on_frame, &received);
        if (port.pos == before)
            abort(); // a read that takes nothing would loop for ever
    }
    if (received.frames > 0)
        SerialTransceiverFT12_sendMessage(transceiver, buffer.data(), 1);
    SerialTransceiverFT12_destroy(transceiver);
    return 0;
}
