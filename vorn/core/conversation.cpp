#include "conversation.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "base/signals.h"
#include "framing.h"
#include "validate.h"

namespace vorn {

namespace {

wire::Message drawable_reply(const Image &image, int32_t id) {
  if (id != kDrawableId) {
    wire::Message none{wire::MSG_NO_DRAWABLE, {}, {}};
    wire::put_i32(none, id);
    return none;
  }
  wire::Message m{wire::MSG_DRAWABLE, {}, {}};
  wire::put_i32(m, id);
  wire::put_u32(m, image.width);
  wire::put_u32(m, image.height);
  wire::put_u32(m, image.bpp);
  wire::put_i32(m, image.bpp == 4 ? 1 : 0);
  wire::put_i32(m, image.has_selection ? 1 : 0);
  const Rect &s = image.selection;
  wire::put_i32(m, s.x);
  wire::put_i32(m, s.y);
  wire::put_i32(m, s.x + s.width);
  wire::put_i32(m, s.y + s.height);
  wire::UniqueFd ro = read_only_fd(image.pixels);
  wire::put_fd(m, ro.release());
  wire::put_fd(m, dup(image.shadow.fd.get()));
  return m;
}

}  // namespace

RunResult run_procedure(PlugInProcess &process, const std::string &procedure,
                        const std::vector<ProcParam> &args, Image &image, DataStore &store,
                        const ProgressSink &progress) {
  RunResult result;
  auto fail = [&](const std::string &why, bool kill_now) {
    std::string how = finish_plug_in(process, kill_now);
    result.end = interrupted() ? RunEnd::INTERRUPTED : RunEnd::FAILED;
    result.error = why.empty() ? how : why;
    // Killed by the watchdog, it may look like a hang-up or a cut message: say what it was.
    if (process.timed_out) result.error = timeout_phrase();
    if (result.error.empty()) result.error = "hung up before it returned";
    return result;
  };
  auto protocol_error = [&](const std::string &why) {
    return fail("broke the protocol: " + why, true);
  };

  wire::Message run{wire::MSG_RUN, {}, {}};
  wire::put_str(run, procedure);
  wire::put_count(run, static_cast<uint32_t>(args.size()));
  for (const ProcParam &p : args) {
    wire::put_i32(run, p.type);
    uint64_t bits = 0;
    if (p.type == ARG_FLOAT) {
      std::memcpy(&bits, &p.data.d_float, sizeof bits);
    } else {
      bits = static_cast<uint32_t>(p.data.d_int32);
    }
    wire::put_u64(run, bits);
  }
  std::string error;
  if (!wire::send_message(process.sock.get(), run, error)) return fail("", false);
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> pass_start;

  for (;;) {
    wire::Message m;
    wire::Recv r = wire::recv_message(process.sock.get(), wire::TO_HOST, m, error, interrupt_fd());
    if (r == wire::Recv::INTERRUPTED) {
      finish_plug_in(process, true);
      result.end = RunEnd::INTERRUPTED;
      return result;
    }
    if (r == wire::Recv::END) {
      std::string how = finish_plug_in(process, false);
      return fail(how.empty() ? "hung up before it returned" : how + " before it returned", false);
    }
    if (r == wire::Recv::ERROR) return protocol_error(error);

    wire::Reader in{m};
    wire::Message reply{0, {}, {}};
    switch (m.type) {
      case wire::MSG_GET_DATA: {
        const std::string &key = in.str();
        if (!wire::valid_key(key, error)) return protocol_error("GET_DATA: " + error);
        std::optional<std::string> value = data_get(store, key);
        reply.type = wire::MSG_DATA;
        wire::put_i32(reply, value ? 1 : 0);
        wire::put_bytes(reply, value.value_or(""));
        break;
      }
      case wire::MSG_SET_DATA: {
        std::string key = in.str();
        const std::string &bytes = in.str();
        if (!wire::valid_key(key, error)) return protocol_error("SET_DATA: " + error);
        data_set(store, key, bytes);
        continue;
      }
      case wire::MSG_GET_DRAWABLE:
        reply = drawable_reply(image, in.i32());
        break;
      case wire::MSG_PROGRESS_INIT:
        if (!pass_start) pass_start = Clock::now();
        if (progress.start) progress.start(in.str());
        continue;
      case wire::MSG_PROGRESS_UPDATE:
        if (progress.update) progress.update(in.f64());
        continue;
      case wire::MSG_MERGE_SHADOW: {
        int32_t id = in.i32();
        if (id != kDrawableId) {
          return protocol_error("MERGE_SHADOW of drawable " + std::to_string(id) +
                                ", which does not exist");
        }
        auto t = Clock::now();
        if (pass_start && result.pass_ms == 0) {
          result.pass_ms = std::chrono::duration<double, std::milli>(t - *pass_start).count();
        }
        merge_shadow(image);
        result.merge_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
        reply.type = wire::MSG_ACK;
        break;
      }
      case wire::MSG_UPDATE: {
        int32_t id = in.i32();
        int32_t x = in.i32(), y = in.i32();
        uint32_t w = in.u32(), h = in.u32();
        if (id != kDrawableId || !wire::rect_inside(x, y, w, h, image.width, image.height)) {
          return protocol_error("UPDATE of an area outside drawable " + std::to_string(id));
        }
        continue;  // there is no display to redraw
      }
      case wire::MSG_RUN_DONE: {
        uint32_t n = in.count();
        for (uint32_t k = 0; k < n; ++k) {
          ProcParam p;
          std::memset(&p, 0, sizeof p);
          p.type = in.i32();
          uint64_t bits = in.u64();
          if (!wire::valid_param_type(p.type)) return protocol_error("RUN_DONE: a value type");
          if (p.type == ARG_FLOAT) {
            std::memcpy(&p.data.d_float, &bits, sizeof bits);
          } else {
            p.data.d_int32 = static_cast<int32_t>(static_cast<uint32_t>(bits));
          }
          result.results.push_back(p);
        }
        if (progress.finished) progress.finished();
        // The answer is in; how the process ends after it does not change it.
        finish_plug_in(process, false);
        result.end = RunEnd::DONE;
        return result;
      }
      default:
        return protocol_error(wire::type_name(m.type) + " during a run");
    }
    if (!wire::send_message(process.sock.get(), reply, error)) {
      std::string how = finish_plug_in(process, false);
      return fail(how.empty() ? "hung up before it returned" : how + " before it returned", false);
    }
  }
}

}  // namespace vorn
