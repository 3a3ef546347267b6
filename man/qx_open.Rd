\name{qx_open}
\alias{qx_open}
\title{Open an Existing Matrix File Pair}
\description{Opens a file pair read-only (the default) or for writing. A pair may be open for
writing only once at a time.}
\usage{
qx_open(file, read_only = TRUE, cache_mb = 64)
}
\arguments{
  \item{file}{the base name of the pair, or the name of either of its files.}
  \item{read_only}{\code{TRUE} to open read-only, \code{FALSE} to open for writing.}
  \item{cache_mb}{the size of the column cache in megabytes.}
}
\value{A \code{\link{qx_matrix}}. The object remembers the absolute file name and the mode, so
that after \code{readRDS} or a workspace restore it reopens the pair the same way.}
\seealso{\code{\link{qx_close}}, \code{\link{qx_create}}}
\examples{
base <- tempfile("pair")
qx_close(as_qx(matrix(1:6, 2), base))
x <- qx_open(base)
x
qx_close(x)
}
