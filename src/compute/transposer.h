#pragma once

#include <fstream>
#include <string>

#include "../foundations/types.h"

class Tarnel;

// Writes the transpose of a file pair into a new pair, copying the data files directly in
// square blocks of at most square_size x square_size elements.
class Transposer {
 public:
  Index square_size = 10000;

  void process(std::string source);
  void process(std::string source, std::string destination, bool overwrite);
  void write_var_obs_names(Tarnel* source, Tarnel* destination);
  void copy_data(std::string sourceDataFile, std::string destinationDataFile, Index numVariables,
                 Index numObservations, unsigned int elementSize);
  void read_part(std::ifstream* source, char* buffer, Index firstObs, Index obsCount,
                 Index firstVar, Index varCount, unsigned int elementSize, Index obsPerVariable);
  void write_part(std::ofstream* destination, char* buffer, Index firstObs, Index obsCount,
                  Index firstVar, Index varCount, unsigned int elementSize, Index obsPerVariable);
  void transpose_part(void* source, void* destination, Index columns, Index rows,
                      unsigned int elementSize);
};
