// batch.h: `vorn run PROCEDURE IMAGE ... --out-dir DIR`: every image filtered into DIR under
// its own name, several at once.
//
// The batch is planned once, here; each image then runs in a process of its own, forked
// from this one with the image's input and output in hand (no new program, no second
// reading of the command line or of the registrations), so that one image that cannot be
// read, or a plug-in that crashes on it, fails that image alone, and a Ctrl-C ends every
// run the way it ends a single one. Every process reads the stored data from a snapshot
// taken before the first starts, so that all images of a --last-values batch get the same
// record, whatever the others store meanwhile.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli.h"
#include "core/registry.h"

namespace vorn {

struct BatchItem {
  std::string input, output;
};

// Where each image of a batch goes. False, naming the image and the reason, for a batch that
// cannot run as given: an image without a name of its own (standard input, "dir/"), an
// output format that cannot be written, two images with one output name, an output that is
// one of the inputs, an output directory that is missing or not writable.
bool plan_batch(const RunOptions &o, std::vector<BatchItem> &items, std::string &error);

// What an image's process does with its input and output, with the stored data read from
// snapshot (a directory) and its share of the CPUs (threads, at least 1): the process's exit
// status.
using RunItem =
    std::function<int(const BatchItem &item, const std::string &snapshot, unsigned threads)>;

// Runs run_item for every image, each in a forked process, with at most o.jobs processes at
// once (one per core when 0). Prints one progress line, the outputs written, and a summary
// of what failed and why. Returns 0 when every image was written, 1 when any failed, 130
// when interrupted.
int run_batch(const RunOptions &o, const Procedure &proc, const std::vector<BatchItem> &items,
              const RunItem &run_item);

// Whether a and b are one file (the same device and inode); false when either is missing.
bool same_file(const std::string &a, const std::string &b);

}  // namespace vorn
