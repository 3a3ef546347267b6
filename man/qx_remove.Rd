\name{qx_remove}
\alias{qx_remove}
\title{Delete a File Pair}
\description{Deletes the index file and the data file of a pair.}
\usage{
qx_remove(x)
}
\arguments{
  \item{x}{the base name of the pair (a \file{.tni} or \file{.tnd} suffix is dropped), or a closed
    \code{\link{qx_matrix}} whose pair is removed.}
}
\details{A pair that an object of this session holds open is refused, naming the objects: close
them with \code{\link{qx_close}} first. A pair that another process has open, for reading or
writing, is refused until that process closes it. A view has no pair of its own and is refused.}
\value{\code{TRUE}, invisibly. An error when the pair does not exist or cannot be removed.}
\examples{
file <- tempfile("pair")
x <- as_qx(matrix(1:4, 2), file)
qx_close(x)
qx_remove(file)
}
