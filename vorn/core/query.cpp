#include "query.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/signals.h"
#include "framing.h"
#include "records.h"
#include "watchdog.h"

namespace vorn {

namespace {

// Every executable in a plug-in directory is queried, by every command until it answers:
// the whole query (start, registrations, end) has this long, or --timeout when shorter.
constexpr double kQuerySeconds = 2;
// What one plug-in may register: more is a plug-in that would fill the host's memory.
constexpr size_t kMaxProcedures = 1024;
constexpr uint64_t kMaxRegistrationBytes = 16u << 20;

double query_limit(const PlugInSettings &settings) {
  return settings.timeout_seconds > 0 ? std::min(settings.timeout_seconds, kQuerySeconds)
                                      : kQuerySeconds;
}

uint64_t registration_bytes(const wire::Message &m) {
  uint64_t n = 0;
  for (const wire::Value &v : m.values) n += 8 + v.s.size();
  return n;
}

bool query_with(PlugInProcess &process, const std::string &path, const PlugInSettings &settings,
                std::vector<Procedure> &out, std::string &error) {
  // The whole query has one deadline, kept by the watchdog.
  PlugInSettings limited = settings;
  limited.timeout_seconds = query_limit(settings);
  if (!start_plug_in(path, "query", limited, process, error)) return false;
  if (!wire::send_message(process.sock.get(), wire::to_message(wire::Query{}), error)) {
    std::string how = finish_plug_in(process, false);
    error = how.empty() ? "hung up" : how;
    return false;
  }
  // The next message; false with the reason, the process finished, when there is none.
  auto next = [&](wire::Message &m) {
    // The watchdog ends the plug-in at the deadline, however it trickles its bytes.
    wire::Recv r = wire::recv_message(process.sock.get(), wire::TO_HOST, m, error, interrupt_fd());
    if (r == wire::Recv::INTERRUPTED) {
      finish_plug_in(process, true);
      error = "interrupted";
      return false;
    }
    if (r != wire::Recv::OK) {
      bool protocol = r == wire::Recv::ERROR;
      std::string how = finish_plug_in(process, protocol);
      error = protocol ? "broke the protocol: " + error
                       : (how.empty() ? "hung up during the query" : how + " during the query");
      return false;
    }
    return true;
  };
  wire::Message hello;
  if (!next(hello)) return false;
  if (!hello_from(process, hello, error)) {
    finish_plug_in(process, true);
    return false;
  }
  std::vector<Procedure> found;
  uint64_t registered_bytes = 0;
  for (;;) {
    wire::Message m;
    if (!next(m)) return false;
    if (m.type == wire::MSG_QUERY_DONE) break;
    Procedure p;
    const uint64_t bytes = registration_bytes(m);  // counted before the record takes them
    if (m.type != wire::MSG_INSTALL) {
      error = "broke the protocol: " + wire::type_name(m.type) + " during the query";
    } else if (!procedure_from_message(m, p, error)) {
      error = "broke the protocol: " + error;
    } else if (found.size() == kMaxProcedures ||
               (registered_bytes += bytes) > kMaxRegistrationBytes) {
      error = "broke the protocol: more than " + std::to_string(kMaxProcedures) +
              " procedures or " + std::to_string(kMaxRegistrationBytes >> 20) +
              " MiB of registrations";
    } else {
      p.plug_in = path;
      found.push_back(std::move(p));
      continue;
    }
    finish_plug_in(process, true);
    return false;
  }
  finish_plug_in(process, false);
  out = std::move(found);
  return true;
}

}  // namespace

bool query_plug_in(const std::string &path, const PlugInSettings &settings,
                   std::vector<Procedure> &out, std::string &error, bool &host_short) {
  PlugInProcess process;
  const bool ok = query_with(process, path, settings, out, error);
  host_short = process.host_short;
  if (ok) return true;
  // Killed by the watchdog, it may look like a hang-up or a cut message: say what it was.
  if (process.timed_out) {
    if (settings.timeout_seconds > 0 && settings.timeout_seconds <= kQuerySeconds) {
      error = timeout_phrase(process.watchdog);
    } else {
      char text[128];
      std::snprintf(text, sizeof text,
                    "did not finish its query within %g s (a plug-in has that long to register "
                    "its procedures) and was ended",
                    kQuerySeconds);
      error = text;
    }
  }
  return false;
}

}  // namespace vorn
