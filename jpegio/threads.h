// How many threads the codec uses when the caller leaves it to the codec.
#pragma once

namespace jpegio::detail {

// REQUESTED when not 0, else imagefile::cpus_allowed().
unsigned thread_count(unsigned requested);

}  // namespace jpegio::detail
