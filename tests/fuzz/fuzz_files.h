#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A directory of this process's own for the files a fuzzer writes, removed at exit.
const std::string& fuzzDirectory();
// Writes the bytes to a file of the fuzz directory and returns its path.
std::string writeFuzzFile(const std::string& name, const uint8_t* data, std::size_t size);
// Removes every file of the fuzz directory, so that each input starts from nothing.
void clearFuzzDirectory();
