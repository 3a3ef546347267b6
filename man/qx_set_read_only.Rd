\name{qx_set_read_only}
\alias{qx_set_read_only}
\alias{qx_is_read_only}
\title{Switch between Read-Only and Writable}
\description{Switches an open matrix between read-only and writable mode, or tells its mode. For a
view it is the mode of the matrix the view was made from.}
\usage{
qx_set_read_only(x, read_only = TRUE)
qx_is_read_only(x)
}
\arguments{
  \item{x}{a matrix or view on disk.}
  \item{read_only}{\code{TRUE} for read-only, \code{FALSE} for writable. Switching to writable
    fails when the files cannot be written or the pair is open for writing elsewhere.}
}
\value{\code{qx_set_read_only} returns \code{x} invisibly; \code{qx_is_read_only} returns
\code{TRUE} or \code{FALSE}.}
\examples{
x <- qx_create(tempfile("pair"), 2, 2)
qx_set_read_only(x)
qx_is_read_only(x)
try(x[1, 1] <- 5)
qx_set_read_only(x, FALSE)
x[1, 1] <- 5
qx_close(x)
}
