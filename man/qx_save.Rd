\name{qx_save}
\alias{qx_save}
\title{Save a Matrix, a View or a Selection as a New File Pair}
\description{Copies a matrix or view, or a selection of its rows and columns, into a new file pair
of the same element type, names included.}
\usage{
qx_save(x, file, i, j)
}
\arguments{
  \item{x}{a matrix or view on disk.}
  \item{file}{the base name of the new pair; it must not exist.}
  \item{i, j}{rows and columns to save, with R's indexing rules (missing for all).}
}
\value{The new pair, opened read-only. If saving fails, the incomplete pair is removed and the
error says so.}
\examples{
x <- as_qx(matrix(as.double(1:12), 3, 4), tempfile("pair"))
s <- qx_save(x, tempfile("subset"), 2:3, c(4, 1))
as.matrix(s)
qx_close(s)
qx_close(x)
}
