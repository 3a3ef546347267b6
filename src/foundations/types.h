#pragma once

#include <cstdint>

// Every count and index of the module: variables, observations, element numbers.
// 32 bits, as in the file header.
using Index = std::uint32_t;

// Byte positions and file sizes: 64 bits, so that data files of 4 GiB and more work.
using FilePos = std::uint64_t;
