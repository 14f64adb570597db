/*
 * Passes a nonzero thread count through uncapped; zero defers to cpus_allowed().
 */
#include "threads.h"

#include "cpus.h"

namespace jpegio::detail {

unsigned thread_count(unsigned requested) {
  return requested != 0 ? requested : imagefile::cpus_allowed();
}

}  // namespace jpegio::detail
