// The sanitised build switches stacks with Boost.Context's ucontext form, which keeps the record
// of the running context in a per-thread slot that its prebuilt library (made for the assembly
// form) does not provide. This is that slot.
#if defined(BOOST_USE_UCONTEXT)

#include <boost/context/fiber.hpp>

namespace boost::context::detail {
namespace {

// The record that stands for a thread's own stack, made when the thread first switches.
struct ThreadRecord {
  fiber_activation_record* main = new fiber_activation_record();
  fiber_activation_record* current = main;
  ~ThreadRecord() { delete main; }
};

}  // namespace

fiber_activation_record*& fiber_activation_record::current() noexcept {
  thread_local ThreadRecord record;
  return record.current;
}

}  // namespace boost::context::detail

#endif
