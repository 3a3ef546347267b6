\name{qx_file}
\alias{qx_file}
\alias{qx_type}
\title{File Pair and Element Type of a Matrix or View}
\description{\code{qx_file} gives the absolute base name of the file pair (for a view, that of the
matrix it was made from); it also works on a closed object. \code{qx_type} gives the element type.}
\usage{
qx_file(x)
qx_type(x)
}
\arguments{\item{x}{a matrix or view on disk.}}
\value{A character string; \code{qx_type} gives one of \code{"double"}, \code{"float"},
\code{"int"}, \code{"short"}, \code{"ushort"}, \code{"uint"}, \code{"char"}, \code{"uchar"}.}
\examples{
x <- qx_create(tempfile("pair"), 2, 2, type = "UNSIGNED_CHAR")
qx_file(x)
qx_type(x)
qx_close(x)
}
