#pragma once

#include <string>

#include "../foundations/types.h"
#include "file_format.h"
#include "open_pairs.h"

// The interface of every matrix: a column is a variable, a row an observation; indexes are
// 0-based. Element buffers are untyped, in the matrix's own element type.
class AbstractMatrix {
 public:
  bool castWarningIssued = false;

  // Pairs open for writing, by normalized pair name: a second writer is refused. A view of the
  // registry of open pairs (open_pairs.h).
  static OpenPairNames fileNamesOpenForWriting;
  // Every open pair (read-only or writable), by normalized pair name: saving, transposing or
  // importing onto an open pair is refused. A view of the same registry.
  static OpenPairNames fileNamesOpen;

  static void checkOpenForWriting(std::string fileName);
  static void closeForWriting(std::string fileName);
  // The same for the normalized pair name taken when the writer registered: the working
  // directory may have changed since. The trace shows fileName.
  static void closeForWriting(const std::string& fileName, const std::string& pairName);
  // By normalized pair name, taken once at opening.
  static void registerOpen(const std::string& pairName);
  static void unregisterOpen(const std::string& pairName);
  static bool isOpen(const std::string& fileName);
  // Refuses, with a message on errorLog and the error exit, a destination pair that is open
  // in this process.
  static void refuseIfOpen(const std::string& fileName);

  virtual ~AbstractMatrix() {}
  virtual std::string getFileName() = 0;
  virtual Index getNumVariables() = 0;
  virtual Index getNumObservations() = 0;
  virtual void saveAs(std::string newFileName) = 0;
  virtual void saveVariablesAs(std::string newFileName, Index count, Index* varIndexes) = 0;
  virtual void saveObservationsAs(std::string newFileName, Index count, Index* obsIndexes) = 0;
  virtual void saveAs(std::string newFileName, Index varCount, Index obsCount, Index* varIndexes,
                      Index* obsIndexes) = 0;
  virtual void saveAsText(std::string fileName, bool showVarNames, bool showObsNames,
                          std::string nanString) = 0;
  virtual void readObservation(Index obsIdx, void* outvec) = 0;
  virtual void writeObservation(Index obsIdx, void* invec) = 0;
  virtual void writeVariableName(Index varIdx, FixedChar name) = 0;
  virtual void writeObservationName(Index obsIdx, FixedChar name) = 0;
  virtual Index getCacheSizeInMb() = 0;
  virtual void setCacheSizeInMb(Index sizeMb) = 0;
  virtual FixedChar readObservationName(Index obsIdx) = 0;
  virtual FixedChar readVariableName(Index varIdx) = 0;
  virtual void cacheAllNames(bool doCache) = 0;
  virtual void setUpdateNamesOnWrite(bool update) = 0;
  virtual unsigned short getElementSize() = 0;
  virtual unsigned short getElementType() = 0;
  virtual void readVariable(Index varIdx, void* outvec) = 0;
  virtual void readElement(Index varIdx, Index obsIdx, void* out) = 0;
  virtual void writeVariable(Index varIdx, void* datavec) = 0;
  virtual void writeElement(Index varIdx, Index obsIdx, void* data) = 0;
  virtual AbstractMatrix* castToAbstractMatrix() = 0;
  virtual bool setReadOnly(bool readOnly) = 0;
  virtual void addVariable(void* invec, std::string varName) = 0;

  // Fast paths. The defaults go through the operations above; a matrix that can do better
  // overrides them with the same results, byte for byte, and the same refusals.
  //
  // readVariable of the variable as the matrix's storage holds it now, past any cache of
  // variables (a file pair's window neither moves nor serves it).
  virtual void readVariableDirect(Index varIdx, void* outvec);
  // The listed observations of each listed variable, packed into out in the element type:
  // variable k's at [k * obsCount, (k + 1) * obsCount).
  virtual void readElementBlock(const Index* varIndexes, Index varCount, const Index* obsIndexes,
                                Index obsCount, void* out);
  // Observations firstObs .. firstObs + count - 1 of one variable, packed into out.
  virtual void readElementRun(Index varIdx, Index firstObs, Index count, void* out);
  // The names of variables (or observations) first .. first + count - 1, into out.
  virtual void readNameRange(bool variables, Index first, Index count, FixedChar* out);
  // The trace that readElement(varIdx, obsIdx) writes, given the element it read. The fast
  // paths read whatever loggers are on, and write this trace for each element they read once
  // the block is read (traceElementBlock, traceElementRun), so that the traces are the plain
  // path's. Nothing by default.
  virtual void traceElementRead(Index varIdx, Index obsIdx, const void* element);

  // traceElementRead for each element of a block (in readElementBlock's layout) or of a run, in
  // the order the plain path reads them; nothing unless traces are shown.
  void traceElementBlock(const Index* varIndexes, Index varCount, const Index* obsIndexes,
                         Index obsCount, const void* block);
  void traceElementRun(Index varIdx, Index firstObs, Index count, const void* run);

  // Typed access with conversion; instantiated for double (typed_access.cpp).
  template <class T>
  void readVariableAs(Index varIdx, T* outvec);
  // The same, with missing elements (and stored NaN) given as `missingAs` instead of NaN.
  template <class T>
  void readVariableAs(Index varIdx, T* outvec, T missingAs);
  template <class T>
  void writeVariableAs(Index varIdx, T* datavec);
  template <class T>
  void readElementAs(Index varIdx, Index obsIdx, T& out);
  // readElementBlock and readElementRun as values, missing elements given as `missingAs`.
  template <class T>
  void readElementBlockAs(const Index* varIndexes, Index varCount, const Index* obsIndexes,
                          Index obsCount, T* out, T missingAs);
  template <class T>
  void readElementRunAs(Index varIdx, Index firstObs, Index count, T* out, T missingAs);
  template <class T>
  void writeElementAs(Index varIdx, Index obsIdx, T& data);
};

// One element between a native value and the stored type; instantiated for double.
template <class T>
void performCast(void* dest, T& src, int type, bool& warningIssued);
template <class T>
void performCast(T& dest, void* src, int type, bool& warningIssued);

// count values as elements of `type` at dest (NaN as the missing value), converted as the typed
// writes convert them, but without the loss warning: for callers that have fitted the values to
// the type already, on any thread.
void doublesToElements(char* dest, const double* src, Index count, int type);

extern template void AbstractMatrix::readVariableAs<double>(Index, double*);
extern template void AbstractMatrix::readVariableAs<double>(Index, double*, double);
extern template void AbstractMatrix::writeVariableAs<double>(Index, double*);
extern template void AbstractMatrix::readElementAs<double>(Index, Index, double&);
extern template void AbstractMatrix::readElementBlockAs<double>(const Index*, Index, const Index*,
                                                                Index, double*, double);
extern template void AbstractMatrix::readElementRunAs<double>(Index, Index, Index, double*, double);
extern template void AbstractMatrix::writeElementAs<double>(Index, Index, double&);
extern template void performCast<double>(void*, double&, int, bool&);
extern template void performCast<double>(double&, void*, int, bool&);
