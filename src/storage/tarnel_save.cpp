#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "../foundations/interruption.h"
#include "../foundations/logger.h"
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

// The new pair is closed by the target's destructor, also when a step fails on the way, so
// its name never stays registered.
void fill(Tarnel& source, const std::string& base, const Selection& selection,
          const BufferPlan& plan) {
  Tarnel target(base, 64);
  for (Index i = 0; i < selection.obsCount; ++i) {
    target.writeObservationName(i,
                                source.readObservationName(sourceIndex(selection.obsIndexes, i)));
  }

  const std::size_t elementSize = source.getElementSize();
  std::unique_ptr<char[]> invariable;
  std::unique_ptr<char[]> outvariable;
  const bool selectsObservations = selection.obsIndexes != nullptr;
  if (selectsObservations && plan.outFirst) {
    outvariable = variableBuffer(elementSize * selection.obsCount, plan.outFailure);
  }
  invariable = variableBuffer(elementSize * source.getNumObservations(), plan.inFailure);
  if (selectsObservations && !plan.outFirst) {
    outvariable = variableBuffer(elementSize * selection.obsCount, plan.outFailure);
  }

  for (Index j = 0; j < selection.varCount; ++j) {
    checkInterrupt();
    const Index varIdx = sourceIndex(selection.varIndexes, j);
    target.writeVariableName(j, source.readVariableName(varIdx));
    // Variables without observations hold no data, and a Tarnel refuses to write them: the
    // new data file is complete as created, empty.
    if (selection.obsCount == 0) continue;
    source.readVariable(varIdx, invariable.get());
    if (selectsObservations) {
      // copyVariable counts in an int: a longer selection goes in parts.
      for (Index done = 0; done < selection.obsCount;) {
        const Index part = std::min<Index>(selection.obsCount - done, INT_MAX);
        source.copyVariable(outvariable.get() + elementSize * done, invariable.get(),
                            static_cast<int>(part), selection.obsIndexes + done);
        done += part;
      }
      target.writeVariable(j, outvariable.get());
    } else {
      target.writeVariable(j, invariable.get());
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
    fill(source, temporary, selection, plan);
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
