// Shared by the JPEG tests: made-up images, a scratch folder, files and the tools that write
// fixtures (ImageMagick, exiftool).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "jpegio.h"
#include "test_process.h"

namespace jpegtest {

// A deterministic photograph-like image (gradients, texture, a little noise), packed.
struct Pixels {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 3;
  std::vector<uint8_t> bytes;
  jpegio::ImageView view() const {
    return {width, height, channels, size_t{width} * channels, bytes};
  }
};
Pixels make_image(uint32_t width, uint32_t height, uint32_t channels, uint32_t seed = 1);

// A folder removed with everything in it when the test ends.
struct ScratchDir {
  testproc::TempDir dir{"jpeg"};
  std::string file(const std::string &name) const { return (dir.path / name).string(); }
};

void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> read_bytes(const std::string &path);

// A JPEG whose components are R, G and B themselves (no YCbCr), written with libjpeg.
std::vector<uint8_t> encode_rgb_colour_space(const Pixels &image);

// The file decoded by jpegio to packed RGB.
Pixels decode_file(const std::string &path);
Pixels decode_bytes(const std::vector<uint8_t> &file);
// The file decoded to packed RGB on THREADS threads, checking that the rows reported done
// grow to the height.
std::vector<uint8_t> decode_on_threads(const std::vector<uint8_t> &file, unsigned threads);
// The same, telling which path ran; SMALL_BANDS as DecodeOptions has it.
std::vector<uint8_t> decode_on_threads(const std::vector<uint8_t> &file, unsigned threads,
                                       jpegio::DecodeReport &report, bool small_bands = false);
// An 8-bit binary PPM (what `convert ... ppm:` writes).
Pixels read_ppm(const std::string &path);

// Runs a shell command: its exit status, and its standard output for capture.
int run(const std::string &command);
std::string capture(const std::string &command);
// Whether a program is on PATH; tests that need it skip without it.
bool have(const std::string &program);

}  // namespace jpegtest
