\name{qx_view}
\alias{qx_view}
\title{A View of Selected Rows and Columns}
\description{Makes a view of a matrix or of another view: a selection of rows and columns, in any
order and with repeats, that is not copied. It behaves like a matrix (see \code{\link{qx_matrix}})
and reading and writing go through to the file pair.}
\usage{
qx_view(x, i, j)
}
\arguments{
  \item{x}{a matrix or view on disk.}
  \item{i, j}{rows and columns of \code{x}, with R's indexing rules (missing for all); \code{NA}
    is not allowed.}
}
\value{A \code{\link{qx_matrix}} of class \code{"qx_view"}. The view keeps \code{x} open while it
lives; close it with \code{\link{qx_close}} before closing \code{x}.}
\examples{
x <- as_qx(matrix(as.double(1:12), 3, 4), tempfile("pair"))
v <- qx_view(x, c(3, 1), c(4, 4, 2))
v[1, 1] <- 100
x[3, 4]
qx_close(v)
qx_close(x)
}
