// A fork-join loop over [0, count) on a few threads, for whole-image scans.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>

#include "worker_threads.h"

namespace pngio::detail {

// Calls fn(i) for every i in [0, count), spread over up to THREADS threads (the caller's
// included; fewer when no more can be started), and rethrows the first exception any call
// threw once all have stopped.
template <typename Fn>
void parallel_for(uint32_t count, unsigned threads, Fn fn) {
  threads = std::max(1u, std::min<unsigned>(threads, count));
  std::atomic<uint32_t> next{0};
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (uint32_t i; !failed.load(std::memory_order_relaxed) && (i = next++) < count;) {
      try {
        fn(i);
      } catch (...) {
        if (!failed.exchange(true)) failure = std::current_exception();
      }
    }
  };
  imagefile::run_on_threads(threads, work);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace pngio::detail
