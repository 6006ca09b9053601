// The floor of the IEC latency figure: receives the same two-frame ZeroMQ
// message as alarmcast and writes one file per message, first under a hidden
// name and then renamed, and nothing else.
//
//   spool_floor ENDPOINT PREFIX
#include <zmq.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: spool_floor ENDPOINT PREFIX\n");
        return 1;
    }
    void *ctx = zmq_ctx_new();
    void *sub = zmq_socket(ctx, ZMQ_SUB);
    zmq_connect(sub, argv[1]);
    zmq_setsockopt(sub, ZMQ_SUBSCRIBE, "iec/data", 8);
    const std::string prefix = argv[2];
    const std::string dir = prefix.substr(0, prefix.rfind('/') + 1);
    static char buf[102400];
    for (unsigned long n = 0;; ++n) {
        if (zmq_recv(sub, buf, sizeof buf, 0) < 0)
            continue;
        const int len = zmq_recv(sub, buf, sizeof buf, 0);
        if (len < 0)
            continue;
        const std::string tmp = dir + ".floor";
        const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0 || write(fd, buf, std::min<size_t>(len, sizeof buf)) < 0 || close(fd) != 0)
            return 1;
        rename(tmp.c_str(), (prefix + std::to_string(n)).c_str());
    }
}
