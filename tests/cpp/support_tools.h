#pragma once

#include <string>

// A fresh directory for one test's files, removed with everything in it afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The path of name inside the directory.
  std::string path(const std::string& name) const;
  // Writes content to the file name inside the directory and returns its path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string root;
};
