// The loops over a chunk are the whole cost of a product: they are to run in vector
// instructions at the optimisation level R builds packages with (-O2, where GCC vectorises
// only loops of a known count).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")
#endif

#include "matrix_products.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "../foundations/element_types.h"
#include "../foundations/interruption.h"
#include "../foundations/logger.h"
#include "../foundations/work_threads.h"

namespace {

// Raw bytes of one block of variables: large enough that a thread's share of a variable is a
// long contiguous run, small enough that two blocks stay in the processor's outer cache.
const std::size_t blockBytes = std::size_t(4) << 20;

std::unique_ptr<char[]> bytes(std::size_t count, const char* what) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[count == 0 ? 1 : count]);
  if (!buffer) {
    errorLog << "Cannot allocate " << static_cast<double>(count) << " bytes for " << what << "\n";
    errorLog << errorExit;
  }
  return buffer;
}

std::unique_ptr<double[]> doubles(std::size_t count, const char* what) {
  std::unique_ptr<double[]> buffer(new (std::nothrow) double[count == 0 ? 1 : count]);
  if (!buffer) {
    errorLog << "Cannot allocate " << static_cast<double>(count) << " doubles for " << what << "\n";
    errorLog << errorExit;
  }
  return buffer;
}

void checkScaling(const ProductScaling& scaling, Index observations, Index variables) {
  if (scaling.along == ProductScaling::none) return;
  const std::size_t needed =
      scaling.along == ProductScaling::observations ? observations : variables;
  if (scaling.centre.size() != needed || scaling.factor.size() != needed ||
      scaling.fill.size() != needed) {
    errorLog << "The centres, factors and fill values of a product need one value for each "
             << (scaling.along == ProductScaling::observations ? "observation" : "variable") << " ("
             << needed << ")."
             << "\n";
    errorLog << errorExit;
  }
}

// Observations [from, to) of one variable, stored as E at `raw`, into values[0 .. to - from) as
// they enter the product; false when a missing element meets no fill.
template <class E>
bool scaleRun(const E* raw, Index from, Index to, Index variable, const ProductScaling& s,
              E missing, double* values) {
  const Index n = to - from;
  const E* x = raw + from;
  switch (s.along) {
    case ProductScaling::none:
      for (Index i = 0; i < n; ++i) {
        if (isMissingElement(x[i], missing)) return false;
        values[i] = static_cast<double>(x[i]);
      }
      return true;
    case ProductScaling::variables: {
      const double c = s.centre[variable], f = s.factor[variable], fill = s.fill[variable];
      for (Index i = 0; i < n; ++i) {
        values[i] = isMissingElement(x[i], missing) ? fill : (static_cast<double>(x[i]) - c) * f;
      }
      return true;
    }
    case ProductScaling::observations: {
      const double* c = s.centre.data() + from;
      const double* f = s.factor.data() + from;
      const double* fill = s.fill.data() + from;
      for (Index i = 0; i < n; ++i) {
        values[i] =
            isMissingElement(x[i], missing) ? fill[i] : (static_cast<double>(x[i]) - c[i]) * f[i];
      }
      return true;
    }
  }
  return true;
}

// scaleRun for a run without missing elements, found first by a scan that, like the scaling
// after it, has no branch per element and so runs in vector instructions.
template <class E>
bool scaleChunk(const E* raw, Index from, Index to, Index variable, const ProductScaling& s,
                E missing, double* values) {
  const Index n = to - from;
  const E* x = raw + from;
  // A count, not a flag: an integer sum is what the vectoriser reduces.
  Index missingCount = 0;
  for (Index i = 0; i < n; ++i) missingCount += isMissingElement(x[i], missing) ? 1 : 0;
  if (missingCount > 0) return scaleRun(raw, from, to, variable, s, missing, values);
  switch (s.along) {
    case ProductScaling::none:
      for (Index i = 0; i < n; ++i) values[i] = static_cast<double>(x[i]);
      break;
    case ProductScaling::variables: {
      const double c = s.centre[variable], f = s.factor[variable];
      for (Index i = 0; i < n; ++i) values[i] = (static_cast<double>(x[i]) - c) * f;
      break;
    }
    case ProductScaling::observations: {
      const double* c = s.centre.data() + from;
      const double* f = s.factor.data() + from;
      for (Index i = 0; i < n; ++i) values[i] = (static_cast<double>(x[i]) - c[i]) * f[i];
      break;
    }
  }
  return true;
}

// Four sums side by side, which the compiler may keep in vector registers; added in a fixed
// order, so that a product is repeatable.
inline double dot(const double* a, const double* b, Index n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  Index i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

// Observations scaled per chunk, so that a chunk's values stay in the processor's first cache
// while every vector of the product takes them.
const Index chunkLength = 1024;

// Buffers kept from one product to the next: the iterative solvers call a product hundreds of
// times, and fresh megabytes would be faulted in anew each time. Products run on R's thread
// only, one at a time.
struct KeptBuffer {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;

  char* atLeast(std::size_t wanted, const char* what) {
    if (wanted == 0) wanted = 1;
    if (wanted > size) {
      bytes.reset();
      size = 0;
      bytes = ::bytes(wanted, what);
      size = wanted;
    }
    return bytes.get();
  }
};

KeptBuffer keptBlocks[2];
KeptBuffer keptPartial;

KeptBuffer& keptOwnBlocks(Index part) {
  static std::vector<KeptBuffer> buffers;
  if (buffers.size() <= part) buffers.resize(part + 1);
  return buffers[part];
}

class ProductPass {
 public:
  ProductPass(AbstractMatrix& matrix, const std::vector<AbstractMatrix*>& readers,
              const ProductScaling& scaling, Index k, Index threads, bool transposed)
      : matrix_(matrix),
        readers_(readers),
        scaling_(scaling),
        k_(k),
        transposed_(transposed),
        observations_(matrix.getNumObservations()),
        variables_(matrix.getNumVariables()),
        width_(matrix.getElementSize()) {
    checkScaling(scaling, observations_, variables_);
    const std::size_t variableBytes = std::size_t(width_) * observations_;
    std::size_t perBlock = variableBytes == 0 ? variables_ : blockBytes / variableBytes;
    if (perBlock == 0) perBlock = 1;
    if (perBlock > variables_) perBlock = variables_;
    blockVariables_ = static_cast<Index>(perBlock);
    // A thread's share is long enough to pay for the thread: a run of observations of every
    // variable of the block when the matrix is tall, else some of the block's variables whole.
    Index parts = threads == 0 ? 1 : threads;
    // With a reader of its own for every thread, each thread reads and computes whole blocks.
    if (readers_.size() >= 2 && variables_ > blockVariables_) {
      readersApart_ = true;
      parts_ = static_cast<Index>(readers_.size());
      // Blocks enough for every thread to have a few, so that none waits long for the last.
      const std::size_t fewBlocks = (variables_ + 4 * std::size_t(parts_) - 1) / (4 * parts_);
      if (perBlock > fewBlocks) perBlock = fewBlocks;
      blockVariables_ = static_cast<Index>(perBlock);
      const std::size_t n = observations_;
      for (Index p = 0; p < parts_; ++p) {
        ownBlocks_.push_back(
            keptOwnBlocks(p).atLeast(variableBytes * perBlock, "a block of a product"));
      }
      scaled_ = doubles(std::size_t(chunkLength) * parts_, "the scaled block of a product");
      if (!transposed_) {
        partial_ = reinterpret_cast<double*>(keptPartial.atLeast(
            std::size_t(parts_) * n * k_ * sizeof(double), "the sums of a product"));
      }
      return;
    }
    // From three threads on, the calling thread only reads: reading a block takes about as long
    // as two threads take to compute with one.
    readerApart_ = parts >= 3 && variables_ > blockVariables_;
    if (readerApart_) --parts;
    const Index fewest = 4096;
    byObservations_ = observations_ / parts >= fewest;
    if (!byObservations_) {
      const std::uint64_t elements = std::uint64_t(observations_) * blockVariables_;
      const std::uint64_t most = elements / fewest;
      if (most < parts) parts = static_cast<Index>(most == 0 ? 1 : most);
      if (parts > blockVariables_) parts = blockVariables_ == 0 ? 1 : blockVariables_;
    }
    parts_ = parts;
    for (int b = 0; b < 2; ++b) {
      blocks_[b] = keptBlocks[b].atLeast(variableBytes * perBlock, "a block of a product");
    }
    scaled_ = doubles(std::size_t(chunkLength) * parts_, "the scaled block of a product");
    std::size_t sums = 0;
    if (byObservations_ && transposed_) sums = std::size_t(parts_) * perBlock * k_;
    if (!byObservations_ && !transposed_ && parts_ > 1) {
      sums = std::size_t(parts_) * observations_ * k_;
    }
    if (sums > 0) {
      partial_ = reinterpret_cast<double*>(
          keptPartial.atLeast(sums * sizeof(double), "the sums of a product"));
    }
  }

  void run(const double* in, double* out) {
    const std::size_t outLength = std::size_t(transposed_ ? variables_ : observations_) * k_;
    if (outLength > 0) std::memset(out, 0, outLength * sizeof(double));
    if (partial_ && !byObservations_) {
      std::memset(partial_, 0, std::size_t(parts_) * observations_ * k_ * sizeof(double));
    }
    if (variables_ == 0 || k_ == 0) return;
    if (readersApart_) {
      runWithOwnReaders(in, out, outLength);
      return;
    }
    Index first = 0;
    checkInterrupt();
    read(0, first);
    int current = 0;
    while (first < variables_) {
      const Index count = blockCount(first);
      const Index next = first + count;
      if (next < variables_) checkInterrupt();
      std::atomic<bool> missingMet(false);
      runParts(parts_ + (readerApart_ ? 1 : 0), [&](Index part) {
        // The calling thread reads the next block before taking its share of this one.
        if (part == 0 && next < variables_) read(1 - current, next);
        if (readerApart_) {
          if (part == 0) return;
          --part;
        }
        if (!compute(part, blocks_[current], first, count, in, out)) missingMet = true;
      });
      if (missingMet) {
        errorLog << "The matrix holds missing values, which this product cannot use."
                 << "\n";
        errorLog << errorExit;
      }
      if (byObservations_ && transposed_) addPartialSums(first, count, out);
      first = next;
      current = 1 - current;
    }
    if (partial_ && !byObservations_) {
      // Each part's sums over its variables, added in the order of the parts.
      for (Index part = 0; part < parts_; ++part) {
        const double* sums = partial_ + std::size_t(part) * observations_ * k_;
        for (std::size_t e = 0; e < outLength; ++e) out[e] += sums[e];
      }
    }
  }

 private:
  // Rounds of one block per part, each read by the part's own reader; an interrupt is looked
  // for between rounds.
  void runWithOwnReaders(const double* in, double* out, std::size_t outLength) {
    const std::size_t n = observations_;
    if (!transposed_) std::memset(partial_, 0, std::size_t(parts_) * n * k_ * sizeof(double));
    const std::size_t variableBytes = std::size_t(width_) * observations_;
    const Index blocks = (variables_ + blockVariables_ - 1) / blockVariables_;
    // Each round takes a few blocks for every thread, dealt in turn.
    const Index roundBlocks = 8 * parts_;
    for (Index round = 0; round < blocks; round += roundBlocks) {
      checkInterrupt();
      std::atomic<bool> missingMet(false);
      runParts(parts_, [&](Index part) {
        for (Index block = round + part; block < blocks && block < round + roundBlocks;
             block += parts_) {
          const Index first = block * blockVariables_;
          const Index count = blockCount(first);
          for (Index j = 0; j < count; ++j) {
            readers_[part]->readVariableDirect(first + j, ownBlocks_[part] + variableBytes * j);
          }
          if (!compute(part, ownBlocks_[part], first, count, in, out)) missingMet = true;
        }
      });
      if (missingMet) {
        errorLog << "The matrix holds missing values, which this product cannot use."
                 << "\n";
        errorLog << errorExit;
      }
    }
    if (!transposed_) {
      for (Index part = 0; part < parts_; ++part) {
        const double* sums = partial_ + std::size_t(part) * n * k_;
        for (std::size_t e = 0; e < outLength; ++e) out[e] += sums[e];
      }
    }
  }

  Index blockCount(Index first) const {
    return variables_ - first < blockVariables_ ? variables_ - first : blockVariables_;
  }

  void read(int block, Index first) {
    const Index count = blockCount(first);
    const std::size_t variableBytes = std::size_t(width_) * observations_;
    for (Index j = 0; j < count; ++j) {
      matrix_.readVariableDirect(first + j, blocks_[block] + variableBytes * j);
    }
  }

  static Index shareStart(std::uint64_t n, Index part, Index parts) {
    return static_cast<Index>(n * part / parts);
  }

  bool compute(Index part, const char* raw, Index first, Index count, const double* in,
               double* out) {
    Index from = 0, to = observations_, j0 = 0, j1 = count;
    if (readersApart_) {
      // The part read the block itself: all of it is its own.
    } else if (byObservations_) {
      from = shareStart(observations_, part, parts_);
      to = shareStart(observations_, part + 1, parts_);
    } else {
      j0 = shareStart(count, part, parts_);
      j1 = shareStart(count, part + 1, parts_);
    }
    double* values = scaled_.get() + std::size_t(part) * chunkLength;
    const std::size_t variableBytes = std::size_t(width_) * observations_;
    double* sums = nullptr;
    if (byObservations_ && transposed_ && !readersApart_) {
      sums = partial_ + std::size_t(part) * blockVariables_ * k_;
    }
    double* into = out;
    if ((!byObservations_ || readersApart_) && !transposed_ && partial_) {
      into = partial_ + std::size_t(part) * observations_ * k_;
    }
    const int type = matrix_.getElementType();
    return withElementType(type, [&](auto zero) {
      using E = decltype(zero);
      const E missing = missingElement<E>(type);
      // Chunks outside, variables inside: a chunk of the result (or of the vectors) stays in the
      // first cache while every variable of the block goes through it.
      if (transposed_) {
        const std::size_t stride = sums != nullptr ? blockVariables_ : variables_;
        double* dots0 = sums != nullptr ? sums : out + first;
        for (Index c = 0; c < k_; ++c) {
          for (Index j = j0; j < j1; ++j) dots0[stride * c + j] = 0;
        }
      }
      for (Index at = from; at < to; at += chunkLength) {
        const Index end = to - at < chunkLength ? to : at + chunkLength;
        const Index length = end - at;
        for (Index j = j0; j < j1; ++j) {
          const Index variable = first + j;
          const E* column = reinterpret_cast<const E*>(raw + variableBytes * j);
          if (!scaleChunk(column, at, end, variable, scaling_, missing, values)) return false;
          if (transposed_) {
            const std::size_t stride = sums != nullptr ? blockVariables_ : variables_;
            double* dots = sums != nullptr ? sums + j : out + variable;
            for (Index c = 0; c < k_; ++c) {
              dots[stride * c] += dot(values, in + std::size_t(observations_) * c + at, length);
            }
          } else {
            for (Index c = 0; c < k_; ++c) {
              const double weight = in[std::size_t(variables_) * c + variable];
              double* target = into + std::size_t(observations_) * c + at;
              for (Index i = 0; i < length; ++i) target[i] += values[i] * weight;
            }
          }
        }
      }
      return true;
    });
  }

  void addPartialSums(Index first, Index count, double* out) {
    for (Index c = 0; c < k_; ++c) {
      for (Index j = 0; j < count; ++j) {
        double sum = 0;
        for (Index part = 0; part < parts_; ++part) {
          sum += partial_[(std::size_t(part) * k_ + c) * blockVariables_ + j];
        }
        out[std::size_t(variables_) * c + first + j] = sum;
      }
    }
  }

  AbstractMatrix& matrix_;
  const std::vector<AbstractMatrix*>& readers_;
  const ProductScaling& scaling_;
  const Index k_;
  const bool transposed_;
  const Index observations_;
  const Index variables_;
  const unsigned short width_;
  Index blockVariables_ = 0;
  Index parts_ = 1;
  bool byObservations_ = true;
  bool readerApart_ = false;
  bool readersApart_ = false;
  std::vector<char*> ownBlocks_;
  char* blocks_[2] = {nullptr, nullptr};
  std::unique_ptr<double[]> scaled_;
  double* partial_ = nullptr;
};

}  // namespace

void matrixTimes(AbstractMatrix& matrix, const ProductScaling& scaling, const double* v, Index k,
                 double* out, Index threads, const std::vector<AbstractMatrix*>& readers) {
  ProductPass(matrix, readers, scaling, k, threads, false).run(v, out);
}

void matrixTransposedTimes(AbstractMatrix& matrix, const ProductScaling& scaling, const double* u,
                           Index k, double* out, Index threads,
                           const std::vector<AbstractMatrix*>& readers) {
  ProductPass(matrix, readers, scaling, k, threads, true).run(u, out);
}
