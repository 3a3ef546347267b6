\name{qx_create}
\alias{qx_create}
\title{Create a New Matrix File Pair}
\description{Creates an empty file pair of the given size and element type and opens it for
writing. All elements start as 0.}
\usage{
qx_create(file, nrow, ncol, type = "double", dimnames = NULL, cache_mb = 64,
          overwrite = FALSE, reserve = FALSE)
}
\arguments{
  \item{file}{the base name of the pair (a \file{.tni} or \file{.tnd} suffix is dropped). The
    pair must not exist unless \code{overwrite}.}
  \item{nrow, ncol}{the numbers of rows (observations) and columns (variables).}
  \item{type}{the element type: \code{"double"}, \code{"float"}, \code{"int"}, \code{"short"},
    \code{"ushort"}, \code{"uint"}, \code{"char"}, \code{"uchar"}, or their upper-case names
    (also \code{"DOUBLE"}, \code{"UNSIGNED_SHORT_INT"} and so on); their ranges and missing
    values are in \code{\link{quendrix_types}}.}
  \item{dimnames}{optional row and column names; without them the pair is named by the
    numbers \code{"1"}, \code{"2"}, \ldots, which R sees as no names (\code{NULL}).}
  \item{cache_mb}{the size of the column cache in megabytes.}
  \item{overwrite}{replace an existing pair of that name; a pair open in this session or in
    another process is refused all the same (close it there first).}
  \item{reserve}{reserve the disk room of the data file now, so that a full disk refuses here
    rather than at a later write. Without it the data file is sparse: it takes room on the disk
    only as it is written (a mistyped size costs nothing until then).}
}
\value{A writable \code{\link{qx_matrix}}.}
\seealso{\code{\link{qx_open}}, \code{\link{as_qx}}}
\examples{
x <- qx_create(tempfile("pair"), 3, 2, type = "short")
x[] <- 1:6
qx_type(x)
as.matrix(x)
qx_close(x)
}
