#include "address_limit.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

namespace imagefile {

void fit_address_space_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  mallopt(M_ARENA_MAX, 2);
  // The codecs' threads need little stack: their state is on the heap.
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) != 0) return;
  size_t size = 0;
  constexpr size_t kStack = 2 << 20;
  if (pthread_attr_getstacksize(&attr, &size) == 0 && size > kStack) {
    pthread_attr_setstacksize(&attr, kStack);
    pthread_setattr_default_np(&attr);
  }
  pthread_attr_destroy(&attr);
}

}  // namespace imagefile
