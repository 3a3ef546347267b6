#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "support_tools.h"

// A fresh scratch directory per test. The test also fails when it leaves pooled streams or
// registrations behind: every opened matrix must give them back.
class StorageFilesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& name) const { return scratch.path(name); }

  ScratchDir scratch;

 private:
  std::size_t handlesAtStart = 0;
  std::size_t writersAtStart = 0;
  std::size_t openAtStart = 0;
};

std::string readFileBytes(const std::string& fileName);
