#pragma once

#include <vector>

#include "../foundations/types.h"
#include "../storage/abstract_matrix.h"

// How each element x of a matrix enters its products: as (x - centre) * factor, and a missing
// element as `fill` (for a mean imputed after centring, 0). The three vectors run along the
// observations (one value per row), along the variables (one per column), or are empty (`none`:
// the elements as they are, a missing element refused).
struct ProductScaling {
  enum Along { none, observations, variables };
  Along along = none;
  std::vector<double> centre;
  std::vector<double> factor;
  std::vector<double> fill;
};

// Products of a matrix A (observations x variables, its elements scaled as above) with k dense
// vectors, column-major like R's matrices:
//   times:           out (observations x k) = A %*% v, v being variables x k;
//   transposedTimes: out (variables x k)    = t(A) %*% u, u being observations x k.
// The matrix is read once per product, in blocks of variables of a few megabytes in its own
// element type, on the calling thread; while the next block is read, `threads` threads (the
// calling one among them) compute with the block before it, each over a run of observations of
// its own. Nothing larger than two blocks is held. Sums over the observations are added in an
// order fixed by the dimensions and the thread count, so that a product is repeatable.
//
// `readers`, when it holds two or more matrices, gives each thread one of its own (the matrix
// opened again, or the matrix itself first) that it alone reads through: each thread then reads
// and computes whole blocks, as many threads as readers. Readers of the same pair share
// nothing that a read changes.
//
// Refused with the error exit: a scaling whose vectors do not match the matrix, or, with no
// scaling, a missing element. An interrupt is looked for before each block.
void matrixTimes(AbstractMatrix& matrix, const ProductScaling& scaling, const double* v, Index k,
                 double* out, Index threads, const std::vector<AbstractMatrix*>& readers = {});
void matrixTransposedTimes(AbstractMatrix& matrix, const ProductScaling& scaling, const double* u,
                           Index k, double* out, Index threads,
                           const std::vector<AbstractMatrix*>& readers = {});
