#include <telvane/lib_memory.h>
#include <telvane/serial_transceiver_ft_1_2.h>

enum {
    FT12_VARIABLE_START = 0x68,
    FT12_FIXED_START = 0x10,
    FT12_SINGLE_CHAR = 0xE5,
    DEFAULT_FIRST_OCTET_TIMEOUT = 10,
    DEFAULT_INTER_OCTET_TIMEOUT = 300,
    /* The link address field is 0, 1 or 2 octets, a system parameter
     * (IEC 60870-5-101 clause 5), so a fixed FT 1.2 frame is 4 to 6 octets
     * (IEC 60870-5-1 clause 6.2.4.2). */
    MAX_ADDRESS_LENGTH = 2,
};

struct sSerialTransceiverFT12 {
    int firstOctetTimeout; /* ms */
    int interOctetTimeout; /* ms */
    LinkLayerParameters linkLayerParameters;
    SerialPort serialPort;
    RawMessageHandler rawMessageHandler;
    void *rawMessageHandlerParameter;
};

static bool isValidAddressLength(int addressLength)
{
    return addressLength >= 0 && addressLength <= MAX_ADDRESS_LENGTH;
}

SerialTransceiverFT12 SerialTransceiverFT12_create(SerialPort serialPort,
                                                   LinkLayerParameters linkLayerParameters)
{
    SerialTransceiverFT12 self;

    if (serialPort == NULL || linkLayerParameters == NULL ||
        !isValidAddressLength(linkLayerParameters->addressLength))
        return NULL;
    self = (SerialTransceiverFT12)Memory_malloc(sizeof(struct sSerialTransceiverFT12));
    if (self == NULL)
        return NULL;
    self->firstOctetTimeout = DEFAULT_FIRST_OCTET_TIMEOUT;
    self->interOctetTimeout = DEFAULT_INTER_OCTET_TIMEOUT;
    self->linkLayerParameters = linkLayerParameters;
    self->serialPort = serialPort;
    self->rawMessageHandler = NULL;
    self->rawMessageHandlerParameter = NULL;
    return self;
}

void SerialTransceiverFT12_destroy(SerialTransceiverFT12 self)
{
    if (self != NULL)
        Memory_free(self);
}

void SerialTransceiverFT12_setTimeouts(SerialTransceiverFT12 self, int firstOctetTimeout,
                                       int interOctetTimeout)
{
    self->firstOctetTimeout = firstOctetTimeout;
    self->interOctetTimeout = interOctetTimeout;
}

void SerialTransceiverFT12_setRawMessageHandler(SerialTransceiverFT12 self,
                                                RawMessageHandler handler, void *parameter)
{
    self->rawMessageHandler = handler;
    self->rawMessageHandlerParameter = parameter;
}

int SerialTransceiverFT12_getBaudRate(SerialTransceiverFT12 self)
{
    return SerialPort_getBaudRate(self->serialPort);
}

void SerialTransceiverFT12_sendMessage(SerialTransceiverFT12 self, uint8_t *msg, int msgSize)
{
    if (self->rawMessageHandler != NULL)
        self->rawMessageHandler(self->rawMessageHandlerParameter, msg, msgSize, true);
    SerialPort_write(self->serialPort, msg, 0, msgSize);
}

/* Reads count octets into buffer; false when a read times out first. */
static bool readOctets(SerialPort port, uint8_t *buffer, int count)
{
    int i;

    for (i = 0; i < count; i++) {
        int octet = SerialPort_readByte(port);

        if (octet == -1)
            return false;
        buffer[i] = (uint8_t)octet;
    }
    return true;
}

/* Returns the size of the variable frame read into buffer, or 0. */
static int readVariableFrame(SerialTransceiverFT12 self, uint8_t *buffer)
{
    int length;

    SerialPort_setTimeout(self->serialPort, self->interOctetTimeout);
    length = SerialPort_readByte(self->serialPort);
    if (length == -1) {
        SerialPort_discardInBuffer(self->serialPort);
        return 0;
    }
    buffer[0] = FT12_VARIABLE_START;
    buffer[1] = (uint8_t)length;
    if (!readOctets(self->serialPort, buffer + 2, length + 4))
        return 0;
    return length + 6;
}

/* Returns the size of the fixed frame read into buffer, or 0. The address
 * length is read now, so a caller may change it between frames; a value
 * FT 1.2 does not define (set after create) cannot be framed, and the input
 * is discarded as after an unknown first octet. */
static int readFixedFrame(SerialTransceiverFT12 self, uint8_t *buffer)
{
    int addressLength = self->linkLayerParameters->addressLength;

    if (!isValidAddressLength(addressLength)) {
        SerialPort_discardInBuffer(self->serialPort);
        return 0;
    }
    SerialPort_setTimeout(self->serialPort, self->interOctetTimeout);
    buffer[0] = FT12_FIXED_START;
    if (!readOctets(self->serialPort, buffer + 1, addressLength + 3))
        return 0;
    return addressLength + 4;
}

void SerialTransceiverFT12_readNextMessage(SerialTransceiverFT12 self, uint8_t *buffer,
                                           FrameReceivedHandler handler, void *parameter)
{
    int first, size;

    SerialPort_setTimeout(self->serialPort, self->firstOctetTimeout);
    first = SerialPort_readByte(self->serialPort);
    if (first == -1)
        return;
    switch (first) {
    case FT12_VARIABLE_START:
        size = readVariableFrame(self, buffer);
        break;
    case FT12_FIXED_START:
        size = readFixedFrame(self, buffer);
        break;
    case FT12_SINGLE_CHAR:
        buffer[0] = FT12_SINGLE_CHAR;
        size = 1;
        break;
    default:
        SerialPort_discardInBuffer(self->serialPort);
        return;
    }
    if (size == 0)
        return;
    if (self->rawMessageHandler != NULL)
        self->rawMessageHandler(self->rawMessageHandlerParameter, buffer, size, false);
    handler(parameter, buffer, size);
}
