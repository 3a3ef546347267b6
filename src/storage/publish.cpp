#include "publish.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>
#endif

#include "../foundations/logger.h"
#include "file_format.h"
#include "pair_lock.h"

namespace {

const std::string temporaryMark = ".qxtmp-";

long currentProcess() {
#if defined(_WIN32)
  return 0;
#else
  return static_cast<long>(getpid());
#endif
}

// A process that the system no longer knows. A process of another user, or one that cannot be
// asked, counts as alive: its files are not ours to remove.
bool processIsGone(long pid) {
#if defined(_WIN32)
  (void)pid;
  return false;
#else
  if (pid <= 0 || pid == currentProcess()) return false;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#endif
}

// The pid in "<pid>-<n>...", or 0 when the text does not start that way.
long pidOf(const std::string& rest) {
  std::size_t digits = 0;
  long pid = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 12) {
    pid = pid * 10 + (rest[digits] - '0');
    ++digits;
  }
  if (digits == 0 || digits >= rest.size() || rest[digits] != '-') return 0;
  return pid;
}

bool exists(const std::string& path) { return file_exists(path); }

[[noreturn]] void failedToPublish(const std::string& destination) {
  errorLog << "Can not put '" << destination << "' in place: " << std::strerror(errno) << "\n";
  errorLog << errorExit;
}

// One rename of a publication, remembered so that it can be undone.
struct Move {
  std::string from;
  std::string to;
};

// Performs the moves in order; when one fails, undoes those done, in reverse, and fails.
class Moves {
 public:
  explicit Moves(std::string destination) : destination(std::move(destination)) {}
  void add(std::string from, std::string to) {
    planned.push_back({std::move(from), std::move(to)});
  }
  void run() {
    std::size_t done = 0;
    for (; done < planned.size(); ++done) {
      if (std::rename(planned[done].from.c_str(), planned[done].to.c_str()) != 0) break;
    }
    if (done == planned.size()) return;
    const int failure = errno;
    while (done > 0) {
      --done;
      std::rename(planned[done].to.c_str(), planned[done].from.c_str());
    }
    errno = failure;
    failedToPublish(destination);
  }

 private:
  std::string destination;
  std::vector<Move> planned;
};

}  // namespace

void removeStaleTemporaries(const std::string& destination) {
  namespace fs = std::filesystem;
  const fs::path target(destination);
  const std::string prefix = target.filename().string() + temporaryMark;
  fs::path directory = target.parent_path();
  if (directory.empty()) directory = ".";
  std::error_code error;
  std::vector<fs::path> stale;
  for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (processIsGone(pidOf(name.substr(prefix.size())))) stale.push_back(entry->path());
  }
  for (const fs::path& file : stale) fs::remove(file, error);
}

bool isTemporaryName(const std::string& name) {
  const std::string file = std::filesystem::path(name).filename().string();
  const std::string::size_type mark = file.find(temporaryMark);
  return mark != std::string::npos && mark > 0 &&
         pidOf(file.substr(mark + temporaryMark.size())) > 0;
}

std::string temporaryNameFor(const std::string& destination) {
  static unsigned long made = 0;
  removeStaleTemporaries(destination);
  for (;;) {
    std::string name = destination + temporaryMark + std::to_string(currentProcess()) + "-" +
                       std::to_string(++made);
    if (!exists(name) && !headerOrDataExists(name)) return name;
  }
}

void refuseIfWrittenElsewhere(const std::string& destinationBase) {
  refuseIfOpenElsewhere(destinationBase, destinationBase);
}

void publishPair(const std::string& temporaryBase, const std::string& destinationBase) {
  // No other process opens the old pair while it is moved aside, or has it open.
  ReplacementLock replacing(destinationBase, destinationBase);
  // The old files move aside under the temporary name, so a failure can put them back and a
  // kill leaves them where the next operation on this destination finds them.
  const std::string aside = temporaryBase + "-old";
  Moves moves(destinationBase);
  for (const std::string& suffix : {INDEX_FILE_SUFFIX, DATA_FILE_SUFFIX}) {
    const std::string old = destinationBase + suffix;
    if (!exists(old)) continue;
    // Only files are replaced: whatever else holds the name is not the old pair.
    std::error_code error;
    if (!std::filesystem::is_regular_file(old, error)) {
      errno = EEXIST;
      failedToPublish(old);
    }
    moves.add(old, aside + suffix);
  }
  moves.add(temporaryBase + DATA_FILE_SUFFIX, destinationBase + DATA_FILE_SUFFIX);
  moves.add(temporaryBase + INDEX_FILE_SUFFIX, destinationBase + INDEX_FILE_SUFFIX);
  moves.run();
  std::remove((aside + INDEX_FILE_SUFFIX).c_str());
  std::remove((aside + DATA_FILE_SUFFIX).c_str());
}

void publishFile(const std::string& temporaryName, const std::string& destinationName) {
  if (std::rename(temporaryName.c_str(), destinationName.c_str()) != 0) {
    failedToPublish(destinationName);
  }
}

void removeTemporaryPair(const std::string& temporaryBase) {
  std::remove((temporaryBase + INDEX_FILE_SUFFIX).c_str());
  std::remove((temporaryBase + DATA_FILE_SUFFIX).c_str());
}
