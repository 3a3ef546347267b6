#pragma once

#include <fstream>
#include <map>
#include <string>

#include "../foundations/types.h"

// One open stream shared by every handle that asked for the same file in the same mode.
class RealHandlerWrapper {
 public:
  int useCount = 0;
  std::fstream stream;
  std::string fileName;
  bool readOnly = false;
  // Its entry in ReusableFileHandle::openHandles, fixed when it was opened: the working
  // directory may change while it is shared.
  std::string poolKey;

  bool open(const std::string& name, bool readOnly);
  void close();
  // True when all bytes were moved.
  bool blockWriteOrRead(Index length, char* data, bool writeAction);
  void fseek(FilePos position);
  // True when the stream took every byte written so far.
  bool flush();
};

// A lightweight per-user handle on a pooled stream; keeps its own position. It holds one use of
// the shared stream, so it moves but cannot be copied: a copy would close the stream a second
// time.
class ReusableFileHandle {
 public:
  ReusableFileHandle() = default;
  ReusableFileHandle(const ReusableFileHandle&) = delete;
  ReusableFileHandle& operator=(const ReusableFileHandle&) = delete;
  // The handle moved from is left empty, as close() leaves it.
  ReusableFileHandle(ReusableFileHandle&& other) noexcept;
  ReusableFileHandle& operator=(ReusableFileHandle&& other) noexcept;

  bool isOk = false;
  FilePos curPos = 0;
  std::string fileName;
  bool readOnly = false;
  RealHandlerWrapper* realHandler = nullptr;

  static std::map<std::string, RealHandlerWrapper*> openHandles;

  static ReusableFileHandle getHandle(std::string fileName, bool readOnly);
  // Leaves the handle empty, so that closing it twice cannot release a sharer's stream.
  void close();
  void fseek(FilePos position);
  // Positions the shared stream at curPos, transfers, advances curPos. Returns false when
  // fewer bytes than asked were moved; the owner reports it.
  bool blockWriteOrRead(Index length, char* data, bool writeAction);
  // A transfer of any length at an absolute position, in pieces that each transfer can take.
  bool transferAt(FilePos position, FilePos length, char* data, bool writeAction);
  bool flush();
  static Index testGetNumHandles();
};
