\name{quendrix_types}
\alias{quendrix_types}
\alias{quendrix_range_warning}
\title{Element Types, Their Ranges and Missing Values}
\description{
Every pair stores its elements in one of eight types, chosen when it is made
(\code{\link{qx_create}}, \code{\link{as_qx}}, \code{\link{qx_save}}, \code{\link{qx_import_text}}).
Each type has a missing value of its own: for an integer type it is the type's largest value, so
that value itself cannot be stored.
}
\details{
\tabular{llll}{
  \strong{type} \tab \strong{upper-case name} \tab \strong{values stored} \tab \strong{missing value marker} \cr
  \code{"uchar"} \tab \code{UNSIGNED_CHAR} \tab whole numbers 0 to 254 \tab 255 \cr
  \code{"char"} \tab \code{CHAR} \tab whole numbers -128 to 126 \tab 127 \cr
  \code{"ushort"} \tab \code{UNSIGNED_SHORT_INT} \tab whole numbers 0 to 65,534 \tab 65,535 \cr
  \code{"short"} \tab \code{SHORT_INT} \tab whole numbers -32,768 to 32,766 \tab 32,767 \cr
  \code{"uint"} \tab \code{UNSIGNED_INT} \tab whole numbers 0 to 4,294,967,294 \tab 4,294,967,295 \cr
  \code{"int"} \tab \code{INT} \tab whole numbers -2,147,483,648 to 2,147,483,646 \tab 2,147,483,647 \cr
  \code{"float"} \tab \code{FLOAT} \tab single precision, magnitudes up to about 3.4e38, infinities \tab any NaN \cr
  \code{"double"} \tab \code{DOUBLE} \tab every R double \tab any NaN (\code{NA} and \code{NaN}) \cr
}

Writing from R (\code{x[i, j] <- value}, \code{as_qx}, \code{qx_save(type = )}) checks every value
against the range of the stored type first. A value outside it (the missing-value marker
included), a value with a fraction for an integer type, or an infinite value for an integer type
is written as the missing value, never as wrapped bits; each such call gives one warning of class
\code{quendrix_range_warning} (a \code{quendrix_warning}) with the number of values and the first
of them, as \code{as.integer} warns. A value written to a \code{"float"} pair is rounded to single
precision; the first rounding of a matrix object gives one warning of class
\code{quendrix_precision_warning}.

Reading gives \code{NA} for the missing value. Values of the integer types read as R integers;
\code{"int"} and \code{"uint"} read as doubles when a value lies beyond R's integers (R keeps
-2,147,483,648 for its own \code{NA}).

Text import (\code{\link{qx_import_text}}) makes a word that is no number of the type, or a
number beyond its range, the missing value, with one warning of class
\code{quendrix_import_warning} giving the count and the first of them. Its whitespace reader
(\code{engine = "whitespace"}, the module's own import) keeps the module's own reading:
such a word becomes the missing value without a warning, and a number beyond an integer type keeps
its low bits.
}
\examples{
x <- qx_create(tempfile("pair"), 1, 3, type = "uchar")
x[1, ] <- c(254, 255, 300)   # 255 is the marker, 300 is out of range: both become NA
x[1, ]
qx_close(x)
}
