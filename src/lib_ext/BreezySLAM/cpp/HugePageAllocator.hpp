#ifndef BREEZYSLAM_HUGE_PAGE_ALLOCATOR_HPP
#define BREEZYSLAM_HUGE_PAGE_ALLOCATOR_HPP

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

// Storage for large arrays read in scattered order, such as the occupancy
// grid: a beam across the rows touches a new row, and so with ordinary 4 KiB
// pages a new page, on nearly every cell, and each of those costs a
// translation miss once the map has left the caches. Blocks of at least one
// huge page are aligned to it and offered to the kernel for transparent huge
// pages (MADV_HUGEPAGE), so the default map takes four translations instead
// of two thousand. Where the kernel does not take the advice the storage
// works as any other. Smaller blocks come from the ordinary heap.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;

  HugePageAllocator() = default;
  template <class U>
  explicit HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(size_t count) {
    const size_t bytes = count * sizeof(T);
    if (bytes < HUGE_PAGE_BYTES) {
      void* block = std::malloc(bytes);
      if (block == nullptr) throw std::bad_alloc();
      return static_cast<T*>(block);
    }
    const size_t rounded = (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    void* block = std::aligned_alloc(HUGE_PAGE_BYTES, rounded);
    if (block == nullptr) throw std::bad_alloc();
    ::madvise(block, rounded, MADV_HUGEPAGE);
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t) { std::free(block); }

  friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) { return true; }
  friend bool operator!=(const HugePageAllocator&, const HugePageAllocator&) { return false; }
};

#endif
