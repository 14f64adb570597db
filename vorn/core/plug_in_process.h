// plug_in_process.h: a plug-in as a child process with one end of a socket pair.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "codec.h"
#include "fd.h"
#include "warden.h"
#include "watchdog.h"

namespace vorn {

// What the host tells every plug-in about its displays.
struct DisplayPrefs {
  std::optional<std::string> gtkrc;  // a GTK 3 CSS file
  double gamma = 1.0;
  int32_t install_cmap = 0;
  uint32_t color_cube[4] = {6, 6, 4, 24};
};

// What every plug-in the host starts is given: its display settings and its time limit.
struct PlugInSettings {
  DisplayPrefs display;
  double timeout_seconds = 0;  // --timeout; 0 lets it run as long as it likes
};

inline constexpr uint32_t kTileWidth = 64;

struct PlugInProcess {
  pid_t pid = 0;
  wire::UniqueFd sock;
  std::string path;
  Watchdog watchdog;       // --timeout, or the query's own limit
  Warden warden;           // its parent, which ends all it started (warden.h)
  bool timed_out = false;  // the watchdog ended it
  // It could not be started for want of the host's own resources (processes, memory,
  // descriptors): no fault of the plug-in's.
  bool host_short = false;
};

// Starts path as "PATH --vorn-connection FD MODE" with the host's environment (spawn.h),
// arms its time limit and sends HELLO (this host's protocol version) and CONFIG. The
// plug-in leads a process group of its own and is the child of a warden (warden.h), which
// ends every process the plug-in started, in whatever session or group, when the run is
// over or when the host dies, however it dies. False with the reason when
// it cannot be started (ErrorKind::PLUG_IN to the caller); process.host_short says when the
// host's own resources were short. The plug-in's HELLO is the first message of the conversation
// that follows.
bool start_plug_in(const std::string &path, const char *mode, const PlugInSettings &settings,
                   PlugInProcess &process, std::string &error);

// The first message of every conversation, the plug-in's HELLO, with this host's protocol
// version. False with the reason when it is not: a message of another type, or a plug-in
// of another version, named with both versions.
bool hello_from(const PlugInProcess &process, wire::Message &m, std::string &error);

// Closes the connection and reaps the process, killing it when kill_now is set or when it
// has not ended within a few seconds; then ends every process it left behind.
// Returns how it ended: "" for a clean exit 0, else a phrase such as "crashed (signal 11:
// Segmentation fault)", or the watchdog's phrase when
// --timeout ended it.
std::string finish_plug_in(PlugInProcess &process, bool kill_now);

}  // namespace vorn
