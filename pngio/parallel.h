// A fork-join loop over [0, count) on a few threads, for whole-image scans.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace pngio::detail {

// Calls fn(i) for every i in [0, count), spread over THREADS threads (the caller's included),
// and rethrows the first exception any call threw once all have stopped.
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
  {
    std::vector<std::jthread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace pngio::detail
