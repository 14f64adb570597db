// A process under an address-space limit (RLIMIT_AS: a container's, `ulimit -v`) keeps what it
// reserves beside its pixels small.
#pragma once

namespace imagefile {

// When the soft RLIMIT_AS is finite: malloc keeps at most two arenas (each thread's arena of
// its own reserves 64 MiB of address space, a gigabyte over all the threads of a large
// machine) and a new thread gets a stack of 2 MiB (8 MiB otherwise). Without a limit, nothing
// changes. Called at a process's start, before any thread.
void fit_address_space_limit();

}  // namespace imagefile
