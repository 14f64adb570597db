// signals.h: Ctrl-C and termination. The handler ends the plug-in, removes a temporary
// output being written, and wakes the conversation through a pipe.
#pragma once

#include <sys/types.h>

namespace vorn {

void install_signal_handlers();
// Readable once a signal arrived.
int interrupt_fd();
bool interrupted();
// The plug-in the handler ends (0: none).
void set_running_child(pid_t pid);
// The temporary output file the handler removes (null: none).
void set_temporary_output(const char *path);

}  // namespace vorn
