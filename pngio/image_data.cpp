#include "image_data.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "unfilter.h"
#include "worker_threads.h"

namespace pngio::detail {
namespace {

constexpr size_t kInputBytes = size_t{1} << 18;  // read from the file at a time
constexpr size_t kHistory = 32768;               // deflate's window
constexpr size_t kSlotBytes = size_t{1} << 18;   // inflated per hand-off, at least
constexpr unsigned kSlots = 4;                   // hand-offs in flight
constexpr uint32_t kMaxChunk = 0x7fffffff;

[[noreturn]] void damaged(const std::string &name, const std::string &why) {
  throw Error(name + ": damaged PNG: " + why);
}

uint32_t big_endian(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

struct ChunkHead {
  uint32_t length = 0;
  char type[4] = {};
  bool is(const char *t) const { return std::memcmp(type, t, 4) == 0; }
  bool critical() const { return (type[0] & 0x20) == 0; }
};

// The file from its current position: exact reads, a short one refused as truncated.
struct ChunkReader {
  ReadSource &source;
  const std::string &name;

  void read(uint8_t *out, size_t size) {
    if (size == 0 || std::fread(out, 1, size, source.file) == size) return;
    if (std::ferror(source.file)) throw Error(name + ": cannot read: " + std::strerror(errno));
    throw Error(name + ": truncated: the file ends before the image is complete");
  }
  ChunkHead head() {
    uint8_t bytes[8];
    read(bytes, 8);
    ChunkHead head;
    head.length = big_endian(bytes);
    std::memcpy(head.type, bytes + 4, 4);
    if (head.length > kMaxChunk) damaged(name, "a chunk's length is beyond the format's limit");
    for (char c : head.type)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
        damaged(name, "a chunk's type is not four letters");
    return head;
  }
  uint32_t stored_crc() {
    uint8_t bytes[4];
    read(bytes, 4);
    return big_endian(bytes);
  }
  // The end chunk's checksum, or nothing when the file ends within it: the image is whole
  // then, and libspng takes such a file (on its own path too) as complete.
  std::optional<uint32_t> end_crc() {
    uint8_t bytes[4];
    const size_t got = std::fread(bytes, 1, 4, source.file);
    if (got < 4 && std::ferror(source.file))
      throw Error(name + ": cannot read: " + std::strerror(errno));
    if (got < 4) return std::nullopt;
    return big_endian(bytes);
  }
};

uint32_t type_crc(const char *type) {
  return crc32_gzip_refl(0, reinterpret_cast<const uint8_t *>(type), 4);
}

// The contents of the consecutive IDAT chunks as one stream, each chunk's checksum checked
// when its end is reached.
struct IdatInput {
  IdatInput(ChunkReader &reader, uint32_t first_length) : chunks(reader), left(first_length) {}

  ChunkReader &chunks;
  uint32_t left;  // bytes of the current chunk not yet read
  uint32_t crc = type_crc("IDAT");
  bool ended = false;  // the chunk after the last IDAT has been met: next is its head
  ChunkHead next;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kInputBytes);

  // Reads the next piece into buffer; how many bytes, 0 once the image data has ended.
  size_t fill() {
    while (left == 0 && !ended) {
      if (chunks.stored_crc() != crc)
        damaged(chunks.name, "an image data chunk's checksum does not match its contents");
      const ChunkHead head = chunks.head();
      if (head.is("IDAT")) {
        left = head.length;
        crc = type_crc("IDAT");
      } else {
        ended = true;
        next = head;
      }
    }
    if (ended) return 0;
    const size_t size = std::min<size_t>(left, buffer.size());
    chunks.read(buffer.data(), size);
    crc = crc32_gzip_refl(crc, buffer.data(), size);
    left -= static_cast<uint32_t>(size);
    return size;
  }
};

// The chunks after the image data, through the end chunk: checked, their contents skipped.
// Ancillary chunks with a bad checksum are skipped as the header's are.
void read_to_end(IdatInput &input, ChunkReader &chunks) {
  ChunkHead head = input.next;
  for (;;) {
    if (head.is("IDAT")) damaged(chunks.name, "image data chunks are not consecutive");
    const bool end = head.is("IEND");
    if (head.critical() && !end)
      damaged(chunks.name, "a critical chunk after the image data: " + std::string(head.type, 4));
    if (end && head.length != 0) damaged(chunks.name, "the end chunk is not empty");
    uint32_t crc = crc32_gzip_refl(0, reinterpret_cast<const uint8_t *>(head.type), 4);
    for (uint32_t left = head.length; left > 0;) {
      const size_t size = std::min<size_t>(left, input.buffer.size());
      chunks.read(input.buffer.data(), size);
      crc = crc32_gzip_refl(crc, input.buffer.data(), size);
      left -= static_cast<uint32_t>(size);
    }
    if (end) {
      if (const std::optional<uint32_t> stored = chunks.end_crc(); stored && *stored != crc)
        damaged(chunks.name, "the end chunk's checksum does not match");
      return;
    }
    chunks.stored_crc();  // an ancillary chunk with a bad checksum is skipped
    head = chunks.head();
  }
}

std::string inflate_reason(int rc) {
  switch (rc) {
    case ISAL_NEED_DICT:
      return "the image data needs a preset dictionary";
    case ISAL_INVALID_WRAPPER:
    case ISAL_UNSUPPORTED_METHOD:
      return "the image data's zlib header is invalid";
    case ISAL_INCORRECT_CHECKSUM:
      return "the image data's checksum does not match";
    default:
      return "the image data is not a valid deflate stream";
  }
}

// The hand-offs between the inflating thread and the unfiltering one: slot k holds rows
// [k * rows_per_slot, ...) as filtered bytes, after kHistory bytes of what came before.
struct Slots {
  size_t stride;  // a filtered row: the type byte and the row's bytes
  uint32_t rows_per_slot;
  uint64_t row_slots;  // slots that hold rows; more may be needed for trailing data
  size_t slot_bytes;
  std::vector<uint8_t> memory;

  uint8_t *out(uint64_t slot) {
    return memory.data() + (slot % kSlots) * (kHistory + slot_bytes) + kHistory;
  }
  uint32_t rows_in(uint64_t slot, uint32_t height) const {
    return std::min<uint32_t>(rows_per_slot, height - static_cast<uint32_t>(slot * rows_per_slot));
  }
};

struct Handoff {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t produced = 0, consumed = 0;
  bool stop = false;
  std::string error;  // the unfiltering side's reason, when it stopped on a bad row
};

// Unfilters the rows of SLOT into DST; the reason when a row's type is unknown.
std::string unfilter_slot(Slots &slots, uint64_t slot, const Header &h, MutableImageView dst,
                          const std::vector<uint8_t> &zeros) {
  const size_t row = size_t{h.width} * h.channels;
  const uint8_t *src = slots.out(slot);
  const uint32_t first = static_cast<uint32_t>(slot * slots.rows_per_slot);
  for (uint32_t r = 0, rows = slots.rows_in(slot, h.height); r < rows; ++r, src += slots.stride) {
    const uint32_t y = first + r;
    uint8_t *out = dst.pixels.data() + size_t{y} * dst.rowstride;
    const uint8_t *prior = y == 0 ? zeros.data() : out - dst.rowstride;
    if (!unfilter_row(src[0], src + 1, prior, out, row, h.channels))
      return "row " + std::to_string(y) + " has an unknown filter type " + std::to_string(src[0]);
  }
  return {};
}

// Stops the unfiltering thread when the inflating side leaves, normally or by an exception.
struct StopOnExit {
  Handoff &handoff;
  ~StopOnExit() {
    std::lock_guard lock(handoff.mutex);
    handoff.stop = true;
    handoff.changed.notify_all();
  }
};

}  // namespace

void decode_image_data(ReadSource &source, const std::string &name, const Header &h,
                       MutableImageView dst, const RowsDone &on_rows) {
  ChunkReader chunks{source, name};
  IdatInput input{chunks, source.first_idat_length};
  const size_t row = size_t{h.width} * h.channels;
  Slots slots;
  slots.stride = row + 1;
  slots.rows_per_slot = static_cast<uint32_t>(
      std::clamp<size_t>((kSlotBytes + slots.stride - 1) / slots.stride, 1, h.height));
  slots.row_slots = (h.height + slots.rows_per_slot - 1) / slots.rows_per_slot;
  slots.slot_bytes = slots.rows_per_slot * slots.stride;
  slots.memory.resize(kSlots * (kHistory + slots.slot_bytes));
  const std::vector<uint8_t> zeros(row);

  // A small image is unfiltered on this thread, slot by slot; a larger one on a second, when
  // one can be started.
  Handoff handoff;
  std::jthread unfilterer;
  if (slots.row_slots > 2)
    unfilterer = imagefile::try_thread([&] {
      for (uint64_t slot = 0; slot < slots.row_slots; ++slot) {
        {
          std::unique_lock lock(handoff.mutex);
          handoff.changed.wait(lock, [&] { return handoff.stop || handoff.produced > slot; });
          if (handoff.produced <= slot) return;
        }
        std::string error = unfilter_slot(slots, slot, h, dst, zeros);
        std::lock_guard lock(handoff.mutex);
        if (!error.empty()) {
          handoff.error = error;
          handoff.stop = true;
        }
        handoff.consumed = slot + 1;
        handoff.changed.notify_all();
        if (handoff.stop) return;
      }
    });
  const bool threaded = unfilterer.joinable();
  StopOnExit stop_on_exit{handoff};

  auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_ZLIB;  // parses the zlib header and checks the adler32 at the end
  bool finished = false, need_input = true;
  // Inflates into [out, out + size) until it is full or the stream ends.
  auto inflate_into = [&](uint8_t *out, size_t size) {
    state->next_out = out;
    state->avail_out = static_cast<uint32_t>(size);
    while (state->avail_out > 0 && !finished) {
      if (need_input && state->avail_in == 0) {
        const size_t got = input.fill();
        if (got == 0) damaged(name, "the image data ends before the image is complete");
        state->next_in = input.buffer.data();
        state->avail_in = static_cast<uint32_t>(got);
      }
      const uint32_t in_before = state->avail_in, out_before = state->avail_out;
      const int rc = isal_inflate(state.get());
      if (rc != ISAL_DECOMP_OK) damaged(name, inflate_reason(rc));
      finished = state->block_state == ISAL_BLOCK_FINISH;
      if (!finished && state->avail_in == in_before && state->avail_out == out_before &&
          in_before > 0)
        damaged(name, inflate_reason(ISAL_INVALID_BLOCK));
      // Output room left and no input: it has used all it was given.
      need_input = state->avail_out > 0;
    }
    return size - state->avail_out;
  };

  bool stopped = false;  // by the unfiltering side, on a bad row
  for (uint64_t slot = 0; slot < slots.row_slots && !stopped; ++slot) {
    if (threaded) {
      std::unique_lock lock(handoff.mutex);
      handoff.changed.wait(lock, [&] { return handoff.stop || slot - handoff.consumed < kSlots; });
      stopped = handoff.stop;
      if (stopped) break;
    }
    uint8_t *out = slots.out(slot);
    // Back-references reach into the bytes just before the output: the previous slot's end
    // (every slot but the last is full, and longer than the window).
    if (slot > 0)
      std::memcpy(out - kHistory, slots.out(slot - 1) + slots.slot_bytes - kHistory, kHistory);
    const size_t size = slots.rows_in(slot, h.height) * slots.stride;
    if (inflate_into(out, size) < size)
      damaged(name, "the image data ends before the image is complete");
    // Inflated rows, the bulk of the work; the unfiltering follows close behind.
    if (on_rows &&
        !on_rows(static_cast<uint32_t>(slot * slots.rows_per_slot) + slots.rows_in(slot, h.height)))
      throw Error(name + ": stopped");
    if (threaded) {
      std::lock_guard lock(handoff.mutex);
      handoff.produced = slot + 1;
      handoff.changed.notify_all();
    } else if (std::string error = unfilter_slot(slots, slot, h, dst, zeros); !error.empty()) {
      damaged(name, error);
    }
  }
  if (!finished && !stopped) {
    // Data beyond the image's rows, inflated only to check the stream to its end, after the
    // last window of the rows' bytes.
    const size_t tail_bytes = std::max(slots.slot_bytes, kSlotBytes);
    std::vector<uint8_t> tail(kHistory + tail_bytes);
    const uint64_t last = slots.row_slots - 1;
    const size_t used = slots.rows_in(last, h.height) * slots.stride;
    const size_t from_last = std::min(used, kHistory);
    std::memcpy(tail.data() + kHistory - from_last, slots.out(last) + used - from_last, from_last);
    if (from_last < kHistory && last > 0)
      std::memcpy(tail.data(), slots.out(last - 1) + slots.slot_bytes - (kHistory - from_last),
                  kHistory - from_last);
    while (!finished) {
      inflate_into(tail.data() + kHistory, tail_bytes);
      std::memcpy(tail.data(), tail.data() + tail_bytes, kHistory);
    }
  }
  if (threaded) {
    std::unique_lock lock(handoff.mutex);
    handoff.changed.wait(lock, [&] { return handoff.stop || handoff.consumed == slots.row_slots; });
    if (!handoff.error.empty()) damaged(name, handoff.error);
  }
  if (!finished) damaged(name, "the image data ends before the image is complete");
  // The rest of the image data chunks (checksums checked), then the chunks up to the end.
  while (input.fill() > 0) {
  }
  read_to_end(input, chunks);
}

}  // namespace pngio::detail
