/*
 * Opens and drives a POSIX serial line in raw mode for reads of one octet at a time. Create checks
 * and stores the line settings without touching the device, and open applies them with termios.
 * readByte hands out octets from a read-ahead buffer that one poll-paced read() fills. write loops
 * until every octet is out or the line stops taking them. close and discardInBuffer empty the
 * read-ahead buffer, so buffered octets never outlive the descriptor or flush they came from.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <telvane/lib_memory.h>
#include <telvane/serial_port.h>

enum { INTERFACE_NAME_MAX = 100, READ_AHEAD = 256 };

struct sSerialPort {
    char interfaceName[INTERFACE_NAME_MAX];
    int fd; /* -1 while closed */
    int baudRate;
    uint8_t dataBits;
    char parity;
    uint8_t stopBits;
    int timeout; /* ms */
    SerialPortError lastError;
    /* octets taken from the tty in one read() and not yet handed out: one
     * system call per burst instead of two per octet */
    uint8_t readAhead[READ_AHEAD];
    int readAheadStart;
    /* Start equal to end means the read-ahead buffer is empty. */
    int readAheadEnd;
};

typedef struct {
    int rate;
    speed_t speed;
} BaudRate;

/* Only these rates are accepted, by create and again when the line is configured. */
static const BaudRate baudRates[] = {
    {300, B300},     {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},   {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

static bool speedFor(int rate, speed_t *speed)
{
    size_t i;

    for (i = 0; i < sizeof(baudRates) / sizeof(baudRates[0]); i++) {
        if (baudRates[i].rate == rate) {
            *speed = baudRates[i].speed;
            return true;
        }
    }
    return false;
}

SerialPort SerialPort_create(const char *interfaceName, int baudRate, uint8_t dataBits, char parity,
                             uint8_t stopBits)
{
    SerialPort self;
    speed_t speed;

    /* Checks everything before allocating. The name must leave room for its terminator in the
       100-octet array, and parity is one of 'N', 'E' or 'O'. */
    if (interfaceName == NULL || strlen(interfaceName) >= INTERFACE_NAME_MAX ||
        !speedFor(baudRate, &speed) || dataBits < 5 || dataBits > 8 ||
        (parity != 'N' && parity != 'E' && parity != 'O') || stopBits < 1 || stopBits > 2)
        return NULL;
    self = (SerialPort)Memory_malloc(sizeof(struct sSerialPort));
    if (self == NULL)
        return NULL;
    strcpy(self->interfaceName, interfaceName);
    self->fd = -1;
    self->baudRate = baudRate;
    self->dataBits = dataBits;
    self->parity = parity;
    self->stopBits = stopBits;
    self->timeout = 100;
    self->lastError = SERIAL_PORT_ERROR_NONE;
    self->readAheadStart = 0;
    self->readAheadEnd = 0;
    return self;
}

void SerialPort_destroy(SerialPort self)
{
    if (self == NULL)
        return;
    SerialPort_close(self);
    Memory_free(self);
}

static const tcflag_t sizeFlags[] = {CS5, CS6, CS7, CS8};

static bool configureLine(SerialPort self)
{
    struct termios tios;
    speed_t speed;

    if (tcgetattr(self->fd, &tios) == -1 || !speedFor(self->baudRate, &speed))
        return false;
    cfmakeraw(&tios);
    tios.c_cflag |= CLOCAL | CREAD;
    /* Clears the old size, parity, stop and flow flags before the chosen ones are set, so settings
       left by an earlier user of the tty cannot remain. */
    tios.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    /* Indexed by dataBits - 5; create keeps dataBits between 5 and 8, so the index stays within
       the four flags. */
    tios.c_cflag |= sizeFlags[self->dataBits - 5];
    if (self->parity != 'N')
        tios.c_cflag |= PARENB | (self->parity == 'O' ? PARODD : 0);
    if (self->stopBits == 2)
        tios.c_cflag |= CSTOPB;
    tios.c_iflag &= ~(IXON | IXOFF | IXANY);
    /* reads are paced by poll(); read() itself never waits */
    tios.c_cc[VMIN] = 0;
    tios.c_cc[VTIME] = 0;
    if (cfsetispeed(&tios, speed) == -1 || cfsetospeed(&tios, speed) == -1)
        return false;
    return tcsetattr(self->fd, TCSANOW, &tios) == 0;
}

bool SerialPort_open(SerialPort self)
{
    /* Opening an open port succeeds without reconfiguring it. */
    if (self->fd != -1)
        return true;
    /* O_NONBLOCK keeps open() and write() from blocking; poll() does the waiting instead. */
    self->fd = open(self->interfaceName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (self->fd == -1) {
        self->lastError = SERIAL_PORT_ERROR_OPEN_FAILED;
        return false;
    }
    if (!configureLine(self)) {
        close(self->fd);
        self->fd = -1;
        self->lastError = SERIAL_PORT_ERROR_INVALID_ARGUMENT;
        return false;
    }
    /* Discards whatever the device held from before the line was configured. */
    tcflush(self->fd, TCIOFLUSH);
    self->lastError = SERIAL_PORT_ERROR_NONE;
    return true;
}

void SerialPort_close(SerialPort self)
{
    if (self->fd == -1)
        return;
    close(self->fd);
    self->fd = -1;
    self->readAheadStart = 0;
    self->readAheadEnd = 0;
}

int SerialPort_getBaudRate(SerialPort self)
{
    return self->baudRate;
}

void SerialPort_setTimeout(SerialPort self, int timeout)
{
    /* A negative timeout becomes 0, which makes poll() return at once. */
    self->timeout = timeout < 0 ? 0 : timeout;
}

void SerialPort_discardInBuffer(SerialPort self)
{
    self->readAheadStart = 0;
    self->readAheadEnd = 0;
    if (self->fd != -1)
        tcflush(self->fd, TCIFLUSH);
}

int SerialPort_readByte(SerialPort self)
{
    struct pollfd pfd;
    ssize_t n;

    if (self->readAheadStart < self->readAheadEnd)
        return self->readAhead[self->readAheadStart++];
    if (self->fd == -1)
        return -1;
    pfd.fd = self->fd;
    pfd.events = POLLIN;
    for (;;) {
        int ready = poll(&pfd, 1, self->timeout);

        /* An interrupted poll is retried with the full timeout again. */
        if (ready == -1 && errno == EINTR)
            continue;
        /* A timeout, an error, or readiness without POLLIN such as a hangup all read as -1. */
        if (ready <= 0 || !(pfd.revents & POLLIN))
            return -1;
        n = read(self->fd, self->readAhead, sizeof(self->readAhead));
        if (n > 0) {
            /* The first octet is returned now and the rest of the burst stays for later calls. */
            self->readAheadStart = 1;
            self->readAheadEnd = (int)n;
            return self->readAhead[0];
        }
        /* Readiness with no data yet, or an interrupted read, goes back to poll. */
        if (n == -1 && (errno == EINTR || errno == EAGAIN))
            continue;
        return -1;
    }
}

/* Waits until the descriptor takes more output, at most the read timeout. */
static bool waitWritable(SerialPort self)
{
    struct pollfd pfd = {self->fd, POLLOUT, 0};

    /* With a read timeout of 0, a write still waits up to one second for room. */
    return poll(&pfd, 1, self->timeout > 0 ? self->timeout : 1000) == 1;
}

int SerialPort_write(SerialPort self, const uint8_t *buffer, int startPos, int numberOfBytes)
{
    int written = 0;

    if (self->fd == -1 || startPos < 0 || numberOfBytes < 0)
        return -1;
    while (written < numberOfBytes) {
        ssize_t n = write(self->fd, buffer + startPos + written, (size_t)(numberOfBytes - written));

        if (n > 0) {
            written += (int)n;
        } else if (n == -1 && errno == EINTR) {
            continue;
        } else if (n == -1 && errno == EAGAIN && waitWritable(self)) {
            continue;
        } else {
            self->lastError = SERIAL_PORT_ERROR_UNKNOWN;
            /* A partial write returns the count that went out, and lastError records that it
               stopped short. */
            return written > 0 ? written : -1;
        }
    }
    return written;
}

SerialPortError SerialPort_getLastError(SerialPort self)
{
    return self->lastError;
}
