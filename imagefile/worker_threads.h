// Threads that may not be had. Under an address-space or process limit (a container, `ulimit
// -v`, `ulimit -u`) a thread's start fails: its stack cannot be mapped, or the system has no
// thread left (std::system_error, EAGAIN). The codecs and the host then go on with the threads
// they have, the caller's included: a shortage of threads makes the work slower, never fails it.
#pragma once

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace imagefile {

// FN started on a thread of its own, or an empty (not joinable) jthread when none can be
// started; the caller then does the work itself. FN is copied, so that it is still whole for
// the caller when the start fails. FN must not throw: an exception that leaves a thread's
// function ends the process.
template <class Fn>
std::jthread try_thread(const Fn &fn) noexcept {
  try {
    return std::jthread(fn);
  } catch (...) {  // std::system_error (no thread), std::bad_alloc (no memory for its state)
    return {};
  }
}

// Calls WORK() on up to THREADS threads, this one included, and returns once every call has
// returned; the first exception a call threw is rethrown then. WORK takes its pieces from a
// counter that the calls share, so that the calls that did start do all the work.
template <class Fn>
void run_on_threads(unsigned threads, const Fn &work) {
  std::mutex mutex;
  std::exception_ptr failure;
  const auto guarded = [&] {
    try {
      work();
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(std::max(threads, 1u) - 1);
    for (unsigned t = 1; t < threads; ++t) {
      std::jthread helper = try_thread(guarded);
      if (!helper.joinable()) break;
      helpers.push_back(std::move(helper));  // reserved: does not throw
    }
    guarded();
  }  // helpers joined
  if (failure) std::rethrow_exception(failure);
}

}  // namespace imagefile
