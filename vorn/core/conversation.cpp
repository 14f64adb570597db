/*
 * Drives one plug-in through a single call as a loop over its socket: receive a message, act on
 * the image, the data store or the progress sink, and reply where the message calls for one. The
 * process must already have been started by start_plug_in, whose HELLO is answered by the first
 * message read here. Requests for data, for the drawable and for a merge get a reply; stores,
 * progress reports and updates do not. Failures after the call begins pass through finish_plug_in,
 * so that the result can say how the process ended.
 */
#include "conversation.h"

#include <chrono>
#include <cmath>

#include "base/signals.h"
#include "framing.h"
#include "records.h"
#include "validate.h"

namespace vorn {

namespace {

wire::Message drawable_reply(const Image &image, int32_t id) {
  // An unknown id gets an answer here, whereas in MERGE_SHADOW and UPDATE it ends the run as a
  // protocol error.
  if (id != kDrawableId) return wire::to_message(wire::NoDrawable{id});
  const Rect &s = image.selection;
  // The selection goes out as corners, not sizes: x 10 with width 20 is sent as 10 and 30. The
  // shadow's descriptor is duplicated so that the reply owns one of its own and the image keeps
  // its descriptor open.
  return wire::to_message(wire::Drawable{id, image.width, image.height, image.bpp, image.bpp == 4,
                                         image.has_selection, s.x, s.y, s.x + s.width,
                                         s.y + s.height, read_only_fd(image.pixels),
                                         wire::UniqueFd(dup(image.shadow.fd.get()))});
}

}  // namespace

RunResult run_procedure(PlugInProcess &process, const std::string &procedure,
                        const std::vector<ProcParam> &args, Image &image, DataStore &store,
                        const ProgressSink &progress, AfterDone after_done) {
  RunResult result;
  // Ends the process and picks the error text: the caller's reason first, else how the process
  // ended, else a hang-up. A timeout overrides them all. Calling it after finish_plug_in is
  // harmless, since that leaves pid at 0 and a second call returns "" at once, while timed_out
  // stays set.
  auto fail = [&](const std::string &why, bool kill_now) {
    std::string how = finish_plug_in(process, kill_now);
    result.end = interrupted() ? RunEnd::INTERRUPTED : RunEnd::FAILED;
    result.error = why.empty() ? how : why;
    // Killed by the watchdog, it may look like a hang-up or a cut message: say what it was.
    if (process.timed_out) result.error = timeout_phrase(process.watchdog);
    if (result.error.empty()) result.error = "hung up before it returned";
    return result;
  };
  auto protocol_error = [&](const std::string &why) {
    return fail("broke the protocol: " + why, true);
  };

  std::string error;
  if (!wire::send_message(process.sock.get(), wire::to_message(wire::Run{procedure, args}),
                          error)) {
    // No reason is given, so the text comes from how the process ended.
    return fail("", false);
  }
  using Clock = std::chrono::steady_clock;
  // Set by the first PROGRESS_INIT only; later ones do not restart the timing.
  std::optional<Clock::time_point> pass_start;

  // greeted is false for the first message alone, which must be the plug-in's HELLO; the continue
  // after it reaches the loop's increment and sets it.
  for (bool greeted = false;; greeted = true) {
    wire::Message m;
    wire::Recv r = wire::recv_message(process.sock.get(), wire::TO_HOST, m, error, interrupt_fd());
    if (r == wire::Recv::INTERRUPTED) {
      finish_plug_in(process, true);
      result.end = RunEnd::INTERRUPTED;
      return result;
    }
    if (r == wire::Recv::END) {
      // Finished here rather than left to fail, so that the phrase can be extended, as in "exited
      // with status 1 before it returned".
      std::string how = finish_plug_in(process, false);
      return fail(how.empty() ? "hung up before it returned" : how + " before it returned", false);
    }
    if (r == wire::Recv::ERROR) return protocol_error(error);

    if (!greeted) {
      if (!hello_from(process, m, error)) return fail(error, true);
      continue;
    }

    wire::Message reply;
    switch (m.type) {
      case wire::MSG_GET_DATA: {
        wire::GetData get;
        if (!wire::from_message(m, get, error)) return protocol_error(error);
        std::optional<std::string> value = data_get(store, get.key);
        // Stays set for the rest of the run, even if a later key has a value.
        if (!value) result.nothing_stored = true;
        reply = wire::to_message(wire::Data{value.has_value(), {value.value_or("")}});
        break;
      }
      case wire::MSG_SET_DATA: {
        wire::SetData set;
        if (!wire::from_message(m, set, error)) return protocol_error(error);
        // A value that could not be stored does not end the run, and the plug-in is not told:
        // data_set prints the warning.
        data_set(store, set.key, set.bytes.data);
        continue;
      }
      case wire::MSG_GET_DRAWABLE: {
        wire::GetDrawable get;
        if (!wire::from_message(m, get, error)) return protocol_error(error);
        reply = drawable_reply(image, get.id);
        break;
      }
      case wire::MSG_PROGRESS_INIT: {
        wire::ProgressInit init;
        if (!wire::from_message(m, init, error)) return protocol_error(error);
        if (!pass_start) pass_start = Clock::now();
        if (progress.start) progress.start(init.label);
        continue;
      }
      case wire::MSG_PROGRESS_UPDATE: {
        wire::ProgressUpdate update;
        if (!wire::from_message(m, update, error)) return protocol_error(error);
        if (progress.update) progress.update(update.fraction);
        continue;
      }
      case wire::MSG_MERGE_SHADOW: {
        wire::MergeShadow merge;
        if (!wire::from_message(m, merge, error)) return protocol_error(error);
        if (merge.id != kDrawableId) {
          return protocol_error("MERGE_SHADOW of drawable " + std::to_string(merge.id) +
                                ", which does not exist");
        }
        // Taken before the merge, so that pass_ms leaves out the merging that merge_ms adds up
        // over every request.
        auto t = Clock::now();
        if (pass_start && result.pass_ms == 0) {
          result.pass_ms = std::chrono::duration<double, std::milli>(t - *pass_start).count();
        }
        merge_shadow(image);
        result.merge_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
        reply = wire::to_message(wire::Ack{});
        break;
      }
      case wire::MSG_UPDATE: {
        wire::Update u;
        if (!wire::from_message(m, u, error)) return protocol_error(error);
        // Nothing is drawn, but the area is still checked, so a bad one ends the run.
        if (u.id != kDrawableId ||
            !wire::rect_inside(u.x, u.y, u.width, u.height, image.width, image.height)) {
          return protocol_error("UPDATE of an area outside drawable " + std::to_string(u.id));
        }
        continue;  // there is no display to redraw
      }
      case wire::MSG_RUN_DONE: {
        wire::RunDone done;
        if (!wire::from_message(m, done, error)) return protocol_error(error);
        result.results = std::move(done.results);
        if (progress.finished) progress.finished();
        // The answer is in; how the process ends after it does not change it.
        if (after_done == AfterDone::REAP) {
          finish_plug_in(process, false);
        } else {
          // pid stays set, which is what lets the caller's later finish_plug_in reap the process.
          process.sock.reset();
        }
        result.end = RunEnd::DONE;
        return result;
      }
      default:
        return protocol_error(wire::type_name(m.type) + " during a run");
    }
    // Only the cases that filled in reply get here; the others continued or returned.
    if (!wire::send_message(process.sock.get(), reply, error)) {
      std::string how = finish_plug_in(process, false);
      return fail(how.empty() ? "hung up before it returned" : how + " before it returned", false);
    }
  }
}

}  // namespace vorn
