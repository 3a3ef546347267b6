\name{as_qx}
\alias{as_qx}
\title{Turn an R Matrix into a New File Pair}
\description{Writes a numeric, integer or logical matrix (a vector becomes one column), or a
DelayedArray of two dimensions, with its dimnames, into a new file pair and returns it open for
writing.}
\usage{
as_qx(x, file, type = NULL, cache_mb = 64, progress = interactive(), overwrite = FALSE)
}
\arguments{
  \item{x}{a numeric, integer or logical matrix or vector, or a DelayedArray (written block by
    block of columns, see \code{\link{writeQuendrixArray}}).}
  \item{file}{the base name of the new pair; it must not exist unless \code{overwrite}.}
  \item{type}{the element type (see \code{\link{qx_create}}); by default \code{"double"} for
    doubles and \code{"int"} otherwise.}
  \item{cache_mb}{the size of the column cache in megabytes.}
  \item{progress}{show a progress bar while the columns are written (not for a DelayedArray).}
  \item{overwrite}{replace an existing pair of that name; a pair open in this session or in
    another process is refused all the same.}
}
\details{Values the element type cannot store become \code{NA}, with one warning of class
\code{quendrix_range_warning} (see \code{\link{quendrix_types}}).}
\value{A writable \code{\link{qx_matrix}}. If writing fails, the new pair is removed and the error
says so.}
\seealso{\code{\link[=as.matrix.qx_matrix]{as.matrix}} for the way back.}
\examples{
m <- matrix(c(1.5, NA, 3, 4), 2, dimnames = list(c("a", "b"), c("x", "y")))
x <- as_qx(m, tempfile("pair"))
identical(as.matrix(x), m)
qx_close(x)
}
