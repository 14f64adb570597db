// plug_in_process.h: a plug-in as a child process with one end of a socket pair.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "fd.h"
#include "watchdog.h"

namespace vorn {

// What the host tells every plug-in about its displays.
struct DisplayPrefs {
  std::optional<std::string> gtkrc;  // a GTK 3 CSS file
  double gamma = 1.0;
  int32_t install_cmap = 0;
  uint32_t color_cube[4] = {6, 6, 4, 24};
};

inline constexpr uint32_t kTileWidth = 64;

struct PlugInProcess {
  pid_t pid = 0;
  wire::UniqueFd sock;
  std::string path;
  Watchdog watchdog;       // --timeout
  bool timed_out = false;  // the watchdog ended it
};

// Starts path as "PATH --vorn-connection FD MODE" with the host's environment and sends
// CONFIG. False with the reason when it cannot be started.
bool start_plug_in(const std::string &path, const char *mode, const DisplayPrefs &prefs,
                   PlugInProcess &process, std::string &error);

// Closes the connection and reaps the process, killing it when kill_now is set or when it
// has not ended within a few seconds. Returns how it ended: "" for a clean exit 0, else a
// phrase such as "crashed (signal 11: Segmentation fault)", or the watchdog's phrase when
// --timeout ended it.
std::string finish_plug_in(PlugInProcess &process, bool kill_now);

}  // namespace vorn
