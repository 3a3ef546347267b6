\name{qx_apply}
\alias{qx_apply}
\title{Apply a Function over the Rows or Columns}
\description{Runs one of the module's functions over every row or every column of a matrix or view
and returns the results in R or writes them to a new file pair.}
\usage{
qx_apply(x, margin, fun = c("sum", "prod", "sumpower", "dosage", "probabilities"),
         power = NULL, out = NULL, progress = interactive())
}
\arguments{
  \item{x}{a matrix or view on disk.}
  \item{margin}{1 for rows, 2 for columns, as in \code{\link{apply}}.}
  \item{fun}{\describe{
    \item{\code{"sum"}, \code{"prod"}}{the sum or product of each row or column;}
    \item{\code{"sumpower"}}{the sum of the values raised to \code{power}, a whole number;}
    \item{\code{"dosage"}}{the values are triples of genotype probabilities, one triple per
      individual; gives the dosage \eqn{2 p_2 + p_1} of each individual, or \code{NA} when the
      probabilities are too small to trust;}
    \item{\code{"probabilities"}}{from the same triples, the probabilities of the second homozygous
      genotype (columns \code{"_hom2"}) and of the heterozygous genotype (columns \code{"_het"}).}
  }}
  \item{power}{the power for \code{"sumpower"}.}
  \item{out}{\code{NULL} to return the results in R, or the base name of a new pair of type
    \code{"float"} to write them to: one column per row or column of \code{x} (two for
    \code{"probabilities"}).}
  \item{progress}{show a progress bar; the rows or columns then go through in runs. Results that
    go to a new pair are written in one run.}
}
\value{For \code{"sum"}, \code{"prod"} and \code{"sumpower"} a named vector with one value per row
or column; for the two conversions a matrix with one row per individual and one column (two
columns) per row or column of \code{x}; with \code{out}, the new pair opened read-only. Missing
values in the input give \code{NA}.}
\examples{
x <- as_qx(matrix(c(1, 2, 3, 4, 5, 6), 3), tempfile("pair"))
qx_apply(x, 2, "sum")
qx_apply(x, 1, "sumpower", power = 2)
g <- as_qx(matrix(c(0.2, 0.3, 0.5, 0.1, 0.8, 0.1), 6), tempfile("probs"))
qx_apply(g, 2, "dosage")
qx_close(g)
qx_close(x)
}
