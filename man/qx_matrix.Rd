\name{qx_matrix}
\alias{qx_matrix}
\alias{qx_view-class}
\alias{qx_matrix-class}
\alias{dim.qx_matrix}
\alias{dim<-.qx_matrix}
\alias{dimnames.qx_matrix}
\alias{dimnames<-.qx_matrix}
\alias{[.qx_matrix}
\alias{[<-.qx_matrix}
\alias{as.matrix.qx_matrix}
\alias{print.qx_matrix}
\title{Matrices and Views on Disk Used as R Matrices}
\description{
Objects of class \code{"qx_matrix"} stand for an open file pair; views made by
\code{\link{qx_view}} have class \code{c("qx_view", "qx_matrix")} and behave the same way. Copies of
an object share its state: closing one closes them all.
}
\usage{
\method{dim}{qx_matrix}(x)
\method{dimnames}{qx_matrix}(x)
\method{dimnames}{qx_matrix}(x) <- value
\method{dim}{qx_matrix}(x) <- value
\method{[}{qx_matrix}(x, i, j, ..., drop = TRUE)
\method{[}{qx_matrix}(x, i, j, ...) <- value
\method{as.matrix}{qx_matrix}(x, ...)
\method{print}{qx_matrix}(x, ..., corner = 6L)
}
\arguments{
  \item{x}{a matrix or view on disk.}
  \item{i, j}{row and column indexes with R's rules for matrices: positive, negative, logical or
    character (names), or missing for all.}
  \item{drop}{as for R matrices: a result with one row or one column becomes a vector.}
  \item{value}{for \code{[<-}, numeric, integer or logical values, recycled as R does; for
    \code{dimnames<-}, a list of row names and column names (\code{NULL} restores the numbering
    \code{"1"}, \code{"2"}, \ldots that a new pair has).}
  \item{corner}{the number of leading rows and columns that \code{print} shows.}
  \item{...}{further arguments to \code{print}; not used otherwise.}
}
\details{
Rows are the observations of the pair and columns its variables. Values of the integer element
types are read as R integers (\code{"int"} and \code{"uint"} as doubles when a value lies beyond R's
integers), the others as doubles; missing values read as \code{NA}, and \code{NA} is written as the
element type's missing value. A value outside the type's range, or with a fraction for an integer
type, is written as \code{NA} with one warning of class \code{quendrix_range_warning} per call
(see \code{\link{quendrix_types}}); rounding a value to \code{"float"} gives one warning of lost
precision per matrix. A side whose names are the numbering \code{"1"}, \code{"2"}, \ldots{} that
a new pair starts with has no names for R (\code{NULL}), so an unnamed matrix comes back unnamed. Names hold at
most 31 characters; a longer one is cut with a warning. \code{nrow}, \code{ncol},
\code{rownames}, \code{colnames} and their replacement forms work through these methods; the
names of a read-only matrix (and of its views) cannot be changed. The dimensions cannot be
changed. A single subscript (\code{x[5]}, \code{x[x > 0]}) selects values column after column,
as for base R, reading the matrix within the limit of \code{\link{quendrix_generics}};
\code{x[i] <- value} is refused.

A closed object prints as closed and every operation on it is an error.
}
\value{
\code{x[i, j]} and \code{as.matrix} return ordinary R doubles (a matrix or a vector);
\code{print} returns \code{x} invisibly; the replacement forms return the object.
}
\examples{
x <- qx_create(tempfile("pair"), 4, 3, dimnames = list(letters[1:4], c("u", "v", "w")))
x[, "v"] <- c(1.5, NA, 3, 4)
x[c(TRUE, FALSE), -1] <- 0
x["b", ]
dim(x)
rownames(x)[1] <- "first"
x
qx_close(x)
x
}
