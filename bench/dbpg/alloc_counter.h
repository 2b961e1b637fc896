#pragma once
// Counts heap allocations of the benchmark process, reported per operation.

#include <cstdint>

namespace tarvik::bench {

uint64_t Allocations();

}  // namespace tarvik::bench
