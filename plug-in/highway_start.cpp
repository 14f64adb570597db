// Debian's Highway library (shared only; no static archive is packaged) measures its timer's
// resolution when it is loaded, for its micro-benchmark functions: about 3 ms at every start
// of the plug-in, more than a small image's whole pass. The plug-in never uses those
// functions, so its executable gives the library's start-up a constant instead: a definition
// in the executable comes first in the symbol search, and the library's start-up calls the
// function through its symbol table. The engine's vector paths do not read the value.
#include <cstdint>

namespace hwy::platform {

uint64_t TimerResolution() {
  return 1;
}

}  // namespace hwy::platform
