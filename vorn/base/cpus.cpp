/*
 * Counts the CPUs in the scheduler's affinity mask, or gives 1 when that fails.
 */
#include "cpus.h"

#include <sched.h>

namespace vorn {

unsigned allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return 1;
}

}  // namespace vorn
