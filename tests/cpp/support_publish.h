#pragma once

// What a publication can leave behind. Header-only.

#include <filesystem>
#include <string>
#include <vector>

// The names in directory that are temporaries of a publication.
inline std::vector<std::string> temporariesIn(const std::string& directory) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".qxtmp-") != std::string::npos) found.push_back(name);
  }
  return found;
}

// True while a temporary of destination (a pair's base name or a file's name) exists.
inline bool temporaryOfExists(const std::string& destination) {
  const std::filesystem::path target(destination);
  const std::string prefix = target.filename().string() + ".qxtmp-";
  for (const std::string& name : temporariesIn(target.parent_path().string())) {
    if (name.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}
