#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "../foundations/interruption.h"
#include "../foundations/logger.h"
#include "pair_room.h"
#include "publish.h"
#include "tarnel.h"
#include "text_export.h"

namespace {

// What one save copies: a null index list takes every source variable or observation in order.
struct Selection {
  Index varCount;
  Index* varIndexes;
  Index obsCount;
  Index* obsIndexes;
};

// The texts of a failed buffer allocation, and which buffer is asked for first.
struct BufferPlan {
  const char* inFailure;
  const char* outFailure;
  bool outFirst;
};

const BufferPlan tmpvariablePlan = {"can not allocate memory for tmpvariable\n\n",
                                    "can not allocate memory for tmpvariable\n\n", false};

Index sourceIndex(const Index* indexes, Index position) {
  return indexes == nullptr ? position : indexes[position];
}

std::unique_ptr<char[]> variableBuffer(std::size_t bytes, const char* failure) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[bytes]);
  if (!buffer) {
    errorLog << failure;
    errorLog << errorExit;
  }
  return buffer;
}

// A pair that is open in this process is never replaced: its files would change under a live
// matrix, the source itself included. For the saves that refuse an existing pair, that
// refusal comes first, with its own message.
std::string destinationPair(const std::string& newFileName, const char* existsEnding) {
  const std::string base = extract_base_file_name(newFileName);
  if (existsEnding != nullptr && headerOrDataExists(base)) {
    errorLog << "File " << newFileName << existsEnding << "\n";
    errorLog << errorExit;
  }
  AbstractMatrix::refuseIfOpen(newFileName);
  return base;
}

// Variables are gathered a batch at a time, a batch of up to this many bytes (at least one
// variable), and each batch reaches the new data file in one write.
constexpr std::size_t batchBytes = 16 << 20;

// The names go through a Tarnel on the new pair that holds them in memory and writes them in
// one go when it closes, also when a step fails on the way, so its name never stays registered.
void copyNames(Tarnel& source, const std::string& base, const Selection& selection) {
  Tarnel target(base, 1);
  target.cacheAllNames(true);
  for (Index i = 0; i < selection.obsCount; ++i) {
    target.writeObservationName(i,
                                source.readObservationName(sourceIndex(selection.obsIndexes, i)));
  }
  for (Index j = 0; j < selection.varCount; ++j) {
    target.writeVariableName(j, source.readVariableName(sourceIndex(selection.varIndexes, j)));
  }
}

// The selected variables are read straight from the data file (the listed observations
// gathered from its mapping, whole variables with one read each), never through the source's
// window: a selection in any order would otherwise move the window, and read all it spans, for
// every variable. An interrupt is honoured between batches.
void copyData(Tarnel& source, const std::string& base, const Selection& selection,
              const BufferPlan& plan) {
  const bool selectsObservations = selection.obsIndexes != nullptr;
  const std::size_t variableBytes = std::size_t(source.getElementSize()) * selection.obsCount;
  // Variables without observations hold no data: the new data file is complete as created.
  if (variableBytes == 0) {
    checkInterrupt();
    return;
  }
  const Index batch = static_cast<Index>(std::min<std::size_t>(
      std::max<std::size_t>(batchBytes / variableBytes, 1), selection.varCount));
  if (batch == 0) return;
  std::unique_ptr<char[]> buffer =
      variableBuffer(variableBytes * batch,
                     selectsObservations && plan.outFirst ? plan.outFailure : plan.inFailure);
  ReusableFileHandle data = ReusableFileHandle::getHandle(base + DATA_FILE_SUFFIX, false);
  struct CloseHandle {
    ReusableFileHandle& handle;
    ~CloseHandle() { handle.close(); }
  } closeData{data};
  if (!data.isOk) {
    errorLog << "Opening file " << base << DATA_FILE_SUFFIX << " for write & read failed\n";
    errorLog << errorExit;
  }
  std::vector<Index> variables(batch);
  for (Index first = 0; first < selection.varCount; first += batch) {
    checkInterrupt();
    const Index count = std::min(batch, selection.varCount - first);
    for (Index k = 0; k < count; ++k) {
      variables[k] = sourceIndex(selection.varIndexes, first + k);
    }
    if (selectsObservations) {
      // One call per batch: the listed observations are checked once, not for every variable.
      source.readElementBlock(variables.data(), count, selection.obsIndexes, selection.obsCount,
                              buffer.get());
    } else {
      for (Index k = 0; k < count; ++k) {
        source.readElementRun(variables[k], 0, selection.obsCount,
                              buffer.get() + variableBytes * k);
      }
    }
    if (!data.transferAt(static_cast<FilePos>(first) * variableBytes,
                         static_cast<FilePos>(count) * variableBytes, buffer.get(), true)) {
      errorLog << "failed to write to data file: " << writeFailureReason() << "\n";
      errorLog << errorExit;
    }
  }
}

// The copy is made under a temporary name and published whole: a save that fails, is
// interrupted or is killed leaves no partial copy that would pass for the selection, and leaves
// a pair it was to replace as it was.
void copyInto(Tarnel& source, const std::string& base, const Selection& selection,
              const BufferPlan& plan) {
  publishingPair(base, [&](const std::string& temporary) {
    initializeEmptyFile(temporary, selection.varCount, selection.obsCount, source.getElementType(),
                        true);
    // A disk without room for the copy refuses now, with the room needed and free.
    reservePairRoom(temporary);
    copyNames(source, temporary, selection);
    copyData(source, temporary, selection, plan);
  });
}

}  // namespace

void Tarnel::saveAs(std::string newFileName) {
  const std::string base = destinationPair(newFileName, nullptr);
  copyInto(*this, base, {getNumVariables(), nullptr, getNumObservations(), nullptr},
           tmpvariablePlan);
}

void Tarnel::saveVariablesAs(std::string newFileName, Index count, Index* varIndexes) {
  const std::string base = destinationPair(newFileName, nullptr);
  copyInto(*this, base, {count, varIndexes, getNumObservations(), nullptr}, tmpvariablePlan);
}

void Tarnel::saveObservationsAs(std::string newFileName, Index count, Index* obsIndexes) {
  const std::string base = destinationPair(newFileName, " already exists");
  copyInto(*this, base, {getNumVariables(), nullptr, count, obsIndexes}, tmpvariablePlan);
}

void Tarnel::saveAs(std::string newFileName, Index varCount, Index obsCount, Index* varIndexes,
                    Index* obsIndexes) {
  const std::string base = destinationPair(newFileName, " already exists.");
  copyInto(*this, base, {varCount, varIndexes, obsCount, obsIndexes},
           {"can not allocate memory for in_variable\n",
            "can not allocate memory for out_variable\n", true});
}

void Tarnel::copyVariable(char* outvariable, char* invariable, int count, Index* obsIndexes) {
  const std::size_t elementSize = getElementSize();
  const Index numObservations = getNumObservations();
  for (int i = 0; i < count; ++i) {
    if (obsIndexes[i] >= numObservations) {
      errorLog << "When saving selected observations: index in obsindexes(" << obsIndexes[i]
               << ") is out of range, source obsIdx is " << numObservations << "\n";
      errorLog << errorExit;
    }
    std::memcpy(outvariable + elementSize * i, invariable + elementSize * obsIndexes[i],
                elementSize);
  }
}

void Tarnel::saveAsText(std::string fileName, bool showVarNames, bool showObsNames,
                        std::string nanString) {
  writeMatrixAsText(*this, fileName, showVarNames, showObsNames, nanString);
}
