// Fixed-length kernel tables whose every index is checked: a read or write outside the
// table traps with the runtime's RangeError instead of touching other memory.
#pragma once

#include <cstddef>

#include "kernel/kernel_runtime.h"

namespace quarn {

template <typename T, size_t N>
struct KernelTable {
  static constexpr size_t kLength = N;

  T items[N];

  T& at(size_t index) {
    if (index >= N) {
      mlr_trap_index_out_of_bounds(index, N);
    }
    return items[index];
  }
  const T& at(size_t index) const {
    if (index >= N) {
      mlr_trap_index_out_of_bounds(index, N);
    }
    return items[index];
  }

  // The count elements from start on, checked as a whole.
  T* window(size_t start, size_t count) {
    if (start > N || count > N - start) {
      mlr_trap_index_out_of_bounds(start >= N ? start : start + count - 1, N);
    }
    return items + start;
  }
};

}  // namespace quarn
