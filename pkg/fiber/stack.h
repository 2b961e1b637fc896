#pragma once
// Coroutine stacks: mapped once with a guard page below the usable part and kept in a cache of
// the worker thread, so starting a coroutine costs no system call. Private to pkg/fiber.

#include <boost/context/stack_context.hpp>

namespace tarvik::fiber::detail {

// The allocator Boost.Context asks for a coroutine's stack.
struct StackAllocator {
  boost::context::stack_context allocate();
  void deallocate(boost::context::stack_context& sc) noexcept;
};

}  // namespace tarvik::fiber::detail
