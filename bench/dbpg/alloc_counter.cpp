/*
 * Replaces global new and delete over malloc and free, counting calls to new so callers can
 * subtract two readings.
 */
#include "bench/dbpg/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> allocations{0};
}

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would throw here, so size 0 requests one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tarvik::bench {
uint64_t Allocations() { return allocations.load(std::memory_order_relaxed); }
}  // namespace tarvik::bench
