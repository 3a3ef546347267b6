#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "../storage/abstract_matrix.h"
#include "../storage/file_format.h"
#include "../storage/pair_check.h"
#include "../storage/pair_lock.h"
#include "../storage/pair_room.h"
#include "../storage/publish.h"
#include "entry_frame.h"

namespace {

// The publications that R has under way, by temporary name: R makes and fills the pair in calls
// of its own between taking the name and publishing it.
std::map<std::string, std::unique_ptr<Publication>>& rPublications() {
  static std::map<std::string, std::unique_ptr<Publication>> underWay;
  return underWay;
}

// Answers options(quendrix.sync): anything but FALSE syncs. Asked on R's thread, by publications
// of the calls that R makes.
bool syncOption() {
  static SEXP option = nullptr;
  if (option == nullptr) option = Rf_install("quendrix.sync");
  SEXP value = Rf_GetOption1(option);
  return !(TYPEOF(value) == LGLSXP && Rf_xlength(value) == 1 && LOGICAL(value)[0] == FALSE);
}

// Publications ask R whether to sync from the moment the library is loaded.
const SyncQuery installedSyncQuery = setSyncQuery(syncOption);

// The one argument of these entry points: a pair's name, or a temporary pair's name.
bool pairArgument(SEXP x, const char* what, std::string& base) {
  if (!argString(x, what, base)) return false;
  base = extract_base_file_name(base);
  return true;
}

}  // namespace

// Reserves the blocks of the data file of an existing pair, so that a disk without room refuses
// now rather than at a later write. TRUE, or NULL after the message naming the room needed and
// free.
SEXP reserve_pair_R(SEXP fileName) {
  return guarded([&]() -> SEXP {
    std::string base;
    if (!pairArgument(fileName, "fileName", base)) return R_NilValue;
    reservePairRoom(base);
    return logicalResult(true);
  });
}

// A fresh temporary name beside the pair destination, for a pair that R makes and fills before
// publishing it with publish_pair_R; stale temporaries of the destination are removed first.
SEXP temporary_pair_name_R(SEXP destination) {
  return guarded([&]() -> SEXP {
    std::string base;
    if (!pairArgument(destination, "destination", base)) return R_NilValue;
    std::unique_ptr<Publication> publication(new Publication(base, Publication::Kind::pair));
    const std::string temporary = publication->temporary();
    rPublications()[temporary] = std::move(publication);
    SEXP result = allocVectorSafe(STRSXP, 1);
    ProtectScope protect(result);
    SET_STRING_ELT(result, 0, mkCharSafe(temporary));
    return result;
  });
}

// Renames the closed temporary pair into place as destination (data file first, index file
// last), replacing a closed pair of that name. TRUE, or NULL after the message; the temporary
// pair is then still there, for remove_temporary_pair_R.
SEXP publish_pair_R(SEXP temporaryName, SEXP destination) {
  return guarded([&]() -> SEXP {
    std::string temporary;
    std::string base;
    if (!pairArgument(temporaryName, "temporary", temporary) ||
        !pairArgument(destination, "destination", base)) {
      return R_NilValue;
    }
    auto found = rPublications().find(temporary);
    if (found == rPublications().end() || found->second->destination() != base) {
      reportError("'%s' is not the name of a temporary pair of '%s'\n", temporary.c_str(),
                  base.c_str());
      return R_NilValue;
    }
    AbstractMatrix::refuseIfOpen(temporary);
    AbstractMatrix::refuseIfOpen(base);
    found->second->publish();
    rPublications().erase(found);
    return logicalResult(true);
  });
}

// Removes both files of a temporary pair that will not be published. TRUE.
SEXP remove_temporary_pair_R(SEXP temporaryName) {
  return guarded([&]() -> SEXP {
    std::string temporary;
    if (!pairArgument(temporaryName, "temporary", temporary)) return R_NilValue;
    // Only what temporary_pair_name_R gave out: a pair of any other name is not removed here.
    auto found = rPublications().find(temporary);
    if (found == rPublications().end()) {
      reportError("'%s' is not the name of a temporary pair\n", temporary.c_str());
      return R_NilValue;
    }
    AbstractMatrix::refuseIfOpen(temporary);
    rPublications().erase(found);
    return logicalResult(true);
  });
}

// Puts back what a killed replacement of the pair set aside, and removes what killed
// publications of its name left, as every opening and creation does first. TRUE.
SEXP recover_pair_R(SEXP fileName) {
  return guarded([&]() -> SEXP {
    std::string base;
    if (!pairArgument(fileName, "fileName", base)) return R_NilValue;
    sweepTemporaries(base);
    return logicalResult(true);
  });
}

// Removes both files of a pair that no other process has open (this process's openings are the
// caller's to close first). TRUE, or NULL after the message.
SEXP remove_pair_R(SEXP fileName) {
  return guarded([&]() -> SEXP {
    std::string base;
    if (!pairArgument(fileName, "fileName", base)) return R_NilValue;
    removePairLocked(base, base);
    return logicalResult(true);
  });
}

// Why the files of a pair cannot be opened as one: list(c(problem, size, expected size, rows,
// columns, type code), the index file's first bytes), the problem 0 none, 1 a file missing, 2 no
// pair's index file, 3 the index file's size, 4 the data file's size, 5 an interrupted addition of
// columns, its size the columns past the header (see diagnosePair).
SEXP pair_check_R(SEXP fileName) {
  return guarded([&]() -> SEXP {
    std::string base;
    if (!pairArgument(fileName, "fileName", base)) return R_NilValue;
    const PairDiagnosis d = diagnosePair(base);
    SEXP result = allocVectorSafe(VECSXP, 2);
    ProtectScope protect(result);
    SEXP numbers = allocVectorSafe(REALSXP, 6);
    SET_VECTOR_ELT(result, 0, numbers);
    const double values[] = {static_cast<double>(d.problem), static_cast<double>(d.size),
                             static_cast<double>(d.expected), static_cast<double>(d.rows),
                             static_cast<double>(d.columns), static_cast<double>(d.type)};
    for (int k = 0; k < 6; ++k) REAL(numbers)[k] = values[k];
    SEXP bytes = allocVectorSafe(RAWSXP, static_cast<R_xlen_t>(d.firstBytes.size()));
    SET_VECTOR_ELT(result, 1, bytes);
    if (!d.firstBytes.empty()) std::memcpy(RAW(bytes), d.firstBytes.data(), d.firstBytes.size());
    return result;
  });
}

// The name under which the module knows a pair (suffix stripped, directory made absolute),
// then its index file, its data file, the intermediate pair that text import writes on the
// way to it, and the default name of its transposed pair.
SEXP pair_name_R(SEXP nameArg) {
  return guarded([&]() -> SEXP {
    std::string name;
    if (!argString(nameArg, "file name", name)) return R_NilValue;
    const std::string pair = normalizedPairName(name);
    SEXP result = allocVectorSafe(STRSXP, 5);
    ProtectScope protect(result);
    SET_STRING_ELT(result, 0, mkCharSafe(pair));
    SET_STRING_ELT(result, 1, mkCharSafe(pair + INDEX_FILE_SUFFIX));
    SET_STRING_ELT(result, 2, mkCharSafe(pair + DATA_FILE_SUFFIX));
    SET_STRING_ELT(result, 3, mkCharSafe(pair + "_tntmp"));
    SET_STRING_ELT(result, 4, mkCharSafe(pair + "_transposed"));
    return result;
  });
}

// c(open in this process, open for writing in this process) for a pair by name.
SEXP pair_open_R(SEXP nameArg) {
  return guarded([&]() -> SEXP {
    std::string name;
    if (!argString(nameArg, "file name", name)) return R_NilValue;
    const bool open = AbstractMatrix::isOpen(name);
    const bool writing =
        AbstractMatrix::fileNamesOpenForWriting.count(normalizedPairName(name)) > 0;
    SEXP result = allocVectorSafe(LGLSXP, 2);
    LOGICAL(result)[0] = open ? TRUE : FALSE;
    LOGICAL(result)[1] = writing ? TRUE : FALSE;
    return result;
  });
}

const R_CallMethodDef fileEntryPoints[] = {
    {"remove_pair_R", (DL_FUNC)&remove_pair_R, 1},
    {"recover_pair_R", (DL_FUNC)&recover_pair_R, 1},
    {"pair_check_R", (DL_FUNC)&pair_check_R, 1},
    {"reserve_pair_R", (DL_FUNC)&reserve_pair_R, 1},
    {"temporary_pair_name_R", (DL_FUNC)&temporary_pair_name_R, 1},
    {"publish_pair_R", (DL_FUNC)&publish_pair_R, 2},
    {"remove_temporary_pair_R", (DL_FUNC)&remove_temporary_pair_R, 1},
    {"pair_name_R", (DL_FUNC)&pair_name_R, 1},
    {"pair_open_R", (DL_FUNC)&pair_open_R, 1},
    {nullptr, nullptr, 0}};
