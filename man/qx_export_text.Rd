\name{qx_export_text}
\alias{qx_export_text}
\title{Export a Matrix or View as a Text Table}
\description{Writes a text table with one line per row or one line per column. Cells are
separated by one blank and every line ends with a blank; doubles and floats are written with six
digits after the decimal point.}
\usage{
qx_export_text(x, file, lines = c("rows", "columns"), line_names = TRUE, header = TRUE,
               na = "NA", progress = interactive(),
               threads = NULL)
}
\arguments{
  \item{x}{a matrix or view on disk.}
  \item{file}{the text file to write; an existing file is replaced.}
  \item{lines}{\code{"rows"}: one line per row, \code{"columns"}: one line per column.}
  \item{line_names}{start each line with its row (or column) name.}
  \item{header}{write a first line with the column (or row) names. With both names, the layout is
    that of R's \code{write.table(quote = FALSE)}, which \code{read.table(header = TRUE)} reads
    back.}
  \item{na}{the text written for a missing value.}
  \item{threads}{the number of threads that format the numbers (\code{NULL}, the default: as many as
    there are cores, at most 8); 1 formats on R's thread alone. The text is the same for every number.}
  \item{progress}{show a progress bar; the lines are then written in runs and appended.}
}
\details{One line per row is written through two temporary pairs beside the matrix, named after it
with \code{"_saveAsText_tmp"} and \code{"_saveAsText_tmp2"}; they are removed afterwards.}
\value{The file name, invisibly.}
\examples{
x <- as_qx(matrix(c(1, 2, NA, 4), 2, dimnames = list(c("a", "b"), c("u", "v"))),
           tempfile("pair"))
out <- tempfile(fileext = ".txt")
qx_export_text(x, out)
readLines(out)
read.table(out, header = TRUE)
qx_close(x)
}
