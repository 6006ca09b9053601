// Helpers for the ubus tests: private temp dirs, a ubusd child process,
// raw socket clients and running the ubus tool.
#pragma once

// Standard and gtest headers first: libubox's utils.h defines __constructor
// and __destructor as macros, which libstdc++ uses as names.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libubus.h"

namespace ubus_test
{

// mkdtemp directory, removed with its contents on destruction.
class TempDir
{
  public:
    TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir();
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// Starts words[0] with the other words as its arguments, in a cross build
// through the emulator; returns its pid, or -1.
pid_t spawn(const std::vector<std::string> &words);

// The built ubusd, running as a child on a private socket.
class Broker
{
  public:
    explicit Broker(const std::string &socket);
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;
    ~Broker();
    void start();
    // SIGTERM and wait; returns the exit status (or -1).
    int stop();
    bool running() const;
    const std::string &socket() const { return socket_; }
    // The broker's process (in a cross build: the emulator running it).
    pid_t pid() const { return pid_; }

  private:
    std::string socket_;
    pid_t pid_ = -1;
};

// Owning wrapper for a connected context.
struct CtxDeleter {
    void operator()(struct ubus_context *ctx) const { ubus_free(ctx); }
};
using Ctx = std::unique_ptr<struct ubus_context, CtxDeleter>;

Ctx connect(const std::string &socket);

// A raw connection to the broker's socket, its HELLO not read; -1 on failure.
int connect_unix(const std::string &path);

// Waits up to timeout_ms for data on ctx and handles it. Returns true if
// something was handled.
bool pump(struct ubus_context *ctx, int timeout_ms);

// Raw frames.
std::vector<uint8_t> frame(uint8_t type, uint16_t seq, uint32_t peer,
                           const std::vector<uint8_t> &root);
std::vector<uint8_t> hex(const char *text); // "00 01 ab" -> bytes; spaces and '|' ignored
std::string to_hex(const std::vector<uint8_t> &bytes);

// A plain socket connected to ubusd (HELLO already read).
class RawClient
{
  public:
    explicit RawClient(const std::string &socket);
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;
    ~RawClient();
    int fd() const { return fd_; }
    uint32_t id() const { return id_; }
    const std::vector<uint8_t> &hello() const { return hello_; }
    bool send(const std::vector<uint8_t> &bytes);
    // Reads one frame; empty on EOF or timeout.
    std::vector<uint8_t> read_frame(int timeout_ms = 2000);
    // True once the broker has closed the connection.
    bool closed_by_peer(int timeout_ms = 2000);

  private:
    int fd_ = -1;
    uint32_t id_ = 0;
    std::vector<uint8_t> hello_;
};

struct RunResult {
    int status = -1; // exit status
    std::string out;
    std::string err;
};

// Runs a program with args, serving owner (if set) while it runs. With
// tty_stderr its standard error is a terminal (raw mode), else a pipe.
RunResult run(const std::string &prog, const std::vector<std::string> &args,
              struct ubus_context *owner = nullptr, int timeout_ms = 10000,
              bool tty_stderr = false);

} // namespace ubus_test
