// cpus.h: how many CPUs this process may run on, for work split over threads.
#pragma once

namespace vorn {

// The CPUs of this process's affinity mask (taskset), at least one.
unsigned allowed_cpus();

}  // namespace vorn
