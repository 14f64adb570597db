#include "prefault.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cpus.h"
#include "worker_threads.h"

namespace vorn {

namespace {

// Pieces of one memory populated side by side: the kernel takes a file's new pages faster on
// several threads (one 72 MB memfd: 50 ms on one, 18 ms on four). Every CPU but the
// decoder's, at most four per memory; on two CPUs one per memory, as two memories take both.
unsigned pieces_per_memory() {
  const unsigned cpus = imagefile::cpus_allowed();
  if (cpus <= 2) return 1;
  return std::clamp((cpus - 1) / 2, 1u, 4u);
}

// Populates [data, data + bytes) in PIECES parts, one on this thread and the rest on others.
void populate_split(uint8_t *data, uint64_t bytes, unsigned pieces, std::stop_token stop) {
  constexpr uint64_t kPage = 4096;
  const uint64_t step = (bytes / pieces + kPage - 1) / kPage * kPage;
  if (pieces < 2 || step == 0) {
    populate(data, bytes, stop);
    return;
  }
  std::jthread others[4];
  unsigned started = 0;
  for (uint64_t at = step; at < bytes; at += step) {
    auto piece = [data, bytes, at, step, stop] {
      populate(data + at, std::min(step, bytes - at), stop);
    };
    std::jthread other = started < 4 ? imagefile::try_thread(piece) : std::jthread();
    if (other.joinable())
      others[started++] = std::move(other);
    else
      piece();  // no thread to be had: populated here
  }
  populate(data, std::min(step, bytes), stop);
}

}  // namespace

void populate(uint8_t *data, uint64_t bytes, std::stop_token stop) {
#ifdef MADV_POPULATE_WRITE
  constexpr uint64_t kPiece = 32 << 20;
  for (uint64_t at = 0; at < bytes && !stop.stop_requested(); at += kPiece) {
    madvise(data + at, std::min(kPiece, bytes - at), MADV_POPULATE_WRITE);
  }
#else
  (void)data;
  (void)bytes;
  (void)stop;
#endif
}

void allocate(const PixelMemory &memory, std::stop_token stop) {
  constexpr uint64_t kPiece = 8 << 20;
  for (uint64_t at = 0; at < memory.bytes && !stop.stop_requested(); at += kPiece) {
    // Short of memory, the pages come when they are first written, as without this.
    if (fallocate(memory.fd.get(), 0, static_cast<off_t>(at),
                  static_cast<off_t>(std::min(kPiece, memory.bytes - at))) != 0)
      return;
  }
}

std::jthread prepare_pages(Image &image, PagePreparation how) {
  // Only ahead of the decoder, which faults in what is not prepared: without a thread to do
  // it, nothing is.
  return imagefile::try_thread([&image, how](std::stop_token stop) {
    // The two memories are two files: each filled on cores of its own goes faster than one
    // after the other (the kernel takes a file's new pages one at a time).
    const unsigned pieces = pieces_per_memory();
    const auto prepare_pixels = [&image, stop, pieces, how] {
      if (how == PagePreparation::mapped)
        populate_split(image.pixels.data, image.pixels.bytes, pieces, stop);
      else
        allocate(image.pixels, stop);
    };
    std::jthread pixels = imagefile::try_thread(prepare_pixels);
    if (!pixels.joinable()) prepare_pixels();
    try {
      std::string ignored;  // make_shadow reports it
      if (!stop.stop_requested() &&
          (image.shadow.bytes == image.pixels.bytes || make_shadow_memory(image, ignored))) {
        if (how == PagePreparation::mapped)
          populate_split(image.shadow.data, image.shadow.bytes, pieces, stop);
        else
          allocate(image.shadow, stop);  // make_shadow's threads fault it in
      }
    } catch (const std::bad_alloc &) {  // no memory for the words of a failure: make_shadow
    }                                   // says it
  });
}

}  // namespace vorn
