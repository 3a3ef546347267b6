#include "publish.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "../foundations/logger.h"
#include "abstract_matrix.h"
#include "file_format.h"
#include "pair_lock.h"

namespace {

const std::string temporaryMark = ".qxtmp-";
const std::string asideMark = "-old";

SyncQuery syncQuery = nullptr;
PublicationStepHook stepHook = nullptr;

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

// "<pid>-<n>" at the start of rest, the publication a temporary belongs to; empty for none.
std::string keyOf(const std::string& rest) {
  if (pidOf(rest) == 0) return std::string();
  std::size_t end = rest.find('-') + 1;
  const std::size_t start = end;
  while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
  return end > start ? rest.substr(0, end) : std::string();
}

bool exists(const std::string& path) { return file_exists(path); }

std::string folderOf(const std::string& name) {
  const std::filesystem::path directory = std::filesystem::path(name).parent_path();
  return directory.empty() ? std::string(".") : directory.string();
}

bool syncWanted() { return syncQuery == nullptr || syncQuery(); }

// Waits until what was written to the file (or the folder's entries) is on the disk. A file
// system that cannot sync a folder says so with EINVAL; that is no failure of the publication.
bool syncPath(const std::string& path, bool folder) {
#if defined(_WIN32)
  (void)path;
  (void)folder;
  return true;
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return folder;
  int result;
  while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  const int failure = errno;
  ::close(fd);
  errno = failure;
  return result == 0 || (folder && (failure == EINVAL || failure == EBADF));
#endif
}

[[noreturn]] void failedToPublish(const std::string& destination) {
  errorLog << "Can not put '" << destination << "' in place: " << writeFailureReason() << "\n";
  errorLog << errorExit;
}

void syncOrFail(const std::string& path, const std::string& destination) {
  if (!syncPath(path, false)) failedToPublish(destination);
}

// Publications and recoveries in one folder take turns, across processes (an exclusive lock on
// the folder, which the kernel gives back however the holder ends) and across the threads of
// this one. Only the renames run under it, never the writing of a pair. A folder that gives no
// lock goes on unlocked.
class FolderTurn {
 public:
  explicit FolderTurn(const std::string& folder) : hold(turns()) {
#if !defined(_WIN32)
    fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (fd >= 0) {
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
#else
    (void)folder;
#endif
  }
  ~FolderTurn() {
#if !defined(_WIN32)
    if (fd >= 0) ::close(fd);
#endif
  }
  FolderTurn(const FolderTurn&) = delete;
  FolderTurn& operator=(const FolderTurn&) = delete;

 private:
  static std::mutex& turns() {
    static std::mutex mutex;
    return mutex;
  }
  std::lock_guard<std::mutex> hold;
  int fd = -1;
};

void renameStep(int& step) {
  ++step;
  if (stepHook != nullptr) stepHook(step);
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
  void run(int& step) {
    std::size_t done = 0;
    for (; done < planned.size(); ++done) {
      renameStep(step);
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

void removePairFiles(const std::string& base) {
  // The index file first: a data file without its index file is never taken for a pair, and a
  // temporary index file without its data file marks a data file already moved into place.
  std::remove((base + INDEX_FILE_SUFFIX).c_str());
  std::remove((base + DATA_FILE_SUFFIX).c_str());
}

void publishPairFiles(const std::string& temporaryBase, const std::string& destinationBase) {
  if (syncWanted()) {
    syncOrFail(temporaryBase + DATA_FILE_SUFFIX, destinationBase);
    syncOrFail(temporaryBase + INDEX_FILE_SUFFIX, destinationBase);
  }
  FolderTurn turn(folderOf(destinationBase));
  // No other process opens the old pair while it is moved aside, or has it open.
  ReplacementLock replacing(destinationBase, destinationBase);
  // The old files move aside under the temporary name: a failure puts them back, and after a
  // kill the next opening of this name finds them and does the same.
  const std::string aside = temporaryBase + asideMark;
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
  int step = 0;
  moves.run(step);
  // Committed: what is left of the old pair is removed by the next opening, should this end now.
  renameStep(step);
  if (syncWanted()) syncPath(folderOf(destinationBase), true);
  removePairFiles(aside);
}

void publishOneFile(const std::string& temporaryName, const std::string& destinationName) {
  if (syncWanted()) syncOrFail(temporaryName, destinationName);
  int step = 0;
  renameStep(step);
  if (std::rename(temporaryName.c_str(), destinationName.c_str()) != 0) {
    failedToPublish(destinationName);
  }
  if (syncWanted()) syncPath(folderOf(destinationName), true);
}

// Calls found(name) for every name in folder that starts with prefix.
template <class Found>
void forEachName(const std::string& folder, const std::string& prefix, Found found) {
#if defined(_WIN32)
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) found(name);
  }
#else
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return;
  while (const struct dirent* entry = ::readdir(directory)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) found(entry->d_name);
  }
  ::closedir(directory);
#endif
}

// The temporaries of one publication of a process that is gone, by what they are.
struct Leftovers {
  std::vector<std::filesystem::path> files;
  bool temporaryIndex = false;
  bool temporaryData = false;
  bool asideIndex = false;
  bool asideData = false;
};

// Puts the destination back as it was before a publication that was killed before its commit
// (the index file under the destination's name): the set-aside old files return, and a new data
// file already moved into place goes.
void recover(const std::string& destination, const std::string& base, const Leftovers& left) {
  const std::string indexName = destination + INDEX_FILE_SUFFIX;
  const std::string dataName = destination + DATA_FILE_SUFFIX;
  // The temporary index file is the last to move: without it, the publication had committed,
  // and a name now empty was emptied since (its pair removed), not by the publication.
  if (exists(indexName) || !left.temporaryIndex) return;
  if (left.asideIndex) {
    if (left.asideData) {
      std::rename((base + asideMark + DATA_FILE_SUFFIX).c_str(), dataName.c_str());
    }
    std::rename((base + asideMark + INDEX_FILE_SUFFIX).c_str(), indexName.c_str());
  } else if (left.asideData) {
    std::rename((base + asideMark + DATA_FILE_SUFFIX).c_str(), dataName.c_str());
  } else if (left.temporaryIndex && !left.temporaryData && exists(dataName)) {
    // A new pair whose data file was moved into place, and its index file not.
    std::remove(dataName.c_str());
  }
}

}  // namespace

std::string writeFailureReason() {
  switch (errno) {
    case ENOSPC:
      return "no space left on the disk";
    case EFBIG:
      return "the file size limit was reached";
#if defined(EDQUOT)
    case EDQUOT:
      return "the disk quota is used up";
#endif
    default:
      return std::strerror(errno);
  }
}

SyncQuery setSyncQuery(SyncQuery query) {
  SyncQuery previous = syncQuery;
  syncQuery = query;
  return previous;
}

PublicationStepHook setPublicationStepHook(PublicationStepHook hook) {
  PublicationStepHook previous = stepHook;
  stepHook = hook;
  return previous;
}

void sweepTemporaries(const std::string& destination) {
  namespace fs = std::filesystem;
  const fs::path target(destination);
  const std::string file = target.filename().string();
  if (file.empty()) return;
  const std::string prefix = file + temporaryMark;
  const std::string folder = folderOf(destination);
  std::map<std::string, Leftovers> gone;
  // Every opening asks: the folder is read by name only, without a status per entry, so that a
  // folder of thousands of files costs little.
  forEachName(folder, prefix, [&](const std::string& name) {
    const std::string rest = name.substr(prefix.size());
    const std::string key = keyOf(rest);
    if (key.empty() || !processIsGone(pidOf(rest))) return;
    Leftovers& left = gone[key];
    left.files.push_back(fs::path(folder) / name);
    const std::string tail = rest.substr(key.size());
    if (tail == INDEX_FILE_SUFFIX) left.temporaryIndex = true;
    if (tail == DATA_FILE_SUFFIX) left.temporaryData = true;
    if (tail == asideMark + INDEX_FILE_SUFFIX) left.asideIndex = true;
    if (tail == asideMark + DATA_FILE_SUFFIX) left.asideData = true;
  });
  if (gone.empty()) return;
  FolderTurn turn(folder);
  std::error_code error;
  for (const auto& [key, left] : gone) {
    recover(destination, destination + temporaryMark + key, left);
    for (const fs::path& path : left.files) fs::remove(path, error);
  }
}

bool isTemporaryName(const std::string& name) {
  const std::string file = std::filesystem::path(name).filename().string();
  const std::string::size_type mark = file.find(temporaryMark);
  return mark != std::string::npos && mark > 0 &&
         pidOf(file.substr(mark + temporaryMark.size())) > 0;
}

namespace {

std::string freshTemporaryName(const std::string& destination) {
  static std::mutex counting;
  static unsigned long made = 0;
  for (;;) {
    unsigned long number;
    {
      std::lock_guard<std::mutex> hold(counting);
      number = ++made;
    }
    std::string name = destination + temporaryMark + std::to_string(currentProcess()) + "-" +
                       std::to_string(number);
    if (!exists(name) && !headerOrDataExists(name) && !headerOrDataExists(name + asideMark)) {
      return name;
    }
  }
}

}  // namespace

Publication::Publication(std::string destination, Kind kind)
    : destination_(std::move(destination)), kind_(kind) {
  if (kind_ == Kind::pair) {
    // In turn with the publications of the folder: another replacement of this name holds the
    // pair's lock only during its turn, and is not taken for an opening elsewhere.
    FolderTurn turn(folderOf(destination_));
    refuseIfOpenElsewhere(destination_, destination_);
  }
  sweepTemporaries(destination_);
  temporary_ = freshTemporaryName(destination_);
}

Publication::~Publication() {
  if (!done_) discard();
}

void Publication::publish() {
  if (kind_ == Kind::pair) {
    publishPairFiles(temporary_, destination_);
  } else {
    publishOneFile(temporary_, destination_);
  }
  done_ = true;
}

void Publication::discard() {
  if (kind_ == Kind::pair) {
    removePairFiles(temporary_);
  } else {
    std::remove(temporary_.c_str());
  }
  done_ = true;
}

ScratchPair::ScratchPair(const std::string& neighbour) {
  sweepTemporaries(neighbour);
  name_ = freshTemporaryName(neighbour);
}

ScratchPair::~ScratchPair() { removePairFiles(name_); }

UnfinishedPair::~UnfinishedPair() {
  // A pair of that name open in this process is someone else's and stays.
  if (!name_.empty() && !AbstractMatrix::isOpen(name_)) removePairFiles(name_);
}
