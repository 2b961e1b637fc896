#include "pkg/fiber/stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "pkg/fiber/fiber.h"

namespace tarvik::fiber::detail {
namespace {

// Stacks kept per thread for reuse; more than this many freed at once are unmapped.
constexpr size_t kCachedStacks = 64;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

size_t MappedSize() { return kStackSize + PageSize(); }

struct Cache {
  std::vector<void*> bases;
  ~Cache() {
    for (void* b : bases) munmap(b, MappedSize());
  }
};

thread_local Cache cache;

}  // namespace

boost::context::stack_context StackAllocator::allocate() {
  void* base = nullptr;
  if (!cache.bases.empty()) {
    base = cache.bases.back();
    cache.bases.pop_back();
  } else {
    base = mmap(nullptr, MappedSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    // The lowest page stays inaccessible: stacks grow down into it on overflow.
    if (mprotect(base, PageSize(), PROT_NONE) != 0) {
      munmap(base, MappedSize());
      throw std::bad_alloc();
    }
  }
  boost::context::stack_context sc;
  sc.size = kStackSize;
  sc.sp = static_cast<char*>(base) + MappedSize();
  return sc;
}

void StackAllocator::deallocate(boost::context::stack_context& sc) noexcept {
  void* base = static_cast<char*>(sc.sp) - MappedSize();
  if (cache.bases.size() < kCachedStacks) {
    cache.bases.push_back(base);
    return;
  }
  munmap(base, MappedSize());
}

}  // namespace tarvik::fiber::detail
