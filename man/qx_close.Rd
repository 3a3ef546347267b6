\name{qx_close}
\alias{qx_close}
\title{Close a Matrix or a View}
\description{Closes the object: a matrix writes back its names and closes its file pair; a view
is released, the matrix it shows stays open. A matrix whose views are still in use cannot be
closed: close the views first.}
\usage{
qx_close(x)
}
\arguments{\item{x}{a matrix or view on disk.}}
\value{Invisibly, \code{TRUE} when the object was closed by this call, \code{FALSE} when it was
closed already.}
\details{Closing is final for the object (and its copies): it prints as closed and every other
operation is an error. The pair itself can be opened again with \code{\link{qx_open}}. Objects
that are not closed are closed when they are garbage-collected or when R quits.}
\examples{
x <- qx_create(tempfile("pair"), 2, 2)
v <- qx_view(x, 1, 1:2)
qx_close(v)
qx_close(x)
qx_close(x)
x
}
