/* A plain C user of the installed library: every public header, and a walk
 * through each family. Exits 0 when every check holds. */
#include <stdio.h>
#include <string.h>

#include <telvane/buffer_frame.h>
#include <telvane/cpXXtime2a.h>
#include <telvane/cs101_asdu.h>
#include <telvane/cs101_bcr.h>
#include <telvane/cs101_master_connection.h>
#include <telvane/cs101_queue.h>
#include <telvane/cs104_apci.h>
#include <telvane/cs104_asdu_reader.h>
#include <telvane/cs104_frame.h>
#include <telvane/cs104_link.h>
#include <telvane/frame.h>
#include <telvane/lib_memory.h>
#include <telvane/serial_port.h>
#include <telvane/serial_transceiver_ft_1_2.h>
#include <telvane/telvane_common.h>
#include <telvane/thread_linux.h>

/* The number of failed checks; main's exit status depends only on it. */
static int failures;

/* Records a failure, prints the line and the expression, then carries on, so one run reports every
   failed check. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            printf("check failed at line %d: %s\n", __LINE__, #cond);                              \
            failures++;                                                                            \
        }                                                                                          \
    } while (0)

/* Runs on the started thread. Posting lets the main thread wait for it before joining. */
static void *worker(void *parameter)
{
    Semaphore done = (Semaphore)parameter;

    Semaphore_post(done);
    return NULL;
}

static bool alwaysReady(IMasterConnection self)
{
    (void)self;
    return true;
}

static void checkTimeAndCounter(void)
{
    struct sCP56Time2a tag;
    struct sBinaryCounterReading bcr;
    Telvane_VersionInfo version = Telvane_getLibraryVersionInfo();

    /* The three numbers must match the constant returned by Telvane_getLibraryVersionInfo. */
    CHECK(version.major == 2 && version.minor == 2 && version.patch == 1);
    CP56Time2a_createFromMsTimestamp(&tag, 4085210096123ull); /* 2099-06-15 12:34:56.123 */
    CHECK(CP56Time2a_getYear(&tag) == 99 && CP56Time2a_getMonth(&tag) == 6);
    CHECK(CP56Time2a_toMsTimestamp(&tag) == 4085210096123ull);
    BinaryCounterReading_create(&bcr, -1, 3, true, false, true);
    /* The fifth octet holds the sequence number in its low five bits and flags above them, so 0xA3
       is sequence 3 with flag bits 0x80 and 0x20. The encoded value must read back as -1. */
    CHECK(bcr.encodedValue[4] == 0xA3 && BinaryCounterReading_getValue(&bcr) == -1);
}

static void checkQueueAndFrames(void)
{
    static const uint8_t octets[] = {1, 2, 3, 4};
    struct sCS101_Queue queue;
    CS101_ASDU asdu = CS101_ASDU_create(octets, (int)sizeof(octets));
    T104Frame frame = T104Frame_create();

    CHECK(asdu != NULL && frame != NULL);
    CS101_Queue_initialize(&queue, 3);
    CS101_Queue_enqueue(&queue, asdu);
    /* Dequeuing writes the queued ASDU into the frame passed in, and that same frame is returned. */
    CHECK(CS101_Queue_dequeue(&queue, (Frame)frame) == (Frame)frame);
    /* N(S) 1 and N(R) 2 are each shifted left one bit, giving the control field 02 00 04 00. The
       length octet 08 counts those four octets plus the four ASDU octets, so the frame is 10
       octets. */
    T104Frame_prepareToSend(frame, 1, 2);
    CHECK(Frame_getMsgSize((Frame)frame) == 10);
    CHECK(memcmp(Frame_getBuffer((Frame)frame), "\x68\x08\x02\x00\x04\x00\x01\x02\x03\x04", 10) ==
          0);
    CS101_Queue_dispose(&queue);
    CS101_ASDU_destroy(asdu);
    T104Frame_destroy((Frame)frame);
}

/* What the queue refuses is counted; a queue that holds nothing is full and
 * empty at once. */
static void checkQueueRefusals(void)
{
    static uint8_t octets[300];
    struct sCS101_Queue queue;
    /* 300 octets is more than the 249 an APDU can carry. The queue must count it as refused and
       stay empty. */
    CS101_ASDU tooLong = CS101_ASDU_create(octets, (int)sizeof(octets));

    CHECK(tooLong != NULL);
    CS101_Queue_initialize(&queue, 2);
    CS101_Queue_enqueue(&queue, tooLong);
    CHECK(CS101_Queue_isEmpty(&queue) && CS101_Queue_getRefusedCount(&queue) == 1);
    CS101_Queue_dispose(&queue);
    CS101_Queue_initialize(&queue, 0);
    CHECK(CS101_Queue_isFull(&queue) && CS101_Queue_isEmpty(&queue));
    CS101_Queue_dispose(&queue);
    CS101_ASDU_destroy(tooLong);
}

static void checkThreadsAndConnection(void)
{
    Semaphore done = Semaphore_create(0);
    /* autodestroy is false, so Thread_destroy joins the thread before it frees the record. */
    Thread thread = Thread_create(worker, done, false);
    struct sIMasterConnection connection;
    struct sLinkLayerParameters link = {1, 200, 1000, false};
    SerialPort port = SerialPort_create("/dev/null", 9600, 8, 'E', 1);
    SerialTransceiverFT12 transceiver = SerialTransceiverFT12_create(port, &link);

    Thread_start(thread);
    /* Waiting first means the worker has posted before the semaphore is destroyed. */
    Semaphore_wait(done);
    Thread_destroy(thread);
    Semaphore_destroy(done);

    /* Zeroing leaves every other entry null. The checks expect getPeerAddress to give 0, and close
       to return, with those entries unset. */
    memset(&connection, 0, sizeof(connection));
    connection.isReady = alwaysReady;
    CHECK(IMasterConnection_isReady(&connection));
    CHECK(IMasterConnection_getPeerAddress(&connection, NULL, 0) == 0);
    IMasterConnection_close(&connection);

    /* The baud rate is read through to the port created at 9600. The port is destroyed after the
       transceiver that refers to it. */
    CHECK(transceiver != NULL && SerialTransceiverFT12_getBaudRate(transceiver) == 9600);
    SerialTransceiverFT12_destroy(transceiver);
    SerialPort_destroy(port);
}

static int linkAsdus;
static int linkOctetsSent;

/* Adds up the octets the link sends. The test expects one six-octet APDU in all. */
static void linkSend(void *context, const uint8_t *apdu, int size)
{
    (void)context;
    (void)apdu;
    linkOctetsSent += size;
}

/* Counts ASDUs that parse and whose first object is address 100 with value 1. */
static bool linkAsdu(void *context, const uint8_t *asdu, int size)
{
    CS104_ASDUView view;
    CS104_InformationObject object;

    (void)context;
    if (CS104_ASDUView_parse(&view, asdu, size) == CS104_ASDU_OK &&
        CS104_ASDUView_getObject(&view, 0, &object) && object.address == 100 && object.value == 1)
        linkAsdus++;
    return true;
}

/* A station's byte stream through the reader into a link: STARTDT con and
 * one spontaneous single point. */
static void checkIec104Link(void)
{
    /* Six octets of STARTDT con come first. Then comes an I-frame of 16 octets: the APCI 68 0e
       with both sequence numbers 0, and an ASDU of type 1, count 1, cause 3 and common address 1,
       with object 64 00 00 (100) holding value 01. */
    static const uint8_t stream[] = {0x68, 0x04, 0x0b, 0x00, 0x00, 0x00, 0x68, 0x0e,
                                     0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x03, 0x00,
                                     0x01, 0x00, 0x64, 0x00, 0x00, 0x01};
    CS104_LinkParameters parameters;
    CS104_LinkHandlers handlers = {linkSend, linkAsdu, NULL};
    CS104_APCIReader reader;
    CS104_Link link;
    int at = 0, consumed;

    CS104_LinkParameters_setDefaults(&parameters);
    link = CS104_Link_create(&parameters, &handlers, NULL);
    CHECK(link != NULL);
    if (link == NULL)
        return;
    CS104_APCIReader_initialize(&reader);
    CS104_Link_connected(link, 1);
    /* A feed may consume fewer octets than it is offered. at advances by consumed, and only a
       completed APDU is handed to the link. */
    while (at < (int)sizeof(stream)) {
        if (CS104_APCIReader_feed(&reader, stream + at, (int)sizeof(stream) - at, &consumed) ==
            CS104_READ_APDU)
            CHECK(CS104_Link_receive(link, CS104_APCIReader_getAPDU(&reader),
                                     CS104_APCIReader_getAPDUSize(&reader), 2) == CS104_CLOSE_NONE);
        at += consumed;
    }
    /* After the stream, the link must be active, the single point must have been delivered once,
       and six octets must have been sent. */
    CHECK(CS104_Link_getState(link) == CS104_LINK_ACTIVE);
    CHECK(linkAsdus == 1);
    CHECK(linkOctetsSent == 6);
    CS104_Link_destroy(link);
}

int main(void)
{
    checkIec104Link();
    checkTimeAndCounter();
    checkQueueAndFrames();
    checkQueueRefusals();
    checkThreadsAndConnection();
    if (failures == 0)
        puts("telvane C program: all checks passed");
    /* The exit status is 1 when any check failed. */
    return failures == 0 ? 0 : 1;
}
