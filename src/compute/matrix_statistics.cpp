// The loops of the passes are written for the compiler to vectorise, which GCC does from -O3.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "matrix_statistics.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>

#include "../foundations/element_types.h"
#include "../foundations/interruption.h"
#include "../foundations/logger.h"
#include "../foundations/work_threads.h"
#include "../storage/tarnel.h"

// The loops that touch every element are also built for AVX2, chosen when the library loads on
// a processor that has it; the same operations in the same order, so the same results.
// ThreadSanitizer's runtime is not yet set up when the loader picks the clone, so its builds
// keep the one plain loop.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__)
#define PASS_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define PASS_KERNEL
#endif

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
// Elements are read in pieces of about this size, which the sums find in the cache: a read
// into a small buffer costs less than mapping the data file's pages anew on every pass.
constexpr FilePos defaultPieceBytes = FilePos(256) << 10;
// Less than this per thread does not pay for starting it.
constexpr FilePos bytesPerThread = FilePos(4) << 20;

// Running sums of one slot. The centred sum of squares (m2) is kept around the mean.
struct Accumulator {
  double count = 0;
  double missing = 0;
  long double sum = 0;
  double mean = 0;
  double m2 = 0;
  double minimum = infinity;
  double maximum = -infinity;

  // Joins the sums of another set of values, as if they had been added one by one.
  void merge(const Accumulator& other) {
    missing += other.missing;
    if (other.count == 0) return;
    if (count == 0) {
      const double kept = missing;
      *this = other;
      missing = kept;
      return;
    }
    const double total = count + other.count;
    const double delta = other.mean - mean;
    m2 += other.m2 + delta * delta * count * other.count / total;
    mean += delta * other.count / total;
    count = total;
    sum += other.sum;
    if (other.minimum < minimum) minimum = other.minimum;
    if (other.maximum > maximum) maximum = other.maximum;
  }
};

// CHAR is stored signed whatever the platform's char.
template <class E>
using Stored = typename std::conditional<std::is_same<E, char>::value, signed char, E>::type;

template <class E>
E missingMarker(int type) {
  E value{};
  if (!std::is_floating_point<E>::value) setNan(&value, type);
  return value;
}

template <class E>
inline bool isMissing(E v, E marker) {
  if constexpr (std::is_floating_point<E>::value) {
    return v != v;
  } else {
    return v == marker;
  }
}

constexpr int lanes = 4;

// The sums of one column where it lies: the mean first, then the squares around it. Four
// independent chains of sums let the additions overlap.
template <class E>
PASS_KERNEL Accumulator summariseColumn(const E* x, Index n, E marker) {
  Accumulator a;
  if (n == 0) return a;
  if constexpr (std::is_floating_point<E>::value) {
    // Eight chains of sums, minima and maxima, which the compiler keeps in vector registers.
    constexpr int chains = 8;
    double sums[chains], lows[chains], highs[chains];
    for (int k = 0; k < chains; ++k) {
      sums[k] = 0;
      lows[k] = infinity;
      highs[k] = -infinity;
    }
    Index i = 0;
    for (; i + chains <= n; i += chains) {
      for (int k = 0; k < chains; ++k) {
        const double v = x[i + k];
        sums[k] += v;
        lows[k] = v < lows[k] ? v : lows[k];
        highs[k] = v > highs[k] ? v : highs[k];
      }
    }
    for (int k = 0; i < n; ++i, ++k) {
      const double v = x[i];
      sums[k] += v;
      lows[k] = v < lows[k] ? v : lows[k];
      highs[k] = v > highs[k] ? v : highs[k];
    }
    double s0 = 0, lo0 = infinity, hi0 = -infinity;
    for (int k = 0; k < chains; ++k) {
      s0 += sums[k];
      lo0 = std::min(lo0, lows[k]);
      hi0 = std::max(hi0, highs[k]);
    }
    const double s1 = 0, lo1 = infinity, hi1 = -infinity;
    double sum = s0 + s1;
    double missing = 0;
    // A NaN among the elements reaches the sum: only then are the missing ones looked for.
    const bool someMissing = sum != sum;
    if (someMissing) {
      double c = 0;
      s0 = 0;
      for (i = 0; i < n; ++i) {
        const double v = x[i];
        const bool m = v != v;
        c += m;
        s0 += m ? 0.0 : v;
      }
      sum = s0;
      missing = c;
    }
    a.missing = missing;
    a.count = n - missing;
    a.sum = sum;
    a.minimum = std::min(lo0, lo1);
    a.maximum = std::max(hi0, hi1);
    if (a.count == 0) return a;
    a.mean = sum / a.count;
    const double mean = a.mean;
    double q0 = 0, q1 = 0;
    if (!someMissing) {
      double squares[chains] = {0, 0, 0, 0, 0, 0, 0, 0};
      for (i = 0; i + chains <= n; i += chains) {
        for (int k = 0; k < chains; ++k) {
          const double d = x[i + k] - mean;
          squares[k] += d * d;
        }
      }
      for (int k = 0; i < n; ++i, ++k) {
        const double d = x[i] - mean;
        squares[k] += d * d;
      }
      for (int k = 0; k < chains; ++k) q0 += squares[k];
    } else {
      for (i = 0; i < n; ++i) {
        const double v = x[i];
        const double d = v != v ? 0.0 : v - mean;
        q0 += d * d;
      }
    }
    a.m2 = q0 + q1;
  } else {
    // Integer sums are exact: a column of at most 2^32 elements of at most 32 bits fits.
    using Sum =
        typename std::conditional<std::is_signed<E>::value, std::int64_t, std::uint64_t>::type;
    Sum s[lanes] = {0, 0, 0, 0};
    std::uint64_t c[lanes] = {0, 0, 0, 0};
    // The marker is the type's largest value: it is never below a minimum.
    E lo[lanes], hi[lanes];
    for (int k = 0; k < lanes; ++k) {
      lo[k] = std::numeric_limits<E>::max();
      hi[k] = std::numeric_limits<E>::lowest();
    }
    Index i = 0;
    auto step = [&](int k, E v) {
      const bool m = v == marker;
      c[k] += m;
      s[k] += m ? Sum(0) : Sum(v);
      lo[k] = v < lo[k] ? v : lo[k];
      const E up = m ? std::numeric_limits<E>::lowest() : v;
      hi[k] = up > hi[k] ? up : hi[k];
    };
    for (; i + lanes <= n; i += lanes) {
      for (int k = 0; k < lanes; ++k) step(k, x[i + k]);
    }
    for (; i < n; ++i) step(0, x[i]);
    const std::uint64_t missing = (c[0] + c[1]) + (c[2] + c[3]);
    a.missing = static_cast<double>(missing);
    a.count = static_cast<double>(n - missing);
    if (a.count == 0) return a;
    const Sum sum = (s[0] + s[1]) + (s[2] + s[3]);
    a.sum = static_cast<long double>(sum);
    a.minimum = static_cast<double>(std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3])));
    a.maximum = static_cast<double>(std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3])));
    a.mean = static_cast<double>(a.sum / a.count);
    double q[lanes] = {0, 0, 0, 0};
    const double mean = a.mean;
    for (i = 0; i + lanes <= n; i += lanes) {
      for (int k = 0; k < lanes; ++k) {
        const E v = x[i + k];
        const double d = v == marker ? 0.0 : static_cast<double>(v) - mean;
        q[k] += d * d;
      }
    }
    for (; i < n; ++i) {
      const E v = x[i];
      const double d = v == marker ? 0.0 : static_cast<double>(v) - mean;
      q[0] += d * d;
    }
    a.m2 = (q[0] + q[1]) + (q[2] + q[3]);
  }
  return a;
}

// The running sums of every row, one array per field.
struct RowSums {
  explicit RowSums(Index n)
      : count(n), missing(n), sum(n), mean(n), m2(n), minimum(n, infinity), maximum(n, -infinity) {}
  std::vector<double> count, missing, sum, mean, m2, minimum, maximum;
};

// Scratch of one tile: the sums of its rows over the variables of one window.
struct TileSums {
  explicit TileSums(std::size_t rows)
      : count(rows), sum(rows), mean(rows), m2(rows), minimum(rows), maximum(rows) {}
  std::vector<double> count, sum, mean, m2, minimum, maximum;
};

// K variables of a tile (variable k's elements at x + k * len) added to the sums of its rows:
// the sums of a row are loaded and stored once for K elements, in loops without branches that
// the compiler vectorises.
// Whether any of `count` elements is missing: four independent chains of comparisons that only
// look, so that tiles without missing elements take the loops below that never test for them.
template <class E>
PASS_KERNEL bool anyMissing(const E* x, std::size_t count, E marker) {
  int a = 0, b = 0, c = 0, d = 0;
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    a |= isMissing(x[i], marker);
    b |= isMissing(x[i + 1], marker);
    c |= isMissing(x[i + 2], marker);
    d |= isMissing(x[i + 3], marker);
  }
  for (; i < count; ++i) a |= isMissing(x[i], marker);
  return (a | b | c | d) != 0;
}

// addColumns of elements none of which is missing.
template <int K, class E>
PASS_KERNEL void addPresent(const E* __restrict__ x, std::size_t len, double* __restrict__ c,
                            double* __restrict__ s, double* __restrict__ lo,
                            double* __restrict__ hi) {
  for (std::size_t i = 0; i < len; ++i) {
    double si = s[i], li = lo[i], hi_ = hi[i];
    for (int k = 0; k < K; ++k) {
      const double d = static_cast<double>(x[k * len + i]);
      si += d;
      li = d < li ? d : li;
      hi_ = d > hi_ ? d : hi_;
    }
    c[i] += K;
    s[i] = si;
    lo[i] = li;
    hi[i] = hi_;
  }
}

template <int K, class E>
PASS_KERNEL void addPresentSquares(const E* __restrict__ x, std::size_t len,
                                   const double* __restrict__ mean, double* __restrict__ q) {
  for (std::size_t i = 0; i < len; ++i) {
    double t = 0;
    for (int k = 0; k < K; ++k) {
      const double d = static_cast<double>(x[k * len + i]) - mean[i];
      t += d * d;
    }
    q[i] += t;
  }
}

template <int K, class E>
PASS_KERNEL void addColumns(const E* __restrict__ x, std::size_t len, E marker,
                            double* __restrict__ c, double* __restrict__ s, double* __restrict__ lo,
                            double* __restrict__ hi) {
  for (std::size_t i = 0; i < len; ++i) {
    double ci = c[i], si = s[i], li = lo[i], hi_ = hi[i];
    for (int k = 0; k < K; ++k) {
      const E e = x[k * len + i];
      const bool m = isMissing(e, marker);
      const double d = m ? 0.0 : static_cast<double>(e);
      ci += m ? 0.0 : 1.0;
      si += d;
      const double low = m ? infinity : d;
      const double high = m ? -infinity : d;
      li = low < li ? low : li;
      hi_ = high > hi_ ? high : hi_;
    }
    c[i] = ci;
    s[i] = si;
    lo[i] = li;
    hi[i] = hi_;
  }
}

template <int K, class E>
PASS_KERNEL void addSquares(const E* __restrict__ x, std::size_t len, E marker,
                            const double* __restrict__ mean, double* __restrict__ q) {
  for (std::size_t i = 0; i < len; ++i) {
    double t = 0;
    for (int k = 0; k < K; ++k) {
      const E e = x[k * len + i];
      const double d = isMissing(e, marker) ? 0.0 : static_cast<double>(e) - mean[i];
      t += d * d;
    }
    q[i] += t;
  }
}

// Rows [from, from + len) of a tile of `count` variables, variable v's elements at x + v * len,
// joined into the running sums of the rows. The rows' sums over the tile's variables are made
// first, then merged as one set of values: the same whatever the rows of the tile.
template <class E>
void summariseRows(const E* x, Index count, std::size_t from, std::size_t len, E marker,
                   RowSums& rows, TileSums& tile) {
  {
    double* c = tile.count.data();
    double* s = tile.sum.data();
    double* lo = tile.minimum.data();
    double* hi = tile.maximum.data();
    std::fill(c, c + len, 0.0);
    std::fill(s, s + len, 0.0);
    std::fill(lo, lo + len, infinity);
    std::fill(hi, hi + len, -infinity);
    const bool missing = anyMissing(x, std::size_t(count) * len, marker);
    Index v = 0;
    if (missing) {
      for (; v + 4 <= count; v += 4)
        addColumns<4>(x + std::size_t(v) * len, len, marker, c, s, lo, hi);
      for (; v < count; ++v) addColumns<1>(x + std::size_t(v) * len, len, marker, c, s, lo, hi);
    } else {
      for (; v + 4 <= count; v += 4) addPresent<4>(x + std::size_t(v) * len, len, c, s, lo, hi);
      for (; v < count; ++v) addPresent<1>(x + std::size_t(v) * len, len, c, s, lo, hi);
    }
    double* mean = tile.mean.data();
    double* q = tile.m2.data();
    for (std::size_t i = 0; i < len; ++i) {
      mean[i] = c[i] > 0 ? s[i] / c[i] : 0.0;
      q[i] = 0;
    }
    if (missing) {
      for (v = 0; v + 4 <= count; v += 4)
        addSquares<4>(x + std::size_t(v) * len, len, marker, mean, q);
      for (; v < count; ++v) addSquares<1>(x + std::size_t(v) * len, len, marker, mean, q);
    } else {
      for (v = 0; v + 4 <= count; v += 4)
        addPresentSquares<4>(x + std::size_t(v) * len, len, mean, q);
      for (; v < count; ++v) addPresentSquares<1>(x + std::size_t(v) * len, len, mean, q);
    }
    for (std::size_t i = 0; i < len; ++i) {
      const std::size_t r = from + i;
      rows.missing[r] += count - c[i];
      if (c[i] == 0) continue;
      rows.sum[r] += s[i];
      if (lo[i] < rows.minimum[r]) rows.minimum[r] = lo[i];
      if (hi[i] > rows.maximum[r]) rows.maximum[r] = hi[i];
      const double before = rows.count[r];
      if (before == 0) {
        rows.count[r] = c[i];
        rows.mean[r] = mean[i];
        rows.m2[r] = q[i];
        continue;
      }
      const double total = before + c[i];
      const double delta = mean[i] - rows.mean[r];
      rows.m2[r] += q[i] + delta * delta * before * c[i] / total;
      rows.mean[r] += delta * c[i] / total;
      rows.count[r] = total;
    }
  }
}

MarginStatistics finish(const std::vector<Accumulator>& slots, bool removeMissing) {
  MarginStatistics s;
  for (const Accumulator& a : slots) {
    s.count.push_back(a.count);
    s.missing.push_back(a.missing);
    if (a.missing > 0 && !removeMissing) {
      for (auto* v : {&s.sum, &s.mean, &s.variance, &s.minimum, &s.maximum}) {
        v->push_back(notANumber);
      }
      continue;
    }
    s.sum.push_back(static_cast<double>(a.sum));
    // The mean from the sum, not the running mean, so that an infinite value gives an infinite
    // mean rather than NaN.
    s.mean.push_back(a.count > 0 ? static_cast<double>(a.sum / a.count) : notANumber);
    s.variance.push_back(a.count > 1 ? a.m2 / (a.count - 1) : notANumber);
    s.minimum.push_back(a.minimum);
    s.maximum.push_back(a.maximum);
  }
  return s;
}

// How a pass cuts the matrix, from its shape alone, so that its results never depend on the
// threads or on where the elements come from.
//
// Along columns, a piece is whole variables (as many as fit) or, for long variables, a run of
// one, summed apart and merged. Along rows, a tile is the same rows of `group` consecutive
// variables: `rows` of each (a run of each variable), or whole variables when they are short.
struct Plan {
  Plan(AbstractMatrix& matrix, FilePos pieceBytes)
      : numVariables(matrix.getNumVariables()),
        numObservations(matrix.getNumObservations()),
        width(matrix.getElementSize()) {
    const FilePos piece = pieceBytes == 0 ? defaultPieceBytes : pieceBytes;
    const FilePos variable = static_cast<FilePos>(numObservations) * width;
    pieceElements = static_cast<Index>(std::max<FilePos>(1, piece / width));
    variablesPerPiece = variable == 0 ? numVariables
                                      : static_cast<Index>(std::max<FilePos>(
                                            1, std::min<FilePos>(piece / variable, numVariables)));
    rows = std::min(numObservations, std::max<Index>(1, pieceElements / 16));
    const FilePos tileColumn = static_cast<FilePos>(rows) * width;
    group = static_cast<Index>(std::max<FilePos>(
        1, std::min<FilePos>(numVariables, tileColumn == 0 ? 1 : 4 * piece / tileColumn)));
  }
  FilePos totalBytes() const {
    return static_cast<FilePos>(numVariables) * numObservations * width;
  }
  Index groups() const { return numVariables == 0 ? 0 : (numVariables - 1) / group + 1; }

  Index numVariables, numObservations;
  unsigned short width;
  Index pieceElements = 1;
  Index variablesPerPiece = 1;
  Index rows = 0;
  Index group = 1;
};

Index threadsFor(Index requested, FilePos bytes, Index parts) {
  Index threads = requested;
  if (requested == 0) {
    // Asked for no number in particular: no more threads than the work pays for.
    threads = passThreads();
    const FilePos byWork = std::max<FilePos>(1, bytes / bytesPerThread);
    if (byWork < threads) threads = static_cast<Index>(byWork);
  }
  if (parts < threads) threads = parts;
  return std::max<Index>(threads, 1);
}

// Where the elements come from: a file pair's data file read straight, on any thread, or the
// matrix's own reads (one thread). A failed read of the data file sets `failed`.
class ElementSource {
 public:
  ElementSource(AbstractMatrix& matrix, Tarnel* pair, std::atomic<bool>& failed)
      : matrix(matrix), pair(pair), failed(failed) {}

  // Elements firstObs .. firstObs + count - 1 of variable varIdx on (whole variables when
  // firstObs is 0 and count a multiple of the observations).
  bool read(Index varIdx, Index firstObs, FilePos count, char* out) {
    if (pair != nullptr) {
      if (pair->readRunAt(varIdx, firstObs, count, out)) return true;
      failed = true;
      return false;
    }
    const Index n = matrix.getNumObservations();
    if (firstObs == 0 && count >= n && n > 0) {
      const std::size_t bytes = std::size_t(n) * matrix.getElementSize();
      for (FilePos v = 0; v < count / n; ++v) {
        matrix.readVariableDirect(static_cast<Index>(varIdx + v), out + v * bytes);
      }
      return true;
    }
    matrix.readElementRun(varIdx, firstObs, static_cast<Index>(count), out);
    return true;
  }

 private:
  AbstractMatrix& matrix;
  Tarnel* pair;
  std::atomic<bool>& failed;
};

std::unique_ptr<char[]> pieceBuffer(std::size_t bytes) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[bytes == 0 ? 1 : bytes]);
  if (!buffer) {
    errorLog << "Not enough memory for a buffer of " << bytes << " bytes."
             << "\n";
    errorLog << errorExit;
  }
  return buffer;
}

// Runs work(source, part, checked, buffer) on `threads` parts: part 0 on the calling thread,
// which alone looks for interrupts (through checked(), which also stops the others after it).
// Each part has a buffer of bufferBytes, taken here on the calling thread, which alone reports.
// A failed read of the data file stops every part; the caller then goes the plain way.
template <class Work>
void runPass(AbstractMatrix& matrix, Tarnel* pair, Index threads, std::size_t bufferBytes,
             std::atomic<bool>& failed, const Work& work) {
  std::vector<std::unique_ptr<char[]>> buffers;
  for (Index part = 0; part < threads; ++part) buffers.push_back(pieceBuffer(bufferBytes));
  std::atomic<bool> stop(false);
  runParts(threads, [&](Index part) {
    ElementSource source(matrix, pair, failed);
    auto checked = [&]() {
      if (stop.load(std::memory_order_relaxed) || failed.load(std::memory_order_relaxed)) {
        return false;
      }
      if (part == 0) {
        try {
          checkInterrupt();
        } catch (...) {
          stop = true;
          throw;
        }
      }
      return true;
    };
    work(source, part, checked, buffers[part].get());
  });
}

// Part `part` of `parts` of [0, count), cut at multiples of `unit`.
void partOf(Index count, Index parts, Index part, Index unit, Index& from, Index& to) {
  auto cut = [&](Index k) {
    if (k >= parts) return count;
    const std::uint64_t at = std::uint64_t(count) * k / parts / unit * unit;
    return static_cast<Index>(at);
  };
  from = cut(part);
  to = cut(part + 1);
}

// The pass along columns: work(v, elements, n) for every piece of every variable, in order
// within a variable, a variable on one thread.
template <class E, class Work>
void passColumns(AbstractMatrix& matrix, Tarnel* pair, const Plan& plan, Index requested,
                 std::atomic<bool>& failed, const Work& work) {
  const Index n = plan.numObservations;
  const Index threads =
      pair == nullptr ? 1 : threadsFor(requested, plan.totalBytes(), plan.numVariables);
  const bool whole = plan.variablesPerPiece > 1 || n <= plan.pieceElements;
  const std::size_t elements = whole ? std::size_t(plan.variablesPerPiece) * n : plan.pieceElements;
  runPass(matrix, pair, threads, elements * sizeof(E), failed,
          [&](ElementSource& source, Index part, auto& checked, char* buffer) {
            Index from, to;
            partOf(plan.numVariables, threads, part, 1, from, to);
            if (n == 0 || from == to) {
              for (Index v = from; v < to; ++v) work(v, static_cast<const E*>(nullptr), Index(0));
              return;
            }
            const E* x = reinterpret_cast<const E*>(buffer);
            if (whole) {
              for (Index v = from; v < to; v += plan.variablesPerPiece) {
                if (!checked()) return;
                const Index these = std::min(plan.variablesPerPiece, to - v);
                if (!source.read(v, 0, FilePos(these) * n, buffer)) return;
                for (Index k = 0; k < these; ++k) work(v + k, x + std::size_t(k) * n, n);
              }
              return;
            }
            for (Index v = from; v < to; ++v) {
              for (Index first = 0; first < n; first += plan.pieceElements) {
                if (!checked()) return;
                const Index these = std::min(plan.pieceElements, n - first);
                if (!source.read(v, first, these, buffer)) return;
                work(v, x, these);
              }
            }
          });
}

// The pass along rows: work(tile, count, from, len, scratch) for every tile (the rows
// [from, from + len) of `count` variables, variable after variable), the rows shared out among
// the threads, each row's tiles in variable order on one thread. make() gives a thread's scratch.
template <class E, class Make, class Work>
void passRows(AbstractMatrix& matrix, Tarnel* pair, const Plan& plan, Index requested,
              std::atomic<bool>& failed, const Make& make, const Work& work) {
  const Index n = plan.numObservations;
  if (n == 0 || plan.numVariables == 0) return;
  const Index threads =
      pair == nullptr ? 1 : threadsFor(requested, plan.totalBytes(), (n - 1) / plan.rows + 1);
  runPass(
      matrix, pair, threads, std::size_t(plan.group) * plan.rows * sizeof(E), failed,
      [&](ElementSource& source, Index part, auto& checked, char* buffer) {
        Index from, to;
        partOf(n, threads, part, plan.rows, from, to);
        if (part + 1 == threads) to = n;
        if (from >= to) return;
        auto scratch = make();
        const E* x = reinterpret_cast<const E*>(buffer);
        for (Index g = 0; g < plan.groups(); ++g) {
          const Index first = g * plan.group;
          const Index count = std::min(plan.group, plan.numVariables - first);
          for (Index row = from; row < to; row += plan.rows) {
            if (!checked()) return;
            const Index len = std::min(plan.rows, to - row);
            if (len == n) {
              // Short variables: the whole tile is one run of the data file.
              if (!source.read(first, 0, FilePos(count) * n, buffer)) return;
            } else {
              for (Index v = 0; v < count; ++v) {
                if (!source.read(first + v, row, len, buffer + std::size_t(v) * len * sizeof(E))) {
                  return;
                }
              }
            }
            work(x, count, row, len, scratch);
          }
        }
      });
}

template <class E>
std::vector<Accumulator> passStatistics(AbstractMatrix& matrix, Tarnel* pair, int margin,
                                        const PassOptions& options, std::atomic<bool>& failed) {
  const Plan plan(matrix, options.pieceBytes);
  const E marker = missingMarker<E>(matrix.getElementType());
  if (margin == 1) {
    RowSums rows(plan.numObservations);
    passRows<E>(
        matrix, pair, plan, options.threads, failed, [&]() { return TileSums(plan.rows); },
        [&](const E* x, Index count, Index from, Index len, TileSums& tile) {
          summariseRows(x, count, from, len, marker, rows, tile);
        });
    std::vector<Accumulator> slots(plan.numObservations);
    for (Index i = 0; i < plan.numObservations; ++i) {
      Accumulator& a = slots[i];
      a.count = rows.count[i];
      a.missing = rows.missing[i];
      a.sum = rows.sum[i];
      a.mean = rows.mean[i];
      a.m2 = rows.m2[i];
      a.minimum = rows.minimum[i];
      a.maximum = rows.maximum[i];
    }
    return slots;
  }
  std::vector<Accumulator> columns(plan.numVariables);
  passColumns<E>(matrix, pair, plan, options.threads, failed,
                 [&](Index v, const E* x, Index count) {
                   columns[v].merge(summariseColumn(x, count, marker));
                 });
  if (margin == 2) return columns;
  std::vector<Accumulator> whole(1);
  for (const Accumulator& a : columns) whole[0].merge(a);
  return whole;
}

void refuseMargin(int margin, bool whole) {
  if (margin == 1 || margin == 2 || (whole && margin == 0)) return;
  errorLog << "The margin " << margin << " is none of "
           << (whole ? "0 (the whole matrix), 1 (rows) and 2 (columns)."
                     : "1 (rows) and 2 (columns).")
           << "\n";
  errorLog << errorExit;
}

// Runs pass(pair) on the data file of a file pair read straight, or on the matrix's own reads;
// when a read of the data file fails (it was cut behind the object's back), once more the plain
// way, which reports what is wrong.
template <class Pass>
auto straightOrPlain(AbstractMatrix& matrix, const Pass& pass) {
  // Element traces are written by the plain reads only.
  const bool empty = matrix.getNumObservations() == 0 || matrix.getNumVariables() == 0;
  Tarnel* pair = deepDbg.enabled || empty ? nullptr : dynamic_cast<Tarnel*>(&matrix);
  std::atomic<bool> failed(false);
  auto result = pass(pair, failed);
  if (!failed) return result;
  failed = false;
  return pass(nullptr, failed);
}

}  // namespace

Index defaultPassThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : std::min<Index>(cores, 8);
}

namespace {
// Set and read on R's thread only.
Index chosenPassThreads = 0;
}  // namespace

Index passThreads() { return chosenPassThreads == 0 ? defaultPassThreads() : chosenPassThreads; }

Index setPassThreads(Index threads) {
  const Index before = passThreads();
  chosenPassThreads = threads;
  return before;
}

MarginStatistics marginStatistics(AbstractMatrix& matrix, int margin, bool removeMissing,
                                  PassOptions options) {
  refuseMargin(margin, true);
  std::vector<Accumulator> slots = withElementType(matrix.getElementType(), [&](auto element) {
    using E = Stored<decltype(element)>;
    return straightOrPlain(matrix, [&](Tarnel* pair, std::atomic<bool>& failed) {
      return passStatistics<E>(matrix, pair, margin, options, failed);
    });
  });
  return finish(slots, removeMissing);
}

namespace {

// The element of type E that stands for a value to count, or false when there is none.
template <class E>
bool countedElement(double value, E marker, E& element) {
  if (!(value >= static_cast<double>(std::numeric_limits<E>::lowest()) &&
        value <= static_cast<double>(std::numeric_limits<E>::max()) &&
        value == std::floor(value))) {
    return false;
  }
  element = static_cast<E>(value);
  return element != marker;
}

// Counts of the elements of a tile of `count` variables (rows [from, from + len), variable v's
// at x + v * len) into counts (see marginCounts): for each value, one comparison per element,
// which keeps the loops free of branches.
template <class E>
PASS_KERNEL void countRows(const E* x, Index count, Index from, Index len, Index n, E marker,
                           const std::vector<E>& wanted, const std::vector<bool>& usable,
                           std::uint32_t* counts) {
  const std::size_t k = wanted.size();
  // A block of rows at a time, so that their counts stay in the first-level cache while every
  // variable of the tile adds to them.
  constexpr Index block = 1024;
  for (Index b = 0; b < len; b += block) {
    const Index rows = std::min(block, len - b);
    for (Index v = 0; v < count; ++v) {
      const E* col = x + std::size_t(v) * len + b;
      for (std::size_t j = 0; j <= k; ++j) {
        if (j < k && !usable[j]) continue;
        const E value = j < k ? wanted[j] : marker;
        std::uint32_t* into = counts + j * n + from + b;
        for (Index i = 0; i < rows; ++i) into[i] += col[i] == value;
      }
    }
  }
}

template <class E>
std::vector<std::uint32_t> passCounts(AbstractMatrix& matrix, Tarnel* pair, int margin,
                                      const std::vector<double>& values, const PassOptions& options,
                                      std::atomic<bool>& failed) {
  const Plan plan(matrix, options.pieceBytes);
  const E marker = missingMarker<E>(matrix.getElementType());
  const Index n = plan.numObservations;
  const std::size_t k = values.size();
  std::vector<E> wanted(k);
  std::vector<bool> usable(k);
  for (std::size_t j = 0; j < k; ++j) usable[j] = countedElement(values[j], marker, wanted[j]);
  const Index steps = margin == 1 ? n : plan.numVariables;
  std::vector<std::uint32_t> counts((k + 1) * std::size_t(steps));
  if (margin == 1) {
    passRows<E>(
        matrix, pair, plan, options.threads, failed, []() { return 0; },
        [&](const E* x, Index count, Index from, Index len, int&) {
          countRows(x, count, from, len, n, marker, wanted, usable, counts.data());
        });
    return counts;
  }
  passColumns<E>(matrix, pair, plan, options.threads, failed,
                 [&](Index v, const E* x, Index count) {
                   for (std::size_t j = 0; j <= k; ++j) {
                     if (j < k && !usable[j]) continue;
                     const E value = j < k ? wanted[j] : marker;
                     std::uint32_t c = 0;
                     for (Index i = 0; i < count; ++i) c += x[i] == value;
                     counts[j * steps + v] += c;
                   }
                 });
  return counts;
}

}  // namespace

std::vector<std::uint32_t> marginCounts(AbstractMatrix& matrix, int margin,
                                        const std::vector<double>& values, PassOptions options) {
  refuseMargin(margin, false);
  const int type = matrix.getElementType();
  if (type == FLOAT || type == DOUBLE) {
    errorLog << "Counts of values are for integer element types, not " << dataTypeToString(type)
             << "."
             << "\n";
    errorLog << errorExit;
  }
  return withElementType(type, [&](auto element) {
    using E = Stored<decltype(element)>;
    if constexpr (std::is_floating_point<E>::value) {
      return std::vector<std::uint32_t>();
    } else {
      return straightOrPlain(matrix, [&](Tarnel* pair, std::atomic<bool>& failed) {
        return passCounts<E>(matrix, pair, margin, values, options, failed);
      });
    }
  });
}
