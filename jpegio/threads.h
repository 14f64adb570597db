// How many threads the codec uses when the caller leaves it to the codec.
#pragma once

namespace jpegio::detail {

// REQUESTED when not 0, else the CPUs this process may run on (its affinity mask, which
// `taskset` and containers narrow; hardware_concurrency counts the whole machine).
unsigned thread_count(unsigned requested);

}  // namespace jpegio::detail
