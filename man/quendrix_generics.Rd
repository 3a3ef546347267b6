\name{quendrix_generics}
\alias{quendrix_generics}
\alias{colSums}
\alias{rowSums}
\alias{colMeans}
\alias{rowMeans}
\alias{\%*\%}
\alias{crossprod}
\alias{colSums.qx_matrix}
\alias{rowSums.qx_matrix}
\alias{colMeans.qx_matrix}
\alias{rowMeans.qx_matrix}
\alias{colSums.default}
\alias{rowSums.default}
\alias{colMeans.default}
\alias{rowMeans.default}
\alias{length.qx_matrix}
\alias{anyNA.qx_matrix}
\alias{is.na.qx_matrix}
\alias{is.matrix.qx_matrix}
\alias{as.vector.qx_matrix}
\alias{as.data.frame.qx_matrix}
\alias{Summary.qx_matrix}
\alias{mean.qx_matrix}
\alias{t.qx_matrix}
\alias{head.qx_matrix}
\alias{tail.qx_matrix}
\alias{str.qx_matrix}
\alias{summary.qx_matrix}
\title{Base R Functions on Matrices on Disk}
\description{
A matrix or view on disk answers base R's functions as an R matrix would. Summaries are computed
by the module in one pass over the pair, without reading it into memory; functions whose result is
as large as the matrix read it into memory, up to a limit.
}
\usage{
colSums(x, na.rm = FALSE, dims = 1L, ...)
rowSums(x, na.rm = FALSE, dims = 1L, ...)
colMeans(x, na.rm = FALSE, dims = 1L, ...)
rowMeans(x, na.rm = FALSE, dims = 1L, ...)
x \%*\% y
crossprod(x, y = NULL)
\method{length}{qx_matrix}(x)
\method{anyNA}{qx_matrix}(x, recursive = FALSE)
\method{is.na}{qx_matrix}(x)
\method{is.matrix}{qx_matrix}(x)
\method{as.vector}{qx_matrix}(x, mode = "any")
\method{as.data.frame}{qx_matrix}(x, row.names = NULL, optional = FALSE, ...)
\method{Summary}{qx_matrix}(..., na.rm = FALSE)
\method{mean}{qx_matrix}(x, na.rm = FALSE, ...)
\method{t}{qx_matrix}(x)
\method{head}{qx_matrix}(x, n = 6L, ...)
\method{tail}{qx_matrix}(x, n = 6L, ...)
\method{str}{qx_matrix}(object, ...)
\method{summary}{qx_matrix}(object, ...)
}
\arguments{
  \item{x, y, object}{a matrix or view on disk; for \code{\%*\%} and \code{crossprod} one side may
    be an R matrix or vector; other objects go to base R's functions.}
  \item{na.rm}{leave missing values out.}
  \item{dims}{must be 1 for a matrix on disk.}
  \item{recursive, mode, row.names, optional}{as for base R.}
  \item{n}{the number of rows, as for \code{\link[utils]{head}}.}
  \item{...}{for \code{Summary}, the objects to summarise; otherwise passed on or unused.}
}
\details{
Computed on disk, in one pass over the pair: \code{length}, \code{anyNA}, \code{colSums},
\code{rowSums}, \code{colMeans}, \code{rowMeans}, \code{sum}, \code{min}, \code{max},
\code{range}, \code{mean} and \code{summary}. Results follow base R's: \code{NA} where a missing
value meets \code{na.rm = FALSE}, \code{NaN} for a mean over no values, integers for \code{sum},
\code{min}, \code{max} and \code{range} of an integer element type (a sum beyond R's integers is a
double).

\code{colSums}, \code{rowSums}, \code{colMeans}, \code{rowMeans}, \code{\%*\%} and
\code{crossprod} are not generic in base R: the package's functions of these names dispatch, and
hand every object that is not a matrix on disk to base R's own unchanged.

\code{x \%*\% y}, \code{y \%*\% x}, \code{crossprod(x)} and \code{crossprod(x, y)} read \code{x}
block by block of columns and use R's matrix product per block; a second matrix on disk is read
into memory. The result is an R matrix.

\code{t(x)} writes the transposed matrix into a new pair in the session's temporary directory
(removed with it) and returns it open read-only; a view is saved first.

\code{head} and \code{tail} read the first or last rows as an R matrix. \code{summary} gives, per
column, the smallest value, the mean, the largest value, the standard deviation and the number of
missing values (quartiles would need every column sorted: use \code{summary(x[, j])}).
\code{is.matrix} is \code{TRUE}.

\code{is.na}, \code{as.vector}, \code{as.data.frame}, \code{prod}, \code{any} and \code{all}
read the whole matrix into memory: they are refused above
\code{getOption("quendrix.realise_limit", 1e8)} elements. \code{as.matrix} and \code{x[, ]} read
it whatever its size.
}
\value{As base R's functions give for the same matrix in memory.}
\seealso{\code{\link{qx_apply}} for statistics per row or column, \code{\link{quendrix_types}}.}
\examples{
m <- matrix(c(1.5, NA, 3, 4, 5, 6), 2, dimnames = list(c("a", "b"), c("x", "y", "z")))
x <- as_qx(m, tempfile("pair"))
colSums(x, na.rm = TRUE)
rowMeans(x)
range(x, na.rm = TRUE)
x \%*\% c(1, 1, 1)
crossprod(x[, 2:3], c(1, 2))
summary(x)
qx_close(x)
}
