// The instruction-set targets that both this machine and the engine's build support, so that
// a test can run the engine's vector kernels on each of them in turn.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct KernelTarget {
  int64_t bit;
  std::string name;
};

std::vector<KernelTarget> kernel_targets();

// Runs body with the engine dispatching to `target`, then restores the normal choice.
void with_target(const KernelTarget &target, const std::function<void()> &body);
