#pragma once

// Reading and writing whole matrix file pairs in tests of the conversion tools. Header-only,
// so that test programs which never open a pair do not link the Tarnel.

#include <string>
#include <vector>

#include "storage/file_format.h"
#include "storage/tarnel.h"

inline std::vector<std::string> variableNamesOf(Tarnel& matrix) {
  std::vector<std::string> names;
  for (Index i = 0; i < matrix.getNumVariables(); ++i) {
    names.push_back(matrix.readVariableName(i).name);
  }
  return names;
}

inline std::vector<std::string> observationNamesOf(Tarnel& matrix) {
  std::vector<std::string> names;
  for (Index i = 0; i < matrix.getNumObservations(); ++i) {
    names.push_back(matrix.readObservationName(i).name);
  }
  return names;
}

// Every element, variable after variable, in the stored type T.
template <class T>
std::vector<T> elementsOf(Tarnel& matrix) {
  std::vector<T> values(static_cast<std::size_t>(matrix.getNumVariables()) *
                        matrix.getNumObservations());
  for (Index v = 0; !values.empty() && v < matrix.getNumVariables(); ++v) {
    matrix.readVariable(v,
                        values.data() + static_cast<std::size_t>(v) * matrix.getNumObservations());
  }
  return values;
}

// Creates a pair and fills it with the values, variable after variable, and the names.
template <class T>
void writePair(const std::string& name, Index numVariables, Index numObservations,
               unsigned short type, std::vector<T> values,
               const std::vector<std::string>& variableNames = {},
               const std::vector<std::string>& observationNames = {}) {
  initializeEmptyFile(name, numVariables, numObservations, type, true);
  Tarnel matrix(name, 1);
  // A variable without observations has nothing to write, and the Tarnel refuses to try.
  for (Index v = 0; numObservations > 0 && v < numVariables; ++v) {
    matrix.writeVariable(v, values.data() + static_cast<std::size_t>(v) * numObservations);
  }
  for (std::size_t i = 0; i < variableNames.size(); ++i) {
    matrix.writeVariableName(static_cast<Index>(i), FixedChar(variableNames[i]));
  }
  for (std::size_t i = 0; i < observationNames.size(); ++i) {
    matrix.writeObservationName(static_cast<Index>(i), FixedChar(observationNames[i]));
  }
}
