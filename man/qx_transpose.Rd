\name{qx_transpose}
\alias{qx_transpose}
\title{Transpose a File Pair on Disk}
\description{Writes the transpose of a file pair into a new pair, in blocks, so that the matrix
never has to fit in memory. Names are swapped along with the data.}
\usage{
qx_transpose(x, out = NULL, overwrite = FALSE, progress = interactive())
}
\arguments{
  \item{x}{a matrix on disk, or the name of a file pair. A matrix open for writing cannot be
    transposed; switch it to read-only first (\code{\link{qx_set_read_only}}). A view has no pair
    of its own: save it with \code{\link{qx_save}} first.}
  \item{out}{the base name of the new pair; by default the source's name followed by
    \code{"_transposed"}.}
  \item{overwrite}{replace an existing pair named \code{out}; one open in this session or in
    another process is refused.}
  \item{progress}{show the progress of the transposition, block by block, through \pkg{progressr}
    when it is installed (rendered by its handlers, see \code{progressr::handlers}), as a text bar
    otherwise.}
}
\value{The transposed pair, opened read-only.}
\examples{
base <- tempfile("pair")
qx_close(as_qx(matrix(as.double(1:6), 2), base))
tx <- qx_transpose(base)
as.matrix(tx)
qx_close(tx)
}
