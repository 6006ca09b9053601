// ubusd: the ubus message broker.
#include "ubus_common.h"
#include "ubusd.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

// Prints the options to stderr; main calls it for any option getopt does not know and then exits
// with status 1.
void usage(const char *prog)
{
    fprintf(stderr,
            "Usage: %s [<options>]\n"
            "Options: \n"
            "  -A <path>:\t\tSet the path to ACL files (not supported, ignored)\n"
            "  -s <socket>:\t\tSet the unix domain socket to listen on\n"
            "\n",
            prog);
}

} // namespace

int main(int argc, char **argv)
{
    const char *path = UBUS_UNIX_SOCKET;
    int ch;
    while ((ch = getopt(argc, argv, "A:s:")) != -1) {
        switch (ch) {
        case 's':
            path = optarg;
            break;
        // The -A option and its argument are taken by getopt and then ignored.
        case 'A':
            break;
        default:
            usage(argv[0]);
            return 1;
        }
    }

    // Writes to clients that have gone, and a hangup on the terminal, must not end the broker, so
    // both signals are ignored.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    uloop_init();
    std::string err;
    int fd = ubusd::open_listen_socket(path, &err);
    if (fd < 0) {
        fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    {
        // The broker lives in its own scope so that its destructor takes its descriptors out of
        // uloop and closes the listening socket before the socket file is unlinked and uloop_done
        // runs.
        ubusd::Broker broker;
        broker.start(fd);
        uloop_run();
    }
    unlink(path);
    uloop_done();
    return 0;
}
