\name{qx_save}
\alias{qx_save}
\title{Save a Matrix, a View or a Selection as a New File Pair}
\description{Copies a matrix or view, or a selection of its rows and columns, into a new file pair
of the same or another element type, names included.}
\usage{
qx_save(x, file, i, j, type = NULL, overwrite = FALSE, progress = interactive())
}
\arguments{
  \item{x}{a matrix or view on disk.}
  \item{file}{the base name of the new pair; it must not exist unless \code{overwrite}.}
  \item{i, j}{rows and columns to save, with R's indexing rules (missing for all).}
  \item{type}{the element type of the new pair (see \code{\link{quendrix_types}}); by default
    that of \code{x}. Values the new type cannot store become \code{NA}, with one warning of class
    \code{quendrix_range_warning}.}
  \item{overwrite}{replace an existing pair of that name; a pair open in this session or in
    another process is refused all the same.}
  \item{progress}{show a progress bar while a copy to another type is written.}
}
\value{The new pair, opened read-only. If saving fails, the incomplete pair is removed and the
error says so.}
\examples{
x <- as_qx(matrix(as.double(1:12), 3, 4), tempfile("pair"))
s <- qx_save(x, tempfile("subset"), 2:3, c(4, 1))
as.matrix(s)
qx_close(s)
i <- qx_save(x, tempfile("small"), type = "uchar")
qx_type(i)
qx_close(i)
qx_close(x)
}
