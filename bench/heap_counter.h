#pragma once
// Heap counting for benchmark programs: every operator new of the process
// goes through here. Include it in exactly one source file of a program.

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
struct HeapCounter {
  std::size_t current = 0;  // bytes in use, as malloc_usable_size counts them
  std::size_t peak = 0;     // the largest `current` since it was last reset
};
HeapCounter heap;

void* countedAllocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  heap.current += malloc_usable_size(block);
  heap.peak = std::max(heap.peak, heap.current);
  return block;
}
void countedFree(void* block) noexcept {
  if (block == nullptr) return;
  heap.current -= malloc_usable_size(block);
  std::free(block);
}
}  // namespace

// g++ pairs these malloc-based news with free and warns; they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) { return countedAllocate(size); }
void* operator new[](std::size_t size) { return countedAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return countedAllocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return countedAllocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { countedFree(block); }
void operator delete[](void* block) noexcept { countedFree(block); }
void operator delete(void* block, std::size_t) noexcept { countedFree(block); }
void operator delete[](void* block, std::size_t) noexcept { countedFree(block); }
#pragma GCC diagnostic pop
