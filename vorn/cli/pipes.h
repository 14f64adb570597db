// pipes.h: inputs and outputs by name, where "-" is standard input (an image read whole
// before the run) or standard output (the image written there only once it is complete).
// Both go through load_image and save_image, as files do.
#pragma once

#include <string>

#include "cli.h"
#include "fd.h"
#include "imageio/image.h"

namespace vorn {

// Called first: a standard stream that is closed gets /dev/null in its place, so that no
// descriptor vorn opens takes its number, and "-" on it is refused.
void hold_standard_streams();

// "standard input" / "standard output" for "-", else the name itself.
std::string input_name(const std::string &input);
std::string output_name(const std::string &output);

// The format o.output is written in (a gdk-pixbuf format name): --format, else PNG for
// "-", else by the output's extension; "" for a character device or a FIFO without an
// extension (/dev/null), which takes the input's format (output_format). Checks, before
// anything starts, that it can be written: a known format, a writable folder, not the input
// itself, and for "-" a standard output that is not a terminal. False with a message naming
// the output.
bool check_output(const RunOptions &o, std::string &format, std::string &error);

// The format an output is written in: checked (check_output's), else the input's when vorn
// writes it, else PNG.
std::string output_format(const std::string &checked, const ImageInfo &input);

// For -o -: keeps standard output for the image alone, as real_stdout, and sends
// everything else written there (by vorn or by the plug-in) to standard error.
bool take_standard_output(wire::UniqueFd &real_stdout, std::string &error);

// load_image, with "-", a FIFO or a pipe read once, whole, up to the pixel cap's worth of
// file; a signal ends the read. What load noticed (info.warning) is said on standard error,
// naming the input.
bool load_input(const std::string &input, Image &image, ImageInfo &info,
                const ImageSettings &settings, Error &error, double *decode_ms);

// save_image, with "-" (real_stdout, or standard output when it is -1), a character device
// or a FIFO encoded into memory and copied there only when the encoding succeeded; once the
// copy starts the run has succeeded and a signal does not cut it short.
bool save_output(const Image &image, const ImageInfo &info, const ImageSettings &settings,
                 const std::string &output, const std::string &format, int real_stdout,
                 Error &error);

}  // namespace vorn
