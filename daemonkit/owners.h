// Owners of C handles: one move-only owner per kind, each a unique_ptr with
// a deleter (or, for a descriptor, a small value type), so that every handle
// is released exactly once on every path.
#pragma once

#include <unistd.h>

#include <utility>

namespace daemonkit
{

// Owns a file descriptor; -1 when empty.
class UniqueFd
{
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        const int old = std::exchange(fd_, fd);
        if (old >= 0)
            close(old);
    }

  private:
    int fd_ = -1;
};

} // namespace daemonkit
