// descendants.h: the processes below this one. A process that a plug-in starts and leaves
// behind, in whatever session or process group, goes to its nearest living ancestor that is
// a child subreaper when its parent ends; the host is one (adopt_orphans), and so is each
// plug-in's warden (core/warden.h), so such a process ends up a child of the one or the
// other instead of init's. The children a process starts itself and waits for by pid
// (the host's guards, wardens and a batch's image processes; a warden's plug-in) are its
// own; any other child is a stray.
#pragma once

#include <sys/types.h>

#include <vector>

namespace vorn {

// Makes this process a child subreaper (not inherited by a fork: each process calls it).
void adopt_orphans();

// The host's own children, which end_strays leaves alone.
void own_child(pid_t pid);
void disown_child(pid_t pid);
// In a forked child: the children of its parent are not its own.
void disown_all_children();

// The children of this process, from /proc (zombies included), in no particular order.
std::vector<pid_t> children_of_this_process();

// Kills (SIGKILL) every child of this process that is not its own and reaps it, again and
// again until none is left: what was below a stray becomes a child when the stray ends.
// Only children are signalled: a child's pid cannot be taken by a stranger before it is
// reaped here.
void end_strays();

}  // namespace vorn
