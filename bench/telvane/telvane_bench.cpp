// Run by hand: build/.../bench/telvane/telvane_bench
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include <telvane/buffer_frame.h>
#include <telvane/cpXXtime2a.h>
#include <telvane/cs101_asdu.h>
#include <telvane/cs101_queue.h>
#include <telvane/serial_port.h>
#include <telvane/serial_transceiver_ft_1_2.h>

namespace
{

// A Unix-epoch millisecond timestamp used as the starting point for the timestamps fed to
// CP56Time2a.
constexpr uint64_t kYear2000 = 946684800000ull;

void BM_CP56Time2a_setFromMsTimestamp(benchmark::State &state)
{
    sCP56Time2a tag;
    uint64_t ts = kYear2000;
    for (auto _ : state) {
        CP56Time2a_setFromMsTimestamp(&tag, ts);
        benchmark::DoNotOptimize(tag);
        ts += 86400123ull; // a new day and millisecond each time
    }
}
BENCHMARK(BM_CP56Time2a_setFromMsTimestamp);

void BM_CP56Time2a_toMsTimestamp(benchmark::State &state)
{
    std::vector<sCP56Time2a> tags(1024);
    for (size_t i = 0; i < tags.size(); i++)
        CP56Time2a_setFromMsTimestamp(&tags[i], kYear2000 + i * 3000000123ull);
    size_t i = 0;
    for (auto _ : state) {
        // Masking with 1023 cycles through the 1024 tags in order, because the vector's size is a
        // power of two.
        benchmark::DoNotOptimize(CP56Time2a_toMsTimestamp(&tags[i++ & 1023]));
    }
}
BENCHMARK(BM_CP56Time2a_toMsTimestamp);

void BM_Queue_EnqueueDequeue200(benchmark::State &state)
{
    uint8_t octets[200];
    for (int i = 0; i < 200; i++)
        octets[i] = static_cast<uint8_t>(i);
    CS101_ASDU asdu = CS101_ASDU_create(octets, 200);
    sCS101_Queue queue;
    CS101_Queue_initialize(&queue, 100);
    uint8_t out[300];
    sBufferFrame bf;
    Frame frame = BufferFrame_initialize(&bf, out, 0);
    // Each pass enqueues one 200-octet ASDU and dequeues it again, so the queue of capacity 100
    // never holds more than one entry.
    for (auto _ : state) {
        CS101_Queue_enqueue(&queue, asdu);
        Frame_resetFrame(frame);
        CS101_Queue_dequeue(&queue, frame);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    CS101_Queue_dispose(&queue);
    CS101_ASDU_destroy(asdu);
}
BENCHMARK(BM_Queue_EnqueueDequeue200);

void BM_Memcpy257(benchmark::State &state)
{
    uint8_t in[257], out[257];
    for (int i = 0; i < 257; i++)
        in[i] = static_cast<uint8_t>(i);
    for (auto _ : state) {
        // Marking the input as used stops the compiler from folding the copy into constants; the
        // clobber forces the copy to actually reach memory each pass.
        benchmark::DoNotOptimize(in);
        std::memcpy(out, in, sizeof out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memcpy257);

// A pseudo-terminal pair; the benchmark writes frames into the master side.
struct Pty {
    int master = -1;
    char name[128] = {};
    Pty()
    {
        // The master is opened, granted and unlocked, and the slave's path is stored in name for
        // SerialPort to open; any failure aborts, because no benchmark can run without the pair.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
            ptsname_r(master, name, sizeof name) != 0)
            std::abort();
    }
    ~Pty() { close(master); }
};

// 100 frames of 18 bytes each give 1800 bytes per batch.
constexpr int kFramesPerBatch = 100;

std::vector<uint8_t> frameBatch()
{
    std::vector<uint8_t> bytes;
    for (int f = 0; f < kFramesPerBatch; f++) {
        const uint8_t frame[18] = {0x68, 12, 12,   0x68, 0x53, 1, 0x2D, 1,    6,
                                   1,    0,  0x0A, 0,    0,    0, 1,    0x9C, 0x16};
        bytes.insert(bytes.end(), frame, frame + sizeof frame);
    }
    return bytes;
}

// Loops over partial writes until every byte is written; an error or a zero-byte write aborts.
void writeAll(int fd, const std::vector<uint8_t> &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            std::abort();
        done += static_cast<size_t>(n);
    }
}

// Callback for the transceiver: p is the int counter passed as its context, and it is incremented
// once per delivered message.
void countFrame(void *p, uint8_t *, int)
{
    ++*static_cast<int *>(p);
}

// Times how long 100 FT1.2 frames take from the master side of the pseudo-terminal, through the
// serial port, to the transceiver's message callback.
void BM_FT12_FramesThroughTransceiver(benchmark::State &state)
{
    Pty pty;
    SerialPort port = SerialPort_create(pty.name, 115200, 8, 'E', 1);
    if (port == nullptr || !SerialPort_open(port))
        std::abort();
    sLinkLayerParameters link{1, 200, 1000, false};
    SerialTransceiverFT12 tr = SerialTransceiverFT12_create(port, &link);
    const std::vector<uint8_t> batch = frameBatch();
    uint8_t buffer[261];
    for (auto _ : state) {
        writeAll(pty.master, batch);
        int frames = 0;
        // readNextMessage is called repeatedly until the callback has counted all 100 frames of
        // the batch.
        while (frames < kFramesPerBatch)
            SerialTransceiverFT12_readNextMessage(tr, buffer, countFrame, &frames);
    }
    // Items are frames and bytes are batch bytes, both per iteration, so the report can be
    // compared with the raw-read benchmark.
    state.SetItemsProcessed(state.iterations() * kFramesPerBatch);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(batch.size()));
    SerialTransceiverFT12_destroy(tr);
    SerialPort_destroy(port);
}
// Wall time is used because most of the cost is waiting on the pseudo-terminal, which CPU time
// would not show.
BENCHMARK(BM_FT12_FramesThroughTransceiver)->UseRealTime();

// Baseline for the transceiver figure: the same bytes are read through a second descriptor on the
// slave, with no frame parsing.
void BM_FT12_RawReadsOfTheSameBytes(benchmark::State &state)
{
    Pty pty;
    SerialPort port = SerialPort_create(pty.name, 115200, 8, 'E', 1); // same raw line set-up
    if (port == nullptr || !SerialPort_open(port))
        std::abort();
    int fd = open(pty.name, O_RDONLY | O_NOCTTY);
    const std::vector<uint8_t> batch = frameBatch();
    std::vector<uint8_t> in(batch.size());
    for (auto _ : state) {
        writeAll(pty.master, batch);
        size_t got = 0;
        while (got < batch.size()) {
            pollfd pfd{fd, POLLIN, 0};
            // poll waits up to 1 s for data; each read fills only what is still missing, until all
            // 1800 bytes have come in.
            poll(&pfd, 1, 1000);
            ssize_t n = read(fd, in.data() + got, in.size() - got);
            if (n > 0)
                got += static_cast<size_t>(n);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerBatch);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(batch.size()));
    close(fd);
    SerialPort_destroy(port);
}
BENCHMARK(BM_FT12_RawReadsOfTheSameBytes)->UseRealTime();

} // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
