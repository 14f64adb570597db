/*
 * Lists Highway's usable targets and pins its dispatch to one of them while a callback runs.
 */
#include "targets.h"

#include <hwy/highway.h>
#include <hwy/targets.h>

std::vector<KernelTarget> kernel_targets() {
  std::vector<KernelTarget> targets;
  for (const int64_t bit : hwy::SupportedAndGeneratedTargets())
    targets.push_back({bit, hwy::TargetName(bit)});
  return targets;
}

void with_target(const KernelTarget &target, const std::function<void()> &body) {
  hwy::SetSupportedTargetsForTest(target.bit);
  hwy::GetChosenTarget().Update(hwy::SupportedTargets());
  body();
  // Zero lifts the restriction; the cached choice must then be updated too.
  hwy::SetSupportedTargetsForTest(0);
  hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}
