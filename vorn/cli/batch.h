// batch.h: `vorn run PROCEDURE IMAGE ... --out-dir DIR`: every image filtered into DIR under
// its own name, several at once.
//
// Each image runs in a vorn process of its own (this program again, with --batch-item K),
// so that one image that cannot be read, or a plug-in that crashes on it, fails that image
// alone, and a Ctrl-C ends every run the way it ends a single one. Every process reads the
// stored data from a snapshot taken before the first starts, so that all images of a
// --last-values batch get the same record, whatever the others store meanwhile.
#pragma once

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

// Runs the batch whose command line (after `run`) is args, with at most o.jobs processes at
// once (one per core when 0). Prints one progress line, the outputs written, and a summary
// of what failed and why. Returns 0 when every image was written, 1 when any failed, 130
// when interrupted.
int run_batch(const RunOptions &o, const Procedure &proc, const std::vector<BatchItem> &items,
              const std::vector<std::string> &args);

// Whether a and b are one file (the same device and inode); false when either is missing.
bool same_file(const std::string &a, const std::string &b);

}  // namespace vorn
