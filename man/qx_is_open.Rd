\name{qx_is_open}
\alias{qx_is_open}
\title{Is a Matrix or View Open?}
\description{Tells whether the object holds an open pair (or view) right now.}
\usage{
qx_is_open(x)
}
\arguments{\item{x}{a matrix or view on disk.}}
\value{\code{FALSE} after \code{\link{qx_close}}, and for an object restored with
\code{readRDS} or from a workspace until its first use reopens it; \code{TRUE} otherwise.}
\examples{
x <- qx_create(tempfile("pair"), 2, 2)
qx_is_open(x)
qx_close(x)
qx_is_open(x)
}
