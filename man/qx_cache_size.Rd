\name{qx_cache_size}
\alias{qx_cache_size}
\alias{qx_cache_size<-}
\title{The Column Cache of an Open Matrix}
\description{Reads go through an in-memory window of consecutive columns. These functions tell and
set its size in megabytes. For a view it is the cache of the matrix the view was made from.}
\usage{
qx_cache_size(x)
qx_cache_size(x) <- value
}
\arguments{
  \item{x}{a matrix or view on disk.}
  \item{value}{the new size in megabytes, a whole number of at least 1.}
}
\value{\code{qx_cache_size} returns the size in effect, in megabytes (it may be smaller than asked
for a small matrix); the replacement form returns \code{x}.}
\examples{
x <- qx_create(tempfile("pair"), 1000, 50)
qx_cache_size(x) <- 8
qx_cache_size(x)
qx_close(x)
}
