#pragma once

#include <memory>
#include <string>

#include "../foundations/types.h"
#include "abstract_matrix.h"
#include "file_format.h"
#include "file_handle_pool.h"
#include "pair_lock.h"

// The number of variables by which a pair's files are longer than its header says, when they are
// longer by exactly that many whole variables and at most as many name records: the mark of an
// addVariable killed before its header. 0 for any other sizes.
Index interruptedGrowth(const FileHeader& header, FilePos indexSize, FilePos dataSize);

// The file-backed matrix over one file pair, with a window of consecutive variables in memory.
// Opening: tarnel.cpp; window and element input/output: tarnel_cache.cpp;
// saving and text export: tarnel_save.cpp.
class Tarnel : public AbstractMatrix {
 public:
  Tarnel(std::string fileName, Index cacheSizeMb, bool readOnly = false);
  ~Tarnel() override;

  void initialize(Index cacheSizeMb);
  void deInitialize();
  void saveIndexFile();
  void readNames();

  std::string getFileName() override;
  Index getNumVariables() override;
  Index getNumObservations() override;
  void saveAs(std::string newFileName) override;
  void saveVariablesAs(std::string newFileName, Index count, Index* varIndexes) override;
  void saveObservationsAs(std::string newFileName, Index count, Index* obsIndexes) override;
  void saveAs(std::string newFileName, Index varCount, Index obsCount, Index* varIndexes,
              Index* obsIndexes) override;
  void saveAsText(std::string fileName, bool showVarNames, bool showObsNames,
                  std::string nanString) override;
  void readObservation(Index obsIdx, void* outvec) override;
  void writeObservation(Index obsIdx, void* invec) override;
  void writeVariableName(Index varIdx, FixedChar name) override;
  void writeObservationName(Index obsIdx, FixedChar name) override;
  Index getCacheSizeInMb() override;
  void setCacheSizeInMb(Index sizeMb) override;
  FixedChar readObservationName(Index obsIdx) override;
  FixedChar readVariableName(Index varIdx) override;
  void cacheAllNames(bool doCache) override;
  void setUpdateNamesOnWrite(bool update) override;
  unsigned short getElementSize() override;
  unsigned short getElementType() override;
  void readVariable(Index varIdx, void* outvec) override;
  void readElement(Index varIdx, Index obsIdx, void* out) override;
  void writeVariable(Index varIdx, void* datavec) override;
  void writeElement(Index varIdx, Index obsIdx, void* data) override;
  AbstractMatrix* castToAbstractMatrix() override;
  bool setReadOnly(bool readOnly) override;
  void addVariable(void* invec, std::string varName) override;
  // The fast paths (tarnel_cache.cpp): a variable with one positioned read, scattered elements
  // from a read-only mapping of the data file, a run of observations with one positioned read.
  void readVariableDirect(Index varIdx, void* outvec) override;
  void readElementBlock(const Index* varIndexes, Index varCount, const Index* obsIndexes,
                        Index obsCount, void* out) override;
  void readElementRun(Index varIdx, Index firstObs, Index count, void* out) override;
  // Elements firstObs .. firstObs + count - 1 of consecutive variables from varIdx on (a run
  // that may cross into the next variables), with one positioned read that touches neither the
  // window nor the stream's position: safe on any thread while the object lives. False when
  // the run lies outside the matrix or fewer bytes were read; nothing is reported.
  bool readRunAt(Index varIdx, Index firstObs, FilePos count, char* out);
  // From the cached names, or with one read of the index file (tarnel_names.cpp).
  void readNameRange(bool variables, Index first, Index count, FixedChar* out) override;
  void traceElementRead(Index varIdx, Index obsIdx, const void* element) override;

  // The element number in the data file: 64 bits, as a pair may hold more than 2^32 elements.
  FilePos nrnc_to_nelem(Index varIdx, Index obsIdx);
  void calcCachePos(Index varIdx, Index& from, Index& to);
  void updateCache(Index varIdx);
  void getPrivateCacheData(Index* nvars, Index* from, Index* to);
  void copyVariable(char* outvariable, char* invariable, int count, Index* obsIndexes);

 private:
  // Releases handles, buffers and the writer registration, and leaves the object inert (no
  // variables, no observations), so that a closed or half-opened object cannot touch files.
  void releaseFiles(bool keepWriterRegistration);
  void openFiles();
  void readHeader();
  void closeObject(bool keepWriterRegistration);
  FilePos variableBytes() const;
  void checkObservation(Index obsIdx);
  void refuseIfReadOnly();
  // Files longer than the header says by whole name records and whole variables are the mark
  // of an addVariable that was killed before its header: cut back when writable, refused with
  // the way out when read-only. Other sizes are left for the opening's checks.
  void undoInterruptedGrowth(FilePos& indexSize, FilePos& dataSize);
  char* windowSlot(Index varIdx);
  void checkVariable(Index varIdx);
  void loadWindowPart(Index firstVariable, Index count, char* into);
  FixedChar readNameRecord(FilePos position);
  void writeNameRecord(FilePos position, FixedChar& name);

  std::string fileName;
  // fileName normalized when the object opened: the key of its registrations.
  std::string pairName;
  std::string dataFilename;
  std::string indexFilename;
  ReusableFileHandle dataFile;
  ReusableFileHandle indexFile;
  FileHeader fileHeader;
  std::unique_ptr<FixedChar[]> variableNames;
  std::unique_ptr<FixedChar[]> observationNames;
  Index cacheSizeMb = 0;
  Index cacheSizeNvars = 0;
  FilePos cacheSizeBytes = 0;
  Index inCacheFrom = 1;
  Index inCacheTo = 0;
  std::unique_ptr<char[]> cacheBuffer;
  bool readOnly;
  bool updateNamesOnWrite = false;
  bool opened = false;
  bool registeredForWriting = false;
  // Shared while open: no other process replaces or removes the pair under this object.
  OpenLock openLock;
};
