/*
 * Keeps the names of observations and variables, stored in the index file as fixed-length records
 * after the header, observations first and variables behind them. The single-name calls check the
 * index, then use the in-memory arrays when these are held and the file when they are not.
 * cacheAllNames loads or drops both arrays, and readNameRange serves a run of names from either
 * source. Records read from the file are given a final NUL before they are handed out or kept.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "../foundations/logger.h"
#include "tarnel.h"

namespace {

const FilePos HEADER_BYTES = sizeof(FileHeader);

// A record read from a damaged or short index file may lack its NUL; readers stop at the first
// NUL, so such a record is cut at its last byte. Records the module wrote are left untouched.
void terminateRecord(FixedChar& record) {
  // The search stops at NAMELENGTH because the record may hold no NUL at all; the last character
  // is given up only in that case.
  if (std::memchr(record.name, '\0', NAMELENGTH) == nullptr) record.name[NAMELENGTH - 1] = '\0';
}

}  // namespace

FixedChar Tarnel::readNameRecord(FilePos position) {
  FixedChar record;
  indexFile.transferAt(position, NAMELENGTH, record.name, false);
  terminateRecord(record);
  return record;
}

// The flush belongs to the check, so that a write failing only when buffered bytes go out is
// reported here too.
void Tarnel::writeNameRecord(FilePos position, FixedChar& name) {
  if (!indexFile.transferAt(position, NAMELENGTH, name.name, true) || !indexFile.flush()) {
    errorLog << "failed to write to index file\n";
    errorLog << errorExit;
  }
}

FixedChar Tarnel::readObservationName(Index obsIdx) {
  if (obsIdx >= getNumObservations()) {
    errorLog << "trying to get name of obs out of range";
    errorLog << errorExit;
  }
  if (observationNames) return observationNames[obsIdx];
  return readNameRecord(HEADER_BYTES + FilePos(NAMELENGTH) * obsIdx);
}

FixedChar Tarnel::readVariableName(Index varIdx) {
  if (varIdx >= getNumVariables()) {
    errorLog << "trying to get name of var out of range";
    errorLog << errorExit;
  }
  if (variableNames) return variableNames[varIdx];
  // Variable records start after the last observation record: with 3 observations, variable 2 is
  // record 5. Widening to FilePos before the addition keeps the sum from wrapping in Index.
  return readNameRecord(HEADER_BYTES +
                        FilePos(NAMELENGTH) * (FilePos(getNumObservations()) + varIdx));
}

void Tarnel::writeObservationName(Index obsIdx, FixedChar name) {
  if (obsIdx >= getNumObservations()) {
    errorLog << "Trying to set name of obs out of range (" << obsIdx << ")\n\n"
             << "\n";
    errorLog << errorExit;
  }
  // With names held in memory and updateNamesOnWrite off, the new name goes to the array alone.
  // The file is written first, so a failed write leaves the array unchanged.
  if ((updateNamesOnWrite || !observationNames) && !readOnly) {
    writeNameRecord(HEADER_BYTES + FilePos(NAMELENGTH) * obsIdx, name);
  }
  if (observationNames) observationNames[obsIdx] = name;
}

void Tarnel::writeVariableName(Index varIdx, FixedChar name) {
  if (varIdx >= getNumVariables()) {
    errorLog << "Trying to set name of vars out of range (" << varIdx << ")\n\n"
             << "\n";
    errorLog << errorExit;
  }
  if ((updateNamesOnWrite || !variableNames) && !readOnly) {
    writeNameRecord(HEADER_BYTES + FilePos(NAMELENGTH) * (FilePos(getNumObservations()) + varIdx),
                    name);
  }
  if (variableNames) variableNames[varIdx] = name;
}

void Tarnel::cacheAllNames(bool doCache) {
  if (!doCache) {
    variableNames.reset();
    observationNames.reset();
  } else if (variableNames || observationNames) {
    // The held arrays are kept: reading them again would replace names changed only in memory.
    dbg << "Tarnel.cacheAllNames(true) called while variable names are already cached."
        << "\n";
  } else {
    readNames();
  }
}

void Tarnel::readNames() {
  // The old arrays are released before the new ones are allocated, so two sets are never held at
  // once.
  variableNames.reset();
  observationNames.reset();
  const Index numVariables = getNumVariables();
  const Index numObservations = getNumObservations();
  std::unique_ptr<FixedChar[]> variables(new (std::nothrow) FixedChar[numVariables]);
  if (!variables) {
    errorLog << "can not get RAM for variable names";
    errorLog << errorExit;
  }
  std::unique_ptr<FixedChar[]> observations(new (std::nothrow) FixedChar[numObservations]);
  if (!observations) {
    errorLog << "can not get RAM for observation names";
    errorLog << errorExit;
  }
  indexFile.transferAt(HEADER_BYTES, FilePos(NAMELENGTH) * numObservations,
                       reinterpret_cast<char*>(observations.get()), false);
  indexFile.transferAt(HEADER_BYTES + FilePos(NAMELENGTH) * numObservations,
                       FilePos(NAMELENGTH) * numVariables, reinterpret_cast<char*>(variables.get()),
                       false);
  for (Index i = 0; i < numObservations; ++i) terminateRecord(observations[i]);
  for (Index i = 0; i < numVariables; ++i) terminateRecord(variables[i]);
  // The members are set only after both arrays are loaded, so a failed allocation leaves neither
  // held and later reads go to the file.
  variableNames = std::move(variables);
  observationNames = std::move(observations);
}

void Tarnel::readNameRange(bool variables, Index first, Index count, FixedChar* out) {
  // An empty range is accepted before the check, whatever the value of first.
  if (count == 0) return;
  const Index total = variables ? getNumVariables() : getNumObservations();
  // Refused as the name-by-name read would refuse its first name out of range.
  if (first >= total || static_cast<FilePos>(first) + count > total) {
    errorLog << (variables ? "trying to get name of var out of range"
                           : "trying to get name of obs out of range");
    errorLog << errorExit;
  }
  const FixedChar* cached = variables ? variableNames.get() : observationNames.get();
  if (cached) {
    std::copy(cached + first, cached + first + count, out);
    return;
  }
  const FilePos firstRecord = variables ? FilePos(getNumObservations()) + first : first;
  // Records past a short index file keep the default bytes, as a record read alone does.
  std::fill(out, out + count, FixedChar());
  indexFile.transferAt(HEADER_BYTES + FilePos(NAMELENGTH) * firstRecord,
                       FilePos(NAMELENGTH) * count, reinterpret_cast<char*>(out), false);
  for (Index i = 0; i < count; ++i) terminateRecord(out[i]);
}
