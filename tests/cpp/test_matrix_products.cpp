/*
 * Checks the products of a matrix, or of its transpose, with k vectors against a plain loop over
 * the elements. fill makes the matrix, scalingAlong the values that centre, scale and replace
 * missing elements, and reference the expected result. The parameterised test runs both directions
 * for each listed shape, type, scaling and thread count; the other two cover threads with their
 * own readers and input that must be refused. The k vectors lie one after another in a single
 * array, on input and on output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "compute/matrix_products.h"
#include "console_shim.h"
#include "support_error_exit.h"
#include "support_memory_matrix.h"

namespace {

// A matrix of small whole numbers (so that every element type holds them) with every 17th
// element missing when asked.
void fill(MemoryMatrix& m, bool withMissing, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<double> column(m.getNumObservations());
  for (Index j = 0; j < m.getNumVariables(); ++j) {
    for (Index i = 0; i < m.getNumObservations(); ++i) {
      // Values run from 0 to 99, below 127, the missing mark of CHAR, so no ordinary value turns
      // into a missing one. The term 3 * j moves the missing elements to other rows from one
      // variable to the next.
      column[i] = withMissing && (i + 3 * j) % 17 == 0 ? NAN : double(random() % 100);
    }
    m.writeVariableAs(j, column.data());
  }
}

// The product the plain way: each element read as a double and scaled.
std::vector<double> reference(MemoryMatrix& m, const ProductScaling& s,
                              const std::vector<double>& in, Index k, bool transposed) {
  const Index n = m.getNumObservations(), p = m.getNumVariables();
  std::vector<double> out(std::size_t(transposed ? p : n) * k, 0.0);
  std::vector<double> column(n);
  for (Index j = 0; j < p; ++j) {
    m.readVariableAs(j, column.data());
    for (Index i = 0; i < n; ++i) {
      double a = column[i];
      if (s.along != ProductScaling::none) {
        const Index at = s.along == ProductScaling::observations ? i : j;
        // A missing element becomes the fill value as it stands, neither centred nor scaled. With
        // the values of scalingAlong at index 1 (centre 41, factor 1/2, fill 0.5), an element of
        // 45 becomes (45 - 41) / 2 = 2 and a missing one 0.5.
        a = std::isnan(a) ? s.fill[at] : (a - s.centre[at]) * s.factor[at];
      }
      for (Index c = 0; c < k; ++c) {
        if (transposed) {
          // For the transpose, each input vector has n elements and each output vector p; the
          // other branch has them the other way round.
          out[std::size_t(p) * c + j] += a * in[std::size_t(n) * c + i];
        } else {
          out[std::size_t(n) * c + i] += a * in[std::size_t(p) * c + j];
        }
      }
    }
  }
  return out;
}

ProductScaling scalingAlong(ProductScaling::Along along, Index count) {
  ProductScaling s;
  s.along = along;
  // The periods 7, 5 and 3 give neighbouring indices different values, so scaling by the wrong row
  // or column changes the result.
  for (Index i = 0; i < count; ++i) {
    s.centre.push_back(40.0 + i % 7);
    s.factor.push_back(1.0 / (1 + i % 5));
    s.fill.push_back(i % 3 == 0 ? 0.0 : 0.5);
  }
  return s;
}

struct ProductCase {
  Index observations;
  Index variables;
  unsigned short type;
  ProductScaling::Along along;
  Index k;
  Index threads;
};

class MatrixProducts : public ::testing::TestWithParam<ProductCase> {};

TEST_P(MatrixProducts, AgreeWithThePlainPathOnEveryShapeTypeAndThreadCount) {
  const ProductCase c = GetParam();
  MemoryMatrix m(c.variables, c.observations, c.type);
  const bool scaled = c.along != ProductScaling::none;
  // Missing elements go in only when there is a scaling to replace them, since the plain product
  // refuses them.
  fill(m, scaled, c.observations + c.variables);
  const ProductScaling s =
      scalingAlong(c.along, c.along == ProductScaling::observations ? c.observations : c.variables);
  std::mt19937 random(7);
  std::normal_distribution<double> normal;
  for (bool transposed : {false, true}) {
    std::vector<double> in(std::size_t(transposed ? c.observations : c.variables) * c.k);
    for (double& x : in) x = normal(random);
    // The output starts at -1 so that an element left unwritten, or added to without being cleared
    // first, shows up. With 5 observations and no variables, the product must still come out as
    // five zeros per vector.
    std::vector<double> out(std::size_t(transposed ? c.variables : c.observations) * c.k, -1.0);
    if (transposed) {
      matrixTransposedTimes(m, s, in.data(), c.k, out.data(), c.threads);
    } else {
      matrixTimes(m, s, in.data(), c.k, out.data(), c.threads);
    }
    const std::vector<double> expected = reference(m, s, in, c.k, transposed);
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t e = 0; e < out.size(); ++e) {
      // Threads and blocks may add the terms in another order, which changes the rounding. The
      // tolerance grows with the value, about 1e-6 at 1000, and stays at 1e-9 near zero.
      ASSERT_NEAR(out[e], expected[e], 1e-9 * (1 + std::fabs(expected[e])))
          << (transposed ? "t(A) %*% u" : "A %*% v") << " at " << e;
    }
  }
}

// Tall matrices split the observations among threads, wide ones the variables of a block; a
// block of 4 MB holds few long DOUBLE variables, and blocks are read while others compute.
INSTANTIATE_TEST_SUITE_P(
    ShapesTypesScalings, MatrixProducts,
    ::testing::Values(ProductCase{9000, 150, DOUBLE, ProductScaling::none, 3, 4},
                      ProductCase{9000, 150, DOUBLE, ProductScaling::observations, 2, 3},
                      ProductCase{20000, 60, UNSIGNED_CHAR, ProductScaling::variables, 1, 2},
                      ProductCase{30, 2000, CHAR, ProductScaling::observations, 4, 8},
                      ProductCase{30, 2000, FLOAT, ProductScaling::variables, 1, 3},
                      ProductCase{300, 40, SHORT_INT, ProductScaling::none, 2, 1},
                      ProductCase{300, 40, UNSIGNED_SHORT_INT, ProductScaling::variables, 2, 1},
                      ProductCase{5000, 9, INT, ProductScaling::observations, 5, 2},
                      ProductCase{5000, 9, UNSIGNED_INT, ProductScaling::variables, 1, 16},
                      ProductCase{1, 1, DOUBLE, ProductScaling::none, 1, 4},
                      ProductCase{0, 5, DOUBLE, ProductScaling::none, 2, 2},
                      ProductCase{5, 0, DOUBLE, ProductScaling::none, 2, 2}));

TEST(MatrixProducts, ThreadsWithReadersOfTheirOwnAgreeWithThePlainPath) {
  // 60 long variables: blocks of 4 MB hold 29, so three readers share three blocks.
  const Index n = 18000, p = 60;
  MemoryMatrix m(p, n, DOUBLE), second(p, n, DOUBLE), third(p, n, DOUBLE);
  // The same seed gives all three the same elements, which is required because any reader may
  // serve any block.
  for (MemoryMatrix* copy : {&m, &second, &third}) fill(*copy, true, 5);
  const ProductScaling s = scalingAlong(ProductScaling::variables, p);
  const std::vector<AbstractMatrix*> readers = {&m, &second, &third};
  for (bool transposed : {false, true}) {
    const Index k = 2;
    std::vector<double> in(std::size_t(transposed ? n : p) * k);
    for (std::size_t e = 0; e < in.size(); ++e) in[e] = std::sin(double(e));
    std::vector<double> out(std::size_t(transposed ? p : n) * k, -1.0);
    if (transposed) {
      matrixTransposedTimes(m, s, in.data(), k, out.data(), 3, readers);
    } else {
      matrixTimes(m, s, in.data(), k, out.data(), 3, readers);
    }
    const std::vector<double> expected = reference(m, s, in, k, transposed);
    for (std::size_t e = 0; e < out.size(); ++e) {
      ASSERT_NEAR(out[e], expected[e], 1e-9 * (1 + std::fabs(expected[e]))) << e;
    }
    // The results would agree even if every read went through m, so this count is what shows that
    // a second reader was used.
    EXPECT_GT(second.readVariableCalls + second.readElementCalls, 0);
  }
}

TEST(MatrixProducts, RefuseMissingElementsWithoutScalingAndScalingsOfTheWrongLength) {
  MemoryMatrix m(3, 10, FLOAT);
  fill(m, true, 1);
  std::vector<double> v(3, 1.0), out(10);
  clearConsole();
  // A default scaling has no fill values, so a missing element has nothing to take its place and
  // the product must stop.
  expectErrorExit([&] { matrixTimes(m, ProductScaling(), v.data(), 1, out.data(), 2); });
  EXPECT_NE(consoleText().find("missing values"), std::string::npos) << consoleText();
  // Nine values for ten observations: the message has to name the length that was needed.
  const ProductScaling shortOne = scalingAlong(ProductScaling::observations, 9);
  clearConsole();
  expectErrorExit([&] { matrixTimes(m, shortOne, v.data(), 1, out.data(), 2); });
  EXPECT_NE(consoleText().find("one value for each observation (10)"), std::string::npos)
      << consoleText();
}

}  // namespace
