#include "run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/say.h"
#include "base/signals.h"
#include "batch.h"
#include "core/data_store.h"
#include "exit_status.h"
#include "help.h"
#include "imageio/image.h"
#include "lookup.h"
#include "pipes.h"
#include "progress.h"
#include "refusal.h"
#include "worker_threads.h"

namespace vorn {

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

Error usage(std::string message) {
  return {ErrorKind::USAGE, std::move(message)};
}

// Everything the single-image pipeline needs, checked and found.
struct OneImage {
  const RunOptions &o;
  const Procedure &proc;
  const std::vector<ProcParam> &args;
  std::string format;
  int real_stdout = -1;  // -o -: the real standard output
  Clock::time_point start;
};

// Ends the bar's line before anything else is printed, on every way out.
struct ProgressLine {
  Progress bar;
  ~ProgressLine() { progress_end(bar); }
};

// A plug-in that was started and never run: ended, without a word from it, when the run
// does not get to it.
struct EndUnheard {
  PlugInProcess &process;
  ~EndUnheard() {
    if (process.pid > 0) finish_plug_in(process, true);
  }
};

// The image's size once it is known, for a run that falls short of memory.
struct Loaded {
  uint32_t width = 0, height = 0, bpp = 0;
};

int run_image_steps(const OneImage &job, Loaded &loaded) {
  const RunOptions &o = job.o;
  const Procedure &proc = job.proc;
  ProgressLine line{make_progress(o.quiet)};
  Progress &progress = line.bar;
  auto fail = [&](const Error &e) {
    progress_end(progress);
    return report(e);
  };
  // The decoder and the encoder tell their rows, and stop at Ctrl-C.
  ImageSettings settings = o.image_settings;
  settings.on_rows = [&progress](uint64_t done, uint64_t total) {
    if (total > 0)
      progress_update(progress, static_cast<double>(done) / static_cast<double>(total));
    return !interrupted();
  };
  // The loaders that cannot be bounded here run in vorn's decode mode.
  settings.decoder_program = "/proc/self/exe";
  // The plug-in starts before the image is read, so that its start (its process, its
  // libraries, its HELLO) goes on while the image decodes; its time limit starts with the
  // run. Ended unheard (killed, then hung up on) on every way out before the run.
  auto t_start = Clock::now();
  PlugInProcess process;
  PlugInSettings unlimited = o.plug_in_settings;
  unlimited.timeout_seconds = 0;
  std::string start_error;
  const bool started = start_plug_in(proc.plug_in, "run", unlimited, process, start_error);
  double spawn_ms = ms_since(t_start);
  EndUnheard unheard{process};
  Error error;
  auto t_load = Clock::now();
  Image image;
  // Once encoded, the pixels go back on another core while the file is written and synced
  // (tens of milliseconds for a big image); joined before the function returns.
  std::jthread drop_pixels;
  settings.on_encoded = [&drop_pixels, &image] {
    drop_pixels = imagefile::try_thread([&image] { image.pixels.release(); });
    // No thread: they go with the image.
  };
  ImageInfo info;
  double decode_ms = 0;
  progress_phase(progress, "Reading " + input_name(o.image), 0, kReadShare);
  if (!load_input(o.image, image, info, settings, error, &decode_ms)) {
    return fail(Error{error.kind, input_name(o.image) + ": " + error.message});
  }
  loaded = {image.width, image.height, image.bpp};
  double copy_ms = ms_since(t_load) - decode_ms;
  if (o.select) {
    Rect selection = *o.select;
    std::string note;
    if (auto outside = check_selection(selection, image.width, image.height, o.image, note)) {
      return fail(*outside);
    }
    if (!note.empty()) {
      progress_end(progress);
      say("note: " + note);
    }
    image.has_selection = true;
    image.selection = selection;
  }
  auto t_shadow = Clock::now();
  if (std::string why; !make_shadow(image, why)) {
    return fail(usage(input_name(o.image) + ": " + why));
  }
  double shadow_ms = ms_since(t_shadow);
  if (interrupted()) {
    return fail(Error{ErrorKind::INTERRUPTED, "interrupted; no output was written"});
  }

  DataStore store;
  store.dir = o.data_dir ? *o.data_dir : default_data_dir();
  store.read_dir = o.data_snapshot;
  // A plug-in that could not be started is told here, after what was wrong with the image.
  if (!started) {
    return fail(Error{ErrorKind::PLUG_IN, "the plug-in " + proc.plug_in + " " + start_error});
  }
  watchdog_arm(process.watchdog, process.pid, o.plug_in_settings.timeout_seconds);
  auto t_run = Clock::now();
  progress_phase(progress, proc.name, kReadShare, kFilterShare);
  ProgressSink sink{[&](const std::string &label) { progress_init(progress, label); },
                    [&](double fraction) { progress_update(progress, fraction); },
                    [&] { progress_update(progress, 1.0); }};
  RunResult run =
      run_procedure(process, proc.name, job.args, image, store, sink, AfterDone::HANG_UP);
  double run_ms = ms_since(t_run);
  // The plug-in unmaps its memory and ends while the output is encoded: reaped meanwhile,
  // joined before the function returns.
  std::jthread reap;
  if (run.end == RunEnd::DONE) {
    reap = imagefile::try_thread([&process] {
      try {
        finish_plug_in(process, false);
      } catch (const std::bad_alloc &) {  // reaped; no memory for the words of how it ended
      }
    });
    if (!reap.joinable()) finish_plug_in(process, false);
  }
  if (auto failed = run_outcome(run, proc, interrupted(), job.args)) return fail(*failed);
  // Not needed any more: less memory while encoding. Its pages go back on another core
  // meanwhile (tens of milliseconds for a big image); joined before the function returns.
  std::jthread drop_shadow = imagefile::try_thread([&image] { image.shadow.release(); });
  if (!drop_shadow.joinable()) image.shadow.release();
  const uint64_t pixel_bytes = image.pixels.bytes;  // for --timings; they go while writing
  auto t_encode = Clock::now();
  progress_phase(progress, "Writing " + output_name(o.output), kReadShare + kFilterShare,
                 kWriteShare);
  if (!save_output(image, info, settings, o.output, output_format(job.format, info),
                   job.real_stdout, error)) {
    if (interrupted()) {  // the temporary went with the signal; the old output stays
      return fail(Error{ErrorKind::INTERRUPTED, "interrupted; no output was written"});
    }
    if (error.kind == ErrorKind::BROKEN_PIPE) return exit_status(error.kind);  // quietly
    // The reason once: "cannot be written: No space left on device", where the writers say
    // "cannot write: ..." themselves; a shortage of memory is not the output's fault.
    std::string_view why = error.message;
    if (why.starts_with("not enough memory "))
      return fail(Error{error.kind, output_name(o.output) + ": " + std::string(why)});
    if (why.starts_with("cannot write: "))
      why.remove_prefix(std::string_view("cannot write: ").size());
    return fail(
        Error{error.kind, output_name(o.output) + ": cannot be written: " + std::string(why)});
  }
  // The output is in place: the run has succeeded, whatever signal came meanwhile.
  double encode_ms = ms_since(t_encode);
  progress_end(progress, true);
  if (o.timings) {
    std::fprintf(stderr,
                 "vorn: timings (ms): decode %.1f, copy-in %.1f, shadow %.1f, start %.1f, run %.1f "
                 "(pass %.1f, merge %.1f), encode %.1f, total %.1f; peak memory %.1f MiB; "
                 "pixel bytes %.1f MiB\n",
                 decode_ms, copy_ms, shadow_ms, spawn_ms, run_ms, run.pass_ms, run.merge_ms,
                 encode_ms, ms_since(job.start), peak_rss_kib() / 1024.0,
                 static_cast<double>(pixel_bytes) / (1 << 20));
  }
  if (!o.quiet && o.output != "-") std::printf("%s\n", printable(o.output).c_str());
  return kExitOk;
}

// One image through the pipeline. An allocation that fails anywhere in it (the steps report
// their own shortages of shared memory) ends the run here, everything it held released on
// the way: exit 2 with the image's size, no output (the temporary goes with its descriptor).
int run_one_image(const OneImage &job) {
  Loaded loaded;
  const auto shortage = [&](const char *reason) {
    if (interrupted())
      return report(Error{ErrorKind::INTERRUPTED, "interrupted; no output was written"});
    const std::string what =
        loaded.width == 0 ? "not enough memory to read it"
                          : "not enough memory for the image (" +
                                pixel_memory_words(loaded.width, loaded.height, loaded.bpp) + ")";
    return report(Error{ErrorKind::FILE, input_name(job.o.image) + ": " + what + ": " + reason});
  };
  try {
    return run_image_steps(job, loaded);
  } catch (const std::bad_alloc &) {
    return shortage(std::strerror(ENOMEM));
  } catch (const std::system_error &e) {  // what else the system could not give
    if (interrupted())
      return report(Error{ErrorKind::INTERRUPTED, "interrupted; no output was written"});
    return report(Error{ErrorKind::FILE, input_name(job.o.image) + ": " + e.what()});
  }
}

// The values still missing, beside the errors of the command line, so that one try names
// all of them; an option already named there is not named again.
void add_missing_values(const Procedure &proc, const RunOptions &o,
                        std::vector<std::string> &errors) {
  std::vector<std::string> more;
  std::vector<ProcParam> call;
  if (o.mode != MODE_NONINTERACTIVE || procedure_args(proc, o, call, more)) return;
  for (const std::string &line : more) {
    std::string option = line.substr(0, line.find(':'));
    bool named = false;
    for (const std::string &e : errors) named = named || e.rfind(option + ":", 0) == 0;
    if (!named && line.find(": missing;") != std::string::npos) errors.push_back(line);
  }
}

}  // namespace

std::optional<Error> check_selection(Rect &s, int64_t width, int64_t height,
                                     const std::string &input, std::string &note) {
  note.clear();
  auto text = [](int64_t x, int64_t y, int64_t w, int64_t h) {
    return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
           std::to_string(h);
  };
  const int64_t x0 = std::max<int64_t>(s.x, 0), y0 = std::max<int64_t>(s.y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{s.x} + s.width, width);
  const int64_t y1 = std::min<int64_t>(int64_t{s.y} + s.height, height);
  const std::string image =
      std::to_string(width) + "x" + std::to_string(height) + " image " + input_name(input);
  if (x0 >= x1 || y0 >= y1) {
    return usage("--select " + text(s.x, s.y, s.width, s.height) + " lies outside the " + image);
  }
  if (x0 != s.x || y0 != s.y || x1 - x0 != s.width || y1 - y0 != s.height) {
    note = "--select " + text(s.x, s.y, s.width, s.height) + " reaches past the " + image +
           "; filtering " + text(x0, y0, x1 - x0, y1 - y0);
    s = Rect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
             static_cast<int32_t>(y1 - y0)};
  }
  return std::nullopt;
}

std::optional<Error> run_outcome(const RunResult &run, const Procedure &proc, bool interrupted,
                                 const std::vector<ProcParam> &args) {
  if (run.end == RunEnd::INTERRUPTED || interrupted) {
    return Error{ErrorKind::INTERRUPTED,
                 "interrupted; " + proc.plug_in + " was ended and no output was written"};
  }
  if (run.end == RunEnd::FAILED) {
    return Error{ErrorKind::PLUG_IN, "the plug-in " + proc.plug_in + " (" + proc.name + ") " +
                                         run.error + "; no output was written"};
  }
  if (run.results.empty() || run.results[0].type != ARG_STATUS) {
    return Error{ErrorKind::PLUG_IN, "the plug-in " + proc.plug_in + " (" + proc.name +
                                         ") returned no status; no output was written"};
  }
  int32_t status = run.results[0].data.d_int32;
  if (status != RESULT_SUCCESS) {
    Refusal refusal{status, args, run.nothing_stored, man_page_of(proc)};
    return Error{ErrorKind::PROCEDURE, refusal_message(proc, refusal)};
  }
  return std::nullopt;
}

int cmd_run(const std::vector<std::string> &args) {
  auto start = Clock::now();
  RunOptions o;
  std::vector<std::string> errors;
  if (!parse_host_options(args, CMD_RUN, o, errors)) return report_usage(errors);
  if (o.version) return print_version();
  if (o.image_settings.max_pixels > pixel_cap(o.image_settings.max_pixels)) {
    // The wire's limit on a drawable is the real one: said once, also for a batch.
    std::fprintf(stderr,
                 "vorn: note: --max-pixels %llu is more than a drawable can have; using "
                 "%llu\n",
                 static_cast<unsigned long long>(o.image_settings.max_pixels),
                 static_cast<unsigned long long>(pixel_cap(o.image_settings.max_pixels)));
    o.image_settings.max_pixels = pixel_cap(o.image_settings.max_pixels);
  }
  std::string word = procedure_word(o);
  if (o.help) {
    if (word.empty()) {
      print_usage(stdout);
      return kExitOk;
    }
    std::vector<std::string> help_args = {word};
    if (!o.plug_in.empty()) help_args.insert(help_args.end(), {"--plug-in", o.plug_in});
    return cmd_help(help_args);
  }
  // The procedure's registration tells which --NAME it takes; when it cannot be found,
  // that is said where a run without it would first need it.
  Procedure proc;
  Error lookup_error{ErrorKind::USAGE, ""};
  bool found = !word.empty() && find_procedure(word, o, proc, lookup_error);
  if (!parse_rest(CMD_RUN, found ? &proc : nullptr, o, errors)) {
    if (found) add_missing_values(proc, o, errors);
    return report_usage(errors);
  }

  std::vector<BatchItem> batch;  // stays empty for one image
  std::string error;
  if (!o.out_dir.empty() && !plan_batch(o, batch, error)) return report(usage(error));
  if (o.mode == MODE_INTERACTIVE) {
    const char *x = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    if ((!x || !*x) && (!w || !*w)) {
      return report(
          usage("--interactive needs a display, and neither DISPLAY nor "
                "WAYLAND_DISPLAY is set"));
    }
  }
  std::string format;
  if (batch.empty() && !check_output(o, format, error)) return report(usage(error));
  wire::UniqueFd real_stdout;
  if (o.output == "-" && !take_standard_output(real_stdout, error)) return report(usage(error));

  if (o.procedure != word) found = find_procedure(o.procedure, o, proc, lookup_error);
  if (!found) return report(lookup_error);
  std::vector<ProcParam> call;
  if (unused_values(o, errors) || !procedure_args(proc, o, call, errors)) {
    return report_usage(errors);
  }
  if (!batch.empty()) {
    // In each image's own process: the plan's input and output, the values checked here.
    return run_batch(
        o, proc, batch, [&](const BatchItem &item, const std::string &snapshot, unsigned threads) {
          RunOptions one = o;
          one.image_settings.threads = threads;
          one.image = item.input;
          one.output = item.output;
          one.quiet = true;  // the batch prints the outputs and the progress
          one.data_snapshot = snapshot;
          std::string item_format, why;
          if (!check_output(one, item_format, why)) return report(usage(why));
          return run_one_image(OneImage{one, proc, call, item_format, -1, Clock::now()});
        });
  }
  return run_one_image(OneImage{o, proc, call, format, real_stdout.get(), start});
}

}  // namespace vorn
