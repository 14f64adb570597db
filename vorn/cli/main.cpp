// vorn: the host program. `vorn query` lists plug-ins' procedures; `vorn run` runs one on
// an image and writes the result.
//
// Exit status: 0 success, 1 the procedure returned an error status, 2 bad usage or an
// unreadable or unwritable file, 3 the plug-in failed (crash, protocol error, hang-up),
// 130 interrupted.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/signals.h"
#include "batch.h"
#include "cli.h"
#include "core/conversation.h"
#include "core/data_store.h"
#include "core/registry.h"
#include "help.h"
#include "imageio/image.h"
#include "pipes.h"
#include "progress.h"
#include "suggest.h"

using namespace vorn;

namespace {

constexpr int kExitOk = 0, kExitProcedure = 1, kExitUsage = 2, kExitPlugIn = 3,
              kExitInterrupted = 130;

int usage_error(const std::string &message) {
  std::fprintf(stderr, "vorn: %s\n", message.c_str());
  return kExitUsage;
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

const char *status_text(int32_t status) {
  switch (status) {
    case RESULT_EXEC_ERROR:
      return "RESULT_EXEC_ERROR (the procedure failed or was cancelled)";
    case RESULT_CALL_ERROR:
      return "RESULT_CALL_ERROR (the call's arguments or drawable were refused)";
    default:
      return "an unknown status";
  }
}

void print_procedure(const Procedure &p) {
  std::printf("%s  (%s)\n", p.name.c_str(), p.plug_in.c_str());
  if (!p.blurb.empty()) std::printf("  %s\n", p.blurb.c_str());
  std::printf("  menu: %s   image types: %s\n", p.menu_path.c_str(), p.image_types.c_str());
  std::printf("  arguments:\n");
  for (size_t k = 0; k < p.args.size(); ++k) {
    const ParamDef &d = p.args[k];
    std::string option = host_supplied(p, k) ? d.name + " (from vorn)" : "--" + d.name;
    std::printf("    %-22s %-9s %s\n", option.c_str(), type_name(d.type), d.description.c_str());
  }
  if (!p.returns.empty()) {
    std::printf("  returns:\n");
    for (const ParamDef &d : p.returns) {
      std::printf("    %-22s %-9s %s\n", d.name.c_str(), type_name(d.type), d.description.c_str());
    }
  }
}

int cmd_query(int argc, char **argv) {
  RunOptions o;
  std::string error;
  if (!parse_options(argc, argv, false, o, error)) return usage_error(error);
  if (o.help) {
    print_usage(stdout);
    return kExitOk;
  }
  if (!o.plug_in.empty()) o.positional.push_back(o.plug_in);
  std::vector<Procedure> procs;
  if (o.positional.empty()) {
    procs = all_procedures(o.prefs);
    if (interrupted()) return kExitInterrupted;
  } else {
    for (const std::string &path : o.positional) {
      std::vector<Procedure> found;
      if (!registrations(path, o.prefs, found, error)) {
        std::fprintf(stderr, "vorn: the plug-in %s could not be queried: %s\n", path.c_str(),
                     error.c_str());
        if (interrupted()) return kExitInterrupted;
        return error == "no such file" ? kExitUsage : kExitPlugIn;
      }
      procs.insert(procs.end(), found.begin(), found.end());
    }
  }
  if (procs.empty()) std::printf("no procedures found\n");
  for (const Procedure &p : procs) print_procedure(p);
  return kExitOk;
}

bool find_procedure(const RunOptions &o, Procedure &out, int &exit_code, std::string &error) {
  std::vector<Procedure> procs;
  if (!o.plug_in.empty()) {
    if (!registrations(o.plug_in, o.prefs, procs, error)) {
      exit_code = interrupted()             ? kExitInterrupted
                  : error == "no such file" ? kExitUsage
                                            : kExitPlugIn;
      error = "the plug-in " + o.plug_in + " could not be queried: " + error;
      return false;
    }
  } else {
    procs = all_procedures(o.prefs);
    if (interrupted()) {
      exit_code = kExitInterrupted;
      error = "interrupted while looking for plug-ins";
      return false;
    }
  }
  for (Procedure &p : procs) {
    if (p.name == o.procedure) {
      out = std::move(p);
      return true;
    }
  }
  std::string names;
  std::vector<std::string> all;
  for (const Procedure &p : procs) {
    names += (names.empty() ? "" : ", ") + p.name;
    all.push_back(p.name);
  }
  std::string suggestion = did_you_mean(o.procedure, all);
  exit_code = kExitUsage;
  error = "no procedure '" + o.procedure + "'" +
          (!suggestion.empty() ? suggestion
           : names.empty()     ? "; no plug-ins were found"
                               : " (there are: " + names + ")");
  return false;
}

// vorn help [PROCEDURE ...] [--plug-in PATH]
int cmd_help(int argc, char **argv) {
  RunOptions o;
  std::string error;
  if (!parse_options(argc, argv, false, o, error)) return usage_error(error);
  if (o.positional.empty()) {
    std::vector<Procedure> procs;
    if (o.plug_in.empty() || registrations(o.plug_in, o.prefs, procs, error)) {
      if (o.plug_in.empty()) procs = all_procedures(o.prefs);
      if (interrupted()) return kExitInterrupted;
      print_overview(procs);
      return kExitOk;
    }
    std::fprintf(stderr, "vorn: the plug-in %s could not be queried: %s\n", o.plug_in.c_str(),
                 error.c_str());
    return error == "no such file" ? kExitUsage : kExitPlugIn;
  }
  for (size_t k = 0; k < o.positional.size(); ++k) {
    const std::string &name = o.positional[k];
    if (name == "run" || name == "query" || name == "help") {
      print_usage(stdout);
      continue;
    }
    o.procedure = name;
    Procedure proc;
    int code = kExitUsage;
    if (!find_procedure(o, proc, code, error)) {
      std::fprintf(stderr, "vorn: %s\n", error.c_str());
      return code;
    }
    if (k > 0) std::printf("\n");
    print_procedure_help(proc);
  }
  return kExitOk;
}

int cmd_run(int argc, char **argv) {
  auto start = std::chrono::steady_clock::now();
  RunOptions o;
  std::string error;
  if (!parse_options(argc, argv, true, o, error)) return usage_error(error);
  if (o.help) {
    if (o.positional.empty()) {
      print_usage(stdout);
      return kExitOk;
    }
    std::vector<char *> name = {o.positional[0].data()};
    if (!o.plug_in.empty()) {
      static char plug_in_option[] = "--plug-in";
      name.push_back(plug_in_option);
      name.push_back(o.plug_in.data());
    }
    return cmd_help(static_cast<int>(name.size()), name.data());
  }
  std::vector<BatchItem> batch;  // stays empty for one image, and inside a batch
  if (!o.out_dir.empty()) {
    if (!plan_batch(o, batch, error)) return usage_error(error);
    if (o.batch_item >= 0) {
      if (static_cast<size_t>(o.batch_item) >= batch.size()) {
        return usage_error("--batch-item: no such image in the batch");
      }
      o.image = batch[static_cast<size_t>(o.batch_item)].input;
      o.output = batch[static_cast<size_t>(o.batch_item)].output;
      batch.clear();
    }
  }
  if (o.mode == MODE_INTERACTIVE) {
    const char *x = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    if ((!x || !*x) && (!w || !*w)) {
      return usage_error(
          "--interactive needs a display, and neither DISPLAY nor "
          "WAYLAND_DISPLAY is set");
    }
  }
  std::string format;
  if (batch.empty() && !check_output(o, format, error)) return usage_error(error);
  if (o.output == "-" && !take_standard_output(error)) return usage_error(error);

  Procedure proc;
  int code = kExitUsage;
  if (!find_procedure(o, proc, code, error)) {
    std::fprintf(stderr, "vorn: %s\n", error.c_str());
    return code;
  }
  std::vector<ProcParam> args;
  if (!procedure_args(proc, o, args, error)) return usage_error(error);
  if (!batch.empty()) return run_batch(o, proc, batch, argc, argv);

  auto t_load = std::chrono::steady_clock::now();
  Image image;
  double decode_ms = 0;
  if (!load_input(o.image, image, error, &decode_ms)) {
    int code = usage_error(input_name(o.image) + ": " + error);
    return interrupted() ? kExitInterrupted : code;
  }
  double copy_ms = ms_since(t_load) - decode_ms;
  if (o.select) {
    const Rect &s = *o.select;
    if (int64_t{s.x} + s.width > image.width || int64_t{s.y} + s.height > image.height) {
      return usage_error("--select " + std::to_string(s.x) + "," + std::to_string(s.y) + "," +
                         std::to_string(s.width) + "," + std::to_string(s.height) +
                         " lies outside the " + std::to_string(image.width) + "x" +
                         std::to_string(image.height) + " image " + input_name(o.image));
    }
    image.has_selection = true;
    image.selection = s;
  }
  auto t_shadow = std::chrono::steady_clock::now();
  if (!make_shadow(image, error)) return usage_error(input_name(o.image) + ": " + error);
  double shadow_ms = ms_since(t_shadow);
  if (interrupted()) return kExitInterrupted;

  DataStore store;
  store.dir = o.data_dir ? *o.data_dir : default_data_dir();
  store.read_dir = o.data_snapshot;
  Progress progress = make_progress(o.quiet);
  auto t_start = std::chrono::steady_clock::now();
  PlugInProcess process;
  if (!start_plug_in(proc.plug_in, "run", o.prefs, process, error)) {
    std::fprintf(stderr, "vorn: the plug-in %s %s\n", proc.plug_in.c_str(), error.c_str());
    return kExitPlugIn;
  }
  double spawn_ms = ms_since(t_start);
  auto t_run = std::chrono::steady_clock::now();
  ProgressSink sink{[&](const std::string &label) { progress_init(progress, label); },
                    [&](double fraction) { progress_update(progress, fraction); },
                    [&] { progress_end(progress, true); }};
  RunResult run = run_procedure(process, proc.name, args, image, store, sink);
  double run_ms = ms_since(t_run);
  progress_end(progress);
  if (run.end == RunEnd::INTERRUPTED || interrupted()) {
    std::fprintf(stderr, "vorn: interrupted; %s was ended and no output was written\n",
                 proc.plug_in.c_str());
    return kExitInterrupted;
  }
  if (run.end == RunEnd::FAILED) {
    std::fprintf(stderr, "vorn: the plug-in %s (%s) %s; no output was written\n",
                 proc.plug_in.c_str(), proc.name.c_str(), run.error.c_str());
    return kExitPlugIn;
  }
  if (run.results.empty() || run.results[0].type != ARG_STATUS) {
    std::fprintf(stderr, "vorn: the plug-in %s (%s) returned no status; no output was written\n",
                 proc.plug_in.c_str(), proc.name.c_str());
    return kExitPlugIn;
  }
  int32_t status = run.results[0].data.d_int32;
  if (status != RESULT_SUCCESS) {
    std::fprintf(stderr, "vorn: %s returned %s; no output was written\n", proc.name.c_str(),
                 status_text(status));
    return kExitProcedure;
  }
  image.shadow.release();  // not needed any more: less memory while encoding
  auto t_encode = std::chrono::steady_clock::now();
  if (!save_output(image, o.output, format, error)) {
    if (interrupted()) {  // the temporary went with the signal; the old output stays
      std::fprintf(stderr, "vorn: interrupted; no output was written\n");
      return kExitInterrupted;
    }
    return usage_error(output_name(o.output) + ": cannot be written: " + error);
  }
  // The output is in place: the run has succeeded, whatever signal came meanwhile.
  double encode_ms = ms_since(t_encode);
  if (o.timings) {
    std::fprintf(stderr,
                 "vorn: timings (ms): decode %.1f, copy-in %.1f, shadow %.1f, start %.1f, run %.1f "
                 "(pass %.1f, merge %.1f), encode %.1f, total %.1f; peak memory %.1f MiB; "
                 "pixel bytes %.1f MiB\n",
                 decode_ms, copy_ms, shadow_ms, spawn_ms, run_ms, run.pass_ms, run.merge_ms,
                 encode_ms, ms_since(start), peak_rss_kib() / 1024.0,
                 static_cast<double>(image.pixels.bytes) / (1 << 20));
  }
  if (!o.quiet && o.output != "-") std::printf("%s\n", o.output.c_str());
  return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
  hold_standard_streams();
  install_signal_handlers();
  if (argc < 2) {
    print_usage(stderr);
    return kExitUsage;
  }
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    return cmd_help(argc - 2, argv + 2);
  }
  if (command == "query") return cmd_query(argc - 2, argv + 2);
  if (command == "run") return cmd_run(argc - 2, argv + 2);
  std::fprintf(stderr, "vorn: unknown command '%s'%s\n", command.c_str(),
               did_you_mean(command, {"run", "query", "help"}).c_str());
  print_usage(stderr);
  return kExitUsage;
}
