\name{quendrix_generics}
\alias{quendrix_generics}
\alias{colSums,qx_matrix-method}
\alias{rowSums,qx_matrix-method}
\alias{colMeans,qx_matrix-method}
\alias{rowMeans,qx_matrix-method}
\alias{crossprod,qx_matrix,ANY-method}
\alias{crossprod,ANY,qx_matrix-method}
\alias{crossprod,qx_matrix,qx_matrix-method}
\alias{tcrossprod,qx_matrix,ANY-method}
\alias{tcrossprod,ANY,qx_matrix-method}
\alias{tcrossprod,qx_matrix,qx_matrix-method}
\alias{diag,qx_matrix-method}
\alias{nchar,qx_matrix-method}
\alias{drop,qx_matrix-method}
\alias{cor,qx_matrix-method}
\alias{cov,qx_matrix-method}
\alias{all.equal,ANY,qx_matrix-method}
\alias{\%*\%,qx_matrix,ANY-method}
\alias{\%*\%,ANY,qx_matrix-method}
\alias{\%*\%,qx_matrix,qx_matrix-method}
\alias{show,qx_matrix-method}
\alias{matrixOps.qx_matrix}
\alias{length.qx_matrix}
\alias{names.qx_matrix}
\alias{anyNA.qx_matrix}
\alias{is.matrix.qx_matrix}
\alias{is.array.qx_matrix}
\alias{is.numeric.qx_matrix}
\alias{as.array.qx_matrix}
\alias{is.na.qx_matrix}
\alias{is.finite.qx_matrix}
\alias{is.infinite.qx_matrix}
\alias{is.nan.qx_matrix}
\alias{as.vector.qx_matrix}
\alias{as.double.qx_matrix}
\alias{as.integer.qx_matrix}
\alias{as.logical.qx_matrix}
\alias{as.character.qx_matrix}
\alias{as.list.qx_matrix}
\alias{as.data.frame.qx_matrix}
\alias{unlist.qx_matrix}
\alias{c.qx_matrix}
\alias{rep.qx_matrix}
\alias{lengths.qx_matrix}
\alias{unique.qx_matrix}
\alias{duplicated.qx_matrix}
\alias{anyDuplicated.qx_matrix}
\alias{rev.qx_matrix}
\alias{sort.qx_matrix}
\alias{xtfrm.qx_matrix}
\alias{mtfrm.qx_matrix}
\alias{split.qx_matrix}
\alias{aperm.qx_matrix}
\alias{rowsum.qx_matrix}
\alias{determinant.qx_matrix}
\alias{weighted.mean.qx_matrix}
\alias{format.qx_matrix}
\alias{toString.qx_matrix}
\alias{all.equal.qx_matrix}
\alias{median.qx_matrix}
\alias{quantile.qx_matrix}
\alias{cbind.qx_matrix}
\alias{rbind.qx_matrix}
\alias{Ops.qx_matrix}
\alias{Math.qx_matrix}
\alias{Complex.qx_matrix}
\alias{[[.qx_matrix}
\alias{Summary.qx_matrix}
\alias{mean.qx_matrix}
\alias{t.qx_matrix}
\alias{head.qx_matrix}
\alias{tail.qx_matrix}
\alias{str.qx_matrix}
\alias{summary.qx_matrix}
\title{Base R Functions on Matrices on Disk}
\description{
A matrix or view on disk answers base R's functions as the same matrix in memory would, or
refuses with a message naming what to use instead. Results that are small beside the matrix (sums,
means, extremes, products, the diagonal, covariances, MatrixGenerics' column and row statistics)
are computed by the module on disk, without reading the pair into memory; results as large as the
matrix are computed on the matrix read into memory, up to one limit,
\code{getOption("quendrix.realise_limit", 1e8)} elements.
}
\usage{
\S4method{colSums}{qx_matrix}(x, na.rm = FALSE, dims = 1, ...)
\S4method{rowSums}{qx_matrix}(x, na.rm = FALSE, dims = 1, ...)
\S4method{colMeans}{qx_matrix}(x, na.rm = FALSE, dims = 1, ...)
\S4method{rowMeans}{qx_matrix}(x, na.rm = FALSE, dims = 1, ...)
\S4method{crossprod}{qx_matrix,ANY}(x, y = NULL, ...)
\S4method{tcrossprod}{qx_matrix,ANY}(x, y = NULL, ...)
\S4method{\%*\%}{qx_matrix,ANY}(x, y)
\S4method{show}{qx_matrix}(object)
\S4method{diag}{qx_matrix}(x = 1, nrow, ncol, names = TRUE)
\S4method{cor}{qx_matrix}(x, y = NULL, use = "everything",
    method = c("pearson", "kendall", "spearman"))
\S4method{cov}{qx_matrix}(x, y = NULL, use = "everything",
    method = c("pearson", "kendall", "spearman"))
\S4method{nchar}{qx_matrix}(x, type = "chars", allowNA = FALSE, keepNA = NA)
\S4method{drop}{qx_matrix}(x)
\method{Summary}{qx_matrix}(..., na.rm = FALSE)
\method{mean}{qx_matrix}(x, trim = 0, na.rm = FALSE, ...)
\S4method{all.equal}{ANY,qx_matrix}(target, current, ...)
\method{median}{qx_matrix}(x, na.rm = FALSE, ...)
\method{quantile}{qx_matrix}(x, ...)
\method{head}{qx_matrix}(x, n = 6L, ...)
\method{tail}{qx_matrix}(x, n = 6L, keepnums = TRUE, ...)
\method{[[}{qx_matrix}(x, i, j, ..., exact = TRUE)
\method{t}{qx_matrix}(x)
\method{summary}{qx_matrix}(object, ...)
\method{str}{qx_matrix}(object, ...)
\method{Ops}{qx_matrix}(e1, e2)
\method{Math}{qx_matrix}(x, ...)
}
\arguments{
  \item{x, y, object, e1, e2, target, current}{a matrix or view on disk; for products one side may be an R matrix
    or vector (or a Matrix or DelayedArray matrix, made an ordinary one).}
  \item{na.rm}{leave missing values out.}
  \item{dims}{must be 1 for a matrix on disk.}
  \item{n}{the number of rows, or of rows and columns, as for \code{\link[utils]{head}}.}
  \item{i, j}{one row and one column (numbers or names), or one position \code{i}.}
  \item{trim, nrow, ncol, names, use, method, type, allowNA, keepNA, keepnums, exact}{as for
    base R; a trimmed mean reads the matrix.}
  \item{...}{passed on to base R's function, or the objects to summarise.}
}
\details{
\strong{Methods, not masks.} \code{colSums}, \code{rowSums}, \code{colMeans}, \code{rowMeans},
\code{crossprod}, \code{tcrossprod}, \code{diag}, \code{nchar}, \code{drop}, \code{cor} and
\code{cov} are not generic in base R: the package adds S4 methods to their implicit generics, the
same generics that Matrix, DelayedArray and S4Vectors extend, so that each package's matrices get
their own method whatever the load order. \code{\%*\%} is a primitive that before R 4.4
dispatches on S4 objects only: the package's objects carry R's S4 bit, so that its S4 methods of
\code{\%*\%} answer there as Matrix's and DelayedArray's do; from R 4.4 base R's \code{matrixOps}
group serves them too. An object saved by an earlier version of the package, without the bit,
gets it on its first use (printing it, or reading an element); until then \code{\%*\%} refuses it
with base R's "requires numeric/complex matrix/vector arguments". Nothing named like a base R
function is exported. The other functions are base R's S3
generics and get S3 methods.

\strong{Computed on disk}, in one pass over the pair or block by block of columns: \code{length},
\code{anyNA}, \code{colSums}, \code{rowSums}, \code{colMeans}, \code{rowMeans}, \code{sum},
\code{min}, \code{max}, \code{range}, \code{mean}, \code{diag}, the products
\code{x \%*\% y}, \code{y \%*\% x}, \code{crossprod} and \code{tcrossprod} (a second matrix on
disk is read into memory), and \code{cor} and \code{cov} of the columns with the defaults
(\code{use = "everything"}, Pearson; a column holding a missing value gives \code{NA}). Other
\code{use} and \code{method} values read the matrix. When MatrixGenerics is loaded, its
\code{colVars}, \code{rowVars}, \code{colSds}, \code{rowSds}, \code{colMins}, \code{rowMins},
\code{colMaxs}, \code{rowMaxs}, \code{colRanges}, \code{rowRanges}, \code{colAnyNAs} and
\code{rowAnyNAs} (with \code{rows}, \code{cols}, \code{na.rm}, \code{center} and
\code{useNames}) are computed from the same pass; loading quendrix does not load MatrixGenerics,
the methods are registered when it loads. Results follow base R's: \code{NA} where a missing value
meets \code{na.rm = FALSE}, \code{NaN} for a mean over no values, integers for \code{sum},
\code{min}, \code{max} and \code{range} of an integer element type (a sum beyond R's integers is a
double).

\strong{Read into memory within the limit}: everything whose result is as large as the matrix, or
that needs every value at once: \code{as.matrix} (and so \code{apply}, \code{scale},
\code{solve}), \code{as.vector}, \code{as.numeric}, \code{as.integer}, \code{as.logical},
\code{as.character} (and so \code{paste}), \code{as.list} (and so \code{lapply}, \code{sapply},
\code{vapply}), \code{as.array}, \code{as.data.frame}, \code{c}, \code{unlist}, \code{rep},
\code{x[i]} (one subscript, as in \code{x[x > 0]}), \code{is.na}, \code{is.finite},
\code{is.infinite}, \code{is.nan}, \code{unique}, \code{duplicated}, \code{anyDuplicated},
\code{rev}, \code{sort}, \code{order}, \code{match} and \code{\%in\%}, \code{split},
\code{aperm}, \code{rowsum}, \code{determinant}, \code{cbind}, \code{rbind}, \code{format},
\code{toString}, \code{nchar}, \code{drop}, \code{all.equal} (which compares values, with the
matrix on disk on either side), \code{range(x, finite = TRUE)}, a trimmed \code{mean},
\code{median}, \code{quantile}, \code{weighted.mean}, \code{prod}, \code{any}, \code{all}, and
arithmetic, comparison, logic and the Math and Complex groups (\code{x + 1}, \code{x > 0},
\code{-x}, \code{log(x)}, \code{round(x)}, \code{cumsum(x)}, \code{sweep}, \ldots). Above the
limit each refuses with an error of class \code{quendrix_limit_error} whose message names what
to use instead: a selection \code{x[i, j]}, \code{\link{qx_apply}} for work along rows or columns,
or \code{DelayedArray(x)} (package DelayedArray), whose delayed operations (\code{DelayedArray(x)
+ 1}) do the same work block by block. Arithmetic never returns a DelayedMatrix by itself: the
class of a result does not depend on the size of the matrix. \code{x[i, j]} reads whatever it
selects.

\strong{Others.} \code{names(x)} is \code{NULL}, and \code{is.numeric}, \code{is.array} and
\code{is.matrix} are \code{TRUE}, as for a base matrix. \code{t(x)} writes the transposed matrix
into a new pair in the session's temporary directory (removed with it) and returns it open
read-only; a view is saved first. \code{head} and \code{tail} read the first or last rows (and
columns, for \code{n} of length 2) as an R matrix. \code{x[[i, j]]} reads one element, and
\code{x[[k]]} the element at position \code{k} counted column after column. \code{summary} gives
base R's table of quartiles, mean and missing values per column, reading one block of columns
at a time. \code{str} describes the pair.

\strong{What cannot be extended.} \code{typeof}, \code{mode}, \code{storage.mode},
\code{is.list}, \code{is.atomic}, \code{is.double}, \code{is.integer} and \code{identical} look
at the R object itself, which refers to the pair (a list holding an environment): they cannot
dispatch, so \code{typeof(x)} and \code{mode(x)} are \code{"list"} and \code{is.list(x)} is
\code{TRUE}. The element type of the pair is \code{\link{qx_type}(x)}; the values read are R
integers or doubles (\code{typeof(x[, 1])}). For the same reason \code{c()} and \code{table()}
need the matrix on disk as their first argument or a selection (\code{table(x[, ])}), and
\code{var(x)} and \code{sd(x)} are refused by R (use \code{cov(x)} and \code{colSds}).
}
\value{As base R's functions give for the same matrix in memory, with the exceptions named above.}
\seealso{\code{\link{qx_apply}} for statistics per row or column, \code{\link{quendrix_types}}.}
\examples{
m <- matrix(c(1.5, NA, 3, 4, 5, 6), 2, dimnames = list(c("a", "b"), c("x", "y", "z")))
x <- as_qx(m, tempfile("pair"))
colSums(x, na.rm = TRUE)
rowMeans(x)
range(x, na.rm = TRUE)
x \%*\% c(1, 1, 1)
crossprod(x[, 2:3], c(1, 2))
cor(x[, 2:3])
x + 1
head(x, c(1, 2))
x[[2, 3]]
summary(x)
qx_close(x)
}
