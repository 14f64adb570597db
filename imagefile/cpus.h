// How many CPUs the codecs and the host spread their work over by default.
#pragma once

namespace imagefile {

// The CPUs this process may run on: its affinity mask, which `taskset` and containers narrow
// (std::thread::hardware_concurrency counts the whole machine). At least one.
unsigned cpus_allowed();

}  // namespace imagefile
