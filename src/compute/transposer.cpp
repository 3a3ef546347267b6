#include "transposer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "../foundations/interruption.h"
#include "../foundations/logger.h"
#include "../foundations/progress.h"
#include "../storage/file_format.h"
#include "../storage/pair_room.h"
#include "../storage/publish.h"
#include "../storage/tarnel.h"

namespace {

// Side of the tiles the in-memory transposition walks, so that both the rows read and the
// rows written stay in cache for a block of several hundred megabytes.
constexpr Index tileSide = 64;

// Width 0 takes the element width from the argument; the fixed widths let the copy of one
// element compile to a single move.
template <std::size_t Width>
void transposeTiles(const char* source, char* destination, Index columns, Index rows,
                    unsigned int width) {
  const std::size_t w = Width != 0 ? Width : width;
  for (Index rowTile = 0; rowTile < rows; rowTile += tileSide) {
    // A full block takes a second or more to transpose: an interrupt is heard per band of rows.
    checkInterrupt();
    Index rowEnd = std::min<Index>(rows, rowTile + tileSide);
    for (Index columnTile = 0; columnTile < columns; columnTile += tileSide) {
      Index columnEnd = std::min<Index>(columns, columnTile + tileSide);
      for (Index i = rowTile; i < rowEnd; ++i) {
        for (Index j = columnTile; j < columnEnd; ++j) {
          std::memcpy(destination + (static_cast<FilePos>(j) * rows + i) * w,
                      source + (static_cast<FilePos>(i) * columns + j) * w, w);
        }
      }
    }
  }
}

FilePos elementOffset(Index variable, Index obsPerVariable, Index observation,
                      unsigned int elementSize) {
  return (static_cast<FilePos>(variable) * obsPerVariable + observation) * elementSize;
}

// Bytes moved between two questions for an interrupt: a fraction of a second of disk work.
constexpr FilePos interruptBytes = FilePos(32) << 20;

// One positioned transfer per block row, row k of the buffer being variable firstVar + k of
// the file. When the rows are whole variables they lie back to back in the file and move in
// runs of many rows: a tall table would otherwise cost a seek for every few bytes. An interrupt
// is heard between transfers, so a block of any size stops within a fraction of a second.
template <class Transfer>
void transferRows(Index firstObs, Index obsCount, Index firstVar, Index varCount,
                  unsigned int elementSize, Index obsPerVariable, Transfer transfer) {
  const FilePos rowBytes = static_cast<FilePos>(obsCount) * elementSize;
  if (firstObs == 0 && obsCount == obsPerVariable) {
    const FilePos total = varCount * rowBytes;
    for (FilePos done = 0; done < total; done += interruptBytes) {
      checkInterrupt();
      transfer(elementOffset(firstVar, obsPerVariable, 0, elementSize) + done, done,
               std::min(interruptBytes, total - done));
    }
    return;
  }
  FilePos sinceAsked = 0;
  for (Index k = 0; k < varCount; ++k) {
    if (sinceAsked >= interruptBytes || k == 0) {
      checkInterrupt();
      sinceAsked = 0;
    }
    transfer(elementOffset(firstVar + k, obsPerVariable, firstObs, elementSize), k * rowBytes,
             rowBytes);
    sinceAsked += rowBytes;
  }
}

std::unique_ptr<char[]> allocateBlock(FilePos bytes, const char* what) {
  std::unique_ptr<char[]> block(new (std::nothrow) char[bytes]);
  if (!block) {
    errorLog << "can not allocate memory for " << what;
    errorLog << errorExit;
  }
  return block;
}

}  // namespace

void Transposer::process(std::string source) { process(source, "", false); }

void Transposer::process(std::string source, std::string destination, bool overwrite) {
  std::unique_ptr<Tarnel> in(new Tarnel(source, 1));
  Index numVariables = in->getNumVariables();
  Index numObservations = in->getNumObservations();
  unsigned int elementSize = in->getElementSize();

  // The source's data file is the one of the pair the Tarnel opened, with or without a suffix
  // on the source name.
  const std::string base = extract_base_file_name(source);
  std::string destinationName = destination.empty() ? base + "_transposed" : destination;
  std::string sourceData = base + DATA_FILE_SUFFIX;

  if (!overwrite && headerOrDataExists(destinationName)) {
    errorLog << "File already exists: " << destinationName << "\n";
    errorLog << errorExit;
  }
  // Replacing the files under an open matrix, the source included, would corrupt it.
  AbstractMatrix::refuseIfOpen(destinationName);

  // Half a transposed pair would pass for a whole one: it is made under a temporary name and
  // published whole.
  const unsigned short type = in->getElementType();
  publishingPair(destinationName, [&](const std::string& temporary) {
    initializeEmptyFile(temporary, numObservations, numVariables, type, true);
    reservePairRoom(temporary);
    std::unique_ptr<Tarnel> out(new Tarnel(temporary, 1));
    dbg << "Copying var/obs names...";
    write_var_obs_names(in.get(), out.get());
    out.reset();
    in.reset();
    dbg << "done"
        << "\n";

    copy_data(sourceData, temporary + DATA_FILE_SUFFIX, numVariables, numObservations, elementSize);
  });
  dbg << "done"
      << "\n";
}

void Transposer::write_var_obs_names(Tarnel* source, Tarnel* destination) {
  // Names move in memory and reach the destination's index file in one write when it closes,
  // instead of one flushed record per name.
  source->cacheAllNames(true);
  destination->cacheAllNames(true);
  for (Index i = 0; i < source->getNumVariables(); ++i) {
    destination->writeObservationName(i, source->readVariableName(i));
  }
  for (Index i = 0; i < source->getNumObservations(); ++i) {
    destination->writeVariableName(i, source->readObservationName(i));
  }
}

void Transposer::copy_data(std::string sourceDataFile, std::string destinationDataFile,
                           Index numVariables, Index numObservations, unsigned int elementSize) {
  dbg << "Copying data..." << numObservations << "x" << numVariables << "\n";
  const Index side = square_size;
  const Index obsPages = numObservations / side + (numObservations % side != 0 ? 1 : 0);
  const Index varPages = numVariables / side + (numVariables % side != 0 ? 1 : 0);

  std::ifstream source(sourceDataFile, std::ios::in | std::ios::binary);
  if (!source) {
    errorLog << "Can not open data file '" << sourceDataFile << "' for reading\n";
    errorLog << errorExit;
  }
  // Opened for update: the file was made at its size with its room reserved, which truncating
  // it would give back. A destination that does not exist yet is created.
  std::ofstream destination(destinationDataFile, std::ios::in | std::ios::out | std::ios::binary);
  if (!destination && !file_exists(destinationDataFile)) {
    destination.clear();
    destination.open(destinationDataFile, std::ios::out | std::ios::trunc | std::ios::binary);
  }
  if (!destination) {
    errorLog << "Can not open data file '" << destinationDataFile
             << "' for writing: " << writeFailureReason() << "\n";
    errorLog << errorExit;
  }

  // The first block is the largest; every later one fits in its buffers.
  const FilePos blockBytes = static_cast<FilePos>(std::min(numObservations, side)) *
                             std::min(numVariables, side) * elementSize;
  std::unique_ptr<char[]> part = allocateBlock(blockBytes, "data_part");
  std::unique_ptr<char[]> transposed = allocateBlock(blockBytes, "data_part_transposed");

  ProgressScope progress(static_cast<std::uint64_t>(varPages) * obsPages);
  for (Index i = 0; i < varPages; ++i) {
    for (Index j = 0; j < obsPages; ++j) {
      checkInterrupt();
      Index obsCount =
          (static_cast<FilePos>(j) + 1) * side > numObservations ? numObservations % side : side;
      Index varCount =
          (static_cast<FilePos>(i) + 1) * side > numVariables ? numVariables % side : side;

      read_part(&source, part.get(), j * side, obsCount, i * side, varCount, elementSize,
                numObservations);
      if (!source) {
        errorLog << "Can not read data file '" << sourceDataFile << "'\n";
        errorLog << errorExit;
      }
      transpose_part(part.get(), transposed.get(), obsCount, varCount, elementSize);
      write_part(&destination, transposed.get(), i * side, varCount, j * side, obsCount,
                 elementSize, numVariables);
      if (!destination) {
        errorLog << "Can not write data file '" << destinationDataFile
                 << "': " << writeFailureReason() << "\n";
        errorLog << errorExit;
      }
      progressAdvance(1);
    }
    dbg << "\n";
  }

  source.close();
  destination.close();
  if (destination.fail()) {
    errorLog << "Can not write data file '" << destinationDataFile << "': " << writeFailureReason()
             << "\n";
    errorLog << errorExit;
  }
  dbg << "data written"
      << "\n";
}

void Transposer::read_part(std::ifstream* source, char* buffer, Index firstObs, Index obsCount,
                           Index firstVar, Index varCount, unsigned int elementSize,
                           Index obsPerVariable) {
  transferRows(firstObs, obsCount, firstVar, varCount, elementSize, obsPerVariable,
               [&](FilePos offset, FilePos bufferOffset, FilePos bytes) {
                 source->seekg(offset);
                 source->read(buffer + bufferOffset, bytes);
               });
}

void Transposer::write_part(std::ofstream* destination, char* buffer, Index firstObs,
                            Index obsCount, Index firstVar, Index varCount,
                            unsigned int elementSize, Index obsPerVariable) {
  transferRows(firstObs, obsCount, firstVar, varCount, elementSize, obsPerVariable,
               [&](FilePos offset, FilePos bufferOffset, FilePos bytes) {
                 destination->seekp(offset);
                 destination->write(buffer + bufferOffset, bytes);
               });
}

void Transposer::transpose_part(void* source, void* destination, Index columns, Index rows,
                                unsigned int elementSize) {
  const char* from = static_cast<const char*>(source);
  char* to = static_cast<char*>(destination);
  switch (elementSize) {
    case 1:
      transposeTiles<1>(from, to, columns, rows, elementSize);
      break;
    case 2:
      transposeTiles<2>(from, to, columns, rows, elementSize);
      break;
    case 4:
      transposeTiles<4>(from, to, columns, rows, elementSize);
      break;
    case 8:
      transposeTiles<8>(from, to, columns, rows, elementSize);
      break;
    default:
      transposeTiles<0>(from, to, columns, rows, elementSize);
  }
}
