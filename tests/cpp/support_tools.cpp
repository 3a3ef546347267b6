/*
 * Gives each test a randomly named directory under the system's temporary directory and deletes it
 * when the object goes.
 */
#include "support_tools.h"

#include <filesystem>
#include <fstream>
#include <random>

ScratchDir::ScratchDir() {
  std::random_device seed;
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("quendrix_tools_" + std::to_string(seed()) + std::to_string(seed()));
  std::filesystem::create_directories(dir);
  root = dir.string();
}

ScratchDir::~ScratchDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

std::string ScratchDir::path(const std::string& name) const { return root + "/" + name; }

std::string ScratchDir::write(const std::string& name, const std::string& content) const {
  std::string file = path(name);
  std::ofstream out(file, std::ios::binary);
  out << content;
  return file;
}
