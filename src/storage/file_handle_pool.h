#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "../foundations/types.h"

// One open file shared by every handle that asked for the same file in the same mode. Transfers
// are positioned reads and writes of the descriptor (one system call each, no seek, no stream
// buffer): a write has reached the file when it returns, so a reader of the same file sees it.
class RealHandlerWrapper {
 public:
  RealHandlerWrapper() = default;
  RealHandlerWrapper(const RealHandlerWrapper&) = delete;
  RealHandlerWrapper& operator=(const RealHandlerWrapper&) = delete;
  ~RealHandlerWrapper();

  int useCount = 0;
  // The open descriptor; -1 when closed or when opening failed.
  int fd = -1;
  std::string fileName;
  bool readOnly = false;
  // Its entry in ReusableFileHandle::openHandles, fixed when it was opened: the working
  // directory may change while it is shared.
  std::string poolKey;

  bool open(const std::string& name, bool readOnly);
  void close();
  // True when all bytes were moved, at the absolute position.
  bool transfer(FilePos position, FilePos length, char* data, bool writeAction);
  // True while the file is open: every write has reached it already.
  bool flush();
  // The bytes [position, position + length) of the file through a read-only mapping of the
  // whole file, or null when the file is shorter now (it was cut behind the handle's back: the
  // caller then reads and reports the short read) or cannot be mapped. The pointer serves until
  // the next call on any handle of this file. It sees every write to the file at once.
  const char* mapped(FilePos position, FilePos length);

 private:
  void unmap();
  void* mapping = nullptr;
  std::size_t mappedLength = 0;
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
  // A transfer of any length at an absolute position; curPos ends after it.
  bool transferAt(FilePos position, FilePos length, char* data, bool writeAction);
  bool flush();
  // RealHandlerWrapper::mapped of the shared file; null for a handle without a file.
  const char* mapped(FilePos position, FilePos length);
  static Index testGetNumHandles();
};
