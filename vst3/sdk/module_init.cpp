/*
 * Keeps two lists of functions with order numbers, filled by the constructors and run by
 * InitModule and DeinitModule. Entries stay listed after a run, so a later call runs them again.
 */
#include "vst3/sdk/module_init.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Steinberg {
namespace {

using Registry = std::vector<std::pair<uint32, ModuleInitFunction>>;

Registry& initializers() {
  // Built on first use, so static objects in other source files can register before this file's
  // own statics exist.
  static Registry registry;
  return registry;
}

Registry& terminators() {
  static Registry registry;
  return registry;
}

void runInOrder(Registry& registry) {
  // The stable sort keeps equal orders in registration order.
  std::stable_sort(registry.begin(), registry.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& entry : registry) {
    if (entry.second) {
      entry.second();
    }
  }
}

}  // namespace

ModuleInitializer::ModuleInitializer(ModuleInitFunction function, uint32 order) {
  initializers().emplace_back(order, std::move(function));
}

ModuleTerminator::ModuleTerminator(ModuleInitFunction function, uint32 order) {
  terminators().emplace_back(order, std::move(function));
}

}  // namespace Steinberg

bool InitModule() {
  Steinberg::runInOrder(Steinberg::initializers());
  return true;
}

bool DeinitModule() {
  Steinberg::runInOrder(Steinberg::terminators());
  return true;
}
