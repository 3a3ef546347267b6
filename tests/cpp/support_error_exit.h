#pragma once

#include <gtest/gtest.h>

#include <functional>

// Fails the test unless the action ends in the module's error exit.
inline void expectErrorExit(const std::function<void()>& action) {
  try {
    action();
    ADD_FAILURE() << "no error exit";
  } catch (int code) {
    EXPECT_EQ(code, 1);
  }
}
