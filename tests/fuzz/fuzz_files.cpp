/*
 * Keeps one process's fuzz inputs in a scratch directory, created on first use; writing and
 * clearing both reach it through the same accessor.
 */
#include "fuzz_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Never destroyed: the removal at exit runs after static objects are gone.
const std::string* makeDirectory() {
  // The process id keeps fuzzers running in parallel out of each other's files.
  auto* dir = new std::string(
      (std::filesystem::temp_directory_path() / ("quendrix-fuzz-" + std::to_string(::getpid())))
          .string());
  std::filesystem::create_directories(*dir);
  return dir;
}

}  // namespace

const std::string& fuzzDirectory() {
  static const std::string* dir = makeDirectory();
  // The static initializer registers the handler once, however often this is called.
  static const int removal = std::atexit([] { std::filesystem::remove_all(*dir); });
  (void)removal;
  return *dir;
}

std::string writeFuzzFile(const std::string& name, const uint8_t* data, std::size_t size) {
  const std::string path = fuzzDirectory() + "/" + name;
  // Closed on return, so the bytes are flushed before the caller opens the path.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

void clearFuzzDirectory() {
  // Only the contents go: the directory is created once, and later writes need it.
  for (const auto& entry : std::filesystem::directory_iterator(fuzzDirectory())) {
    std::filesystem::remove_all(entry.path());
  }
}
