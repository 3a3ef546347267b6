\name{qx_apply}
\alias{qx_apply}
\title{Apply a Function over the Rows or Columns}
\description{Runs one of the module's functions over every row or every column of a matrix or view,
or any R function over blocks of columns or rows on the workers of the future framework, and
returns the results in R or writes them to a new file pair.}
\usage{
qx_apply(x, margin, fun = c("sum", "prod", "sumpower", "dosage", "probabilities",
                            "mean", "var", "sd", "min", "max", "na_count"),
         power = NULL, out = NULL, progress = interactive(), na.rm = FALSE,
         type = NULL, overwrite = FALSE, threads = NULL, ...)
}
\arguments{
  \item{x}{a matrix or view on disk.}
  \item{margin}{1 for rows, 2 for columns, as in \code{\link{apply}}.}
  \item{fun}{\describe{
    \item{\code{"sum"}, \code{"prod"}}{the sum or product of each row or column;}
    \item{\code{"sumpower"}}{the sum of the values raised to \code{power}, a whole number;}
    \item{\code{"dosage"}}{the values are triples of genotype probabilities, one triple per
      individual; gives the dosage \eqn{2 p_2 + p_1} of each individual, or \code{NA} when the
      probabilities are too small to trust;}
    \item{\code{"probabilities"}}{from the same triples, the probabilities of the second homozygous
      genotype (columns \code{"_hom2"}) and of the heterozygous genotype (columns \code{"_het"});}
    \item{\code{"mean"}, \code{"var"}, \code{"sd"}, \code{"min"}, \code{"max"}}{the statistic of
      each row or column, as base R's functions of those names give it (\code{var} with the
      divisor \eqn{n - 1});}
    \item{\code{"na_count"}}{the number of missing values of each row or column.}
    \item{an R function}{called with each block as an R matrix (all rows and a run of columns
      for margin 2, a run of rows and all columns for margin 1) and the arguments in \code{...};
      it returns one value per column (margin 2) or row (margin 1) of its block, as a vector, or
      a matrix with one column (row) per column (row) of the block. The blocks' results are
      joined in order. The blocks run on the workers of the plan set with
      \code{future::plan()} (sequential by default; \code{multisession} for the cores of this
      machine, \code{cluster} for hosts that share the file system, a batch scheduler's
      back-end of \pkg{future.batchtools} such as \code{batchtools_slurm}): each worker gets a
      contiguous run of blocks, the pair's absolute file name and the selection, opens the pair
      read-only once and reads its blocks; only the calling process writes. A job that fails
      (the function's error, or its worker killed) fails the call with a message naming its
      rows or columns, after \code{retries} further tries, and leaves no output pair; after a
      worker died the plan is set anew, so the next call finds live workers. Needs the package
      future.}
  }}
  \item{power}{the power for \code{"sumpower"}.}
  \item{out}{\code{NULL} to return the results in R, or the base name of a new pair to write
    them to, the same for every \code{fun}: one column per row or column of \code{x} (two for
    \code{"probabilities"}), named after it, and as many rows as each gives values (one for the
    sums and the statistics, one per individual for the conversions); the pair is opened
    read-only.}
  \item{type}{the element type of the pair \code{out}: \code{"double"} by default (see
    \code{\link{qx_create}}).}
  \item{overwrite}{replace an existing pair \code{out}; a pair open in this session or in another
    process is refused all the same.}
  \item{progress}{show a progress bar; the rows or columns then go through in runs. Results that
    go to a new pair, and the statistics, are computed in one run.}
  \item{na.rm}{leave missing values out: for \code{"sum"} and the statistics. Without it a row or
    column holding a missing value gives \code{NA}. Given with an R function, it is passed to it.}
  \item{threads}{the threads that share the pass of the statistics and of \code{"sum"} (without
    progress or \code{out}); \code{NULL} for the cores of the machine, at most 8. The results do
    not depend on it.}
  \item{...}{for an R function: its further arguments, \code{block_mb}, the size of a block
    in megabytes of doubles (64 by default; there are at least two blocks for every worker),
    and \code{retries}, how many times a failed job runs again (0 by default).}
}
\details{The statistics, and \code{"sum"} with \code{na.rm = TRUE} or without progress, come from
one pass over the pair that reads every column once, for rows as for columns, in pieces that
the processor's cache holds, on \code{threads} threads; over no values the mean is
\code{NaN}, the minimum \code{Inf} and the maximum \code{-Inf}, without a warning.}
\value{For \code{"sum"}, \code{"prod"}, \code{"sumpower"} and the statistics a named vector with one value per row
or column; for the two conversions a matrix with one row per individual and one column (two
columns) per row or column of \code{x}; with \code{out}, the new pair opened read-only. Missing
values in the input give \code{NA}.}
\examples{
x <- as_qx(matrix(c(1, 2, 3, 4, 5, 6), 3), tempfile("pair"))
qx_apply(x, 2, "sum")
qx_apply(x, 1, "sumpower", power = 2)
x[2, 1] <- NA
qx_apply(x, 2, "mean", na.rm = TRUE)
qx_apply(x, 1, "na_count")
g <- as_qx(matrix(c(0.2, 0.3, 0.5, 0.1, 0.8, 0.1), 6), tempfile("probs"))
qx_apply(g, 2, "dosage")
qx_close(g)
qx_close(x)
}
