\name{qx_counts}
\alias{qx_counts}
\title{How many of each value, and of missing values, per row or column}
\description{Counts, for every row (or column) of a matrix of an integer element type, the
elements equal to each of the given values and the missing ones, in one pass over the pair on
several threads: the genotype case, where the values are 0, 1 and 2 copies of an allele.}
\usage{
qx_counts(x, margin = 1, values = NULL, threads = NULL)
}
\arguments{
  \item{x}{a matrix or view on disk of an integer element type (\code{"uchar"}, \code{"char"},
    \code{"ushort"}, \code{"short"}, \code{"uint"}, \code{"int"}).}
  \item{margin}{1 for a row of counts per row, 2 for one per column.}
  \item{values}{the values to count; \code{NULL} for every whole number from the smallest value
    present to the largest (at most 256 of them). A value the element type cannot hold counts
    nothing.}
  \item{threads}{the threads that share the pass; \code{NULL} for the cores of the machine, at
    most 8. The counts do not depend on it.}
}
\value{An integer matrix with one row per row (or column) of \code{x}, named as they are, and
one column per value, then a column \code{"NA"} of the missing values.}
\seealso{\code{\link{qx_apply}} for statistics per row or column.}
\examples{
g <- matrix(c(0L, 1L, 2L, NA, 2L, 2L, 1L, 0L), 2, 4)
x <- as_qx(g, tempfile("genotypes"), type = "uchar")
counts <- qx_counts(x, 1, values = 0:2)
counts
# allele frequencies per row
(counts[, "1"] + 2 * counts[, "2"]) / (2 * (ncol(x) - counts[, "NA"]))
qx_close(x)
}
