#pragma once

#include <cstdint>

#include "../foundations/types.h"
#include "../storage/abstract_matrix.h"

// The functions of the apply engine, reached by name through methodConverter. Every function
// is called through a wrapper of one signature: with a null input it only reports the shape of
// its output (outCount vectors of outLength values, depending on n alone); otherwise it also
// writes them, one vector after another, into output.
extern "C" {

typedef void (*ApplyWrapper)(const double* input, std::uint32_t n, double* output,
                             std::uint32_t* outCount, std::uint32_t* outLength,
                             std::uint32_t argCount, const double* args);

struct MethodEntry {
  const char* name;
  ApplyWrapper wrapper;
};

constexpr int methodCount = 5;
extern const MethodEntry methodConverter[methodCount];

double sum(const double* values, std::uint32_t n);
// Of no values: 1.
double prod(const double* values, std::uint32_t n);
double sumpower(const double* values, std::uint32_t n, std::int32_t power);
// Three genotype probabilities per individual; a remainder of fewer than three values is
// ignored.
void quendrix_impute_prob_2_quendrix_mach_dose(const double* input, std::uint32_t n,
                                               double* output);
void quendrix_impute_prob_2_quendrix_mach_prob(const double* input, std::uint32_t n,
                                               double* output);

void sumWrapper(const double* input, std::uint32_t n, double* output, std::uint32_t* outCount,
                std::uint32_t* outLength, std::uint32_t argCount, const double* args);
void prodWrapper(const double* input, std::uint32_t n, double* output, std::uint32_t* outCount,
                 std::uint32_t* outLength, std::uint32_t argCount, const double* args);
// The power is the first extra argument truncated towards zero; without a usable power (none,
// not finite, or outside 32 bits) the output is NaN.
void sumpowerWrapper(const double* input, std::uint32_t n, double* output, std::uint32_t* outCount,
                     std::uint32_t* outLength, std::uint32_t argCount, const double* args);
void quendrix_impute_prob_2_quendrix_mach_doseWrapper(const double* input, std::uint32_t n,
                                                      double* output, std::uint32_t* outCount,
                                                      std::uint32_t* outLength,
                                                      std::uint32_t argCount, const double* args);
void quendrix_impute_prob_2_quendrix_mach_probWrapper(const double* input, std::uint32_t n,
                                                      double* output, std::uint32_t* outCount,
                                                      std::uint32_t* outLength,
                                                      std::uint32_t argCount, const double* args);

// Fills out with variable index (margin 2) or observation index (any other margin) as doubles.
// Margin 2: out must hold the variable's getNumObservations() values; n below that, or a
// failed read, gives false after a message on errorLog. Other margins read the elements of
// variables 0 to n - 1 and let a failed read raise the error exit.
bool getDataNew(AbstractMatrix* matrix, double* out, std::uint32_t n, std::uint32_t index,
                int margin);

}  // extern "C"
