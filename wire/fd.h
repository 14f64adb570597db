// fd.h: an owned file descriptor.
#pragma once

#include <unistd.h>

#include <utility>

namespace wire {

// Owns at most one descriptor, with -1 for none, and closes it on destruction or replacement. A
// move empties the source, so two objects do not close the same number.
struct UniqueFd {
  int fd = -1;
  UniqueFd() = default;
  explicit UniqueFd(int f) : fd(f) {}
  UniqueFd(UniqueFd &&o) noexcept : fd(std::exchange(o.fd, -1)) {}
  UniqueFd &operator=(UniqueFd &&o) noexcept {
    if (this != &o) {
      reset(std::exchange(o.fd, -1));
    }
    return *this;
  }
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  ~UniqueFd() { reset(); }
  void reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
  // Closing the returned descriptor becomes the caller's job.
  int release() { return std::exchange(fd, -1); }
  int get() const { return fd; }
  explicit operator bool() const { return fd >= 0; }
};

}  // namespace wire
