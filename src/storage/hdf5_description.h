#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../foundations/types.h"

// A small HDF5 file (superblock version 2, version 2 object headers) whose one dataset, "x",
// keeps its elements in the data file of a pair, as external storage: HDF5 readers see the pair
// in place. The dataset's dimensions are (variables, observations) in HDF5's order, slowest
// first, which readers that reverse them to column-major order (R's) see as observations by
// variables; its element type is that of the pair, little-endian, and its fill value the type's
// missing-value marker.
std::vector<unsigned char> hdf5Description(const std::string& dataFile, Index observations,
                                           Index variables, int type);

// Bob Jenkins' lookup3 hash (hashlittle, initial value 0), HDF5's checksum of its metadata.
std::uint32_t lookup3(const unsigned char* bytes, std::size_t length);
