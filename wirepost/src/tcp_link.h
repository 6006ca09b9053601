// TCP link of wirepost: the thread that keeps the connection to the configured server,
// reconnects once a second while it is down and prints what the server sends.
#pragma once

#include <atomic>

// Server address (dotted IPv4) and port. Set by print_forward_config before the link thread
// starts and only read afterwards. link_server stays null when no server is configured.
extern const char *link_server;
extern int link_port;

// Written by the link thread, read by the ubus method handler on the main thread.
extern std::atomic<int> link_socket;    // current TCP socket
extern std::atomic<int> link_connected; // 1 after the last connect attempt succeeded, else 0

// Start function of the link thread (the argument is not used). Creates the first socket and
// runs tcp_link_loop; ends the whole process with status 0 when that socket cannot be created.
void *tcp_link_run(void *arg);

// The link's endless loop: read and print, or (re)connect, then sleep one second.
[[noreturn]] void tcp_link_loop();
