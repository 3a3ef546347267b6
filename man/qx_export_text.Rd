\name{qx_export_text}
\alias{qx_export_text}
\title{Export a Matrix or View as a Text Table}
\description{Writes a text table with one line per row or one line per column, which
\code{read.table}, \code{data.table::fread} and \code{\link{qx_import_text}} read back to the same
values and names. Numbers are written in the shortest form that reads back to the identical
value, as \code{fwrite} writes them; \code{digits} writes fewer.}
\usage{
qx_export_text(x, file, lines = c("rows", "columns"), line_names = TRUE, header = TRUE,
               na = "NA", sep = " ", digits = NULL, progress = interactive(),
               threads = NULL)
}
\arguments{
  \item{x}{a matrix or view on disk.}
  \item{file}{the text file to write; an existing file is replaced once the new one is whole.}
  \item{lines}{\code{"rows"}: one line per row, \code{"columns"}: one line per column.}
  \item{line_names}{start each line with its row (or column) name.}
  \item{header}{write a first line with the column (or row) names. With the default blank
    separator and both names, the layout is that of \code{write.table}: the header has no cell
    for the name column, and \code{read.table(file, header = TRUE)} reads it back. With another
    separator the header starts with an empty name \code{""}, as \code{write.csv} and
    \code{fwrite(row.names = TRUE)} write it: \code{read.csv(file, row.names = 1)} reads it back.}
  \item{na}{the text written for a missing value: a word without the separator, which may be
    empty (\code{""}) after a separator other than blanks, as \code{write.csv(na = "")} writes.}
  \item{sep}{the field separator, one character that no number holds (\code{" "}, \code{","},
    \code{"\t"}, \code{";"}, ...). Fields are separated by one separator; no line ends with one.}
  \item{digits}{\code{NULL} (the default) for the shortest exact form of every number; a whole
    number from 1 to 17 for at most that many significant digits, as \code{signif} rounds.}
  \item{threads}{the number of threads that format the numbers (\code{NULL}, the default: as many as
    there are cores, at most 8); 1 formats on R's thread alone. The text is the same for every number.}
  \item{progress}{show a progress bar; the lines are then written in runs and appended.}
}
\details{
Integer types are written as integers, a missing value as \code{na}, infinities as \code{Inf}
and \code{-Inf}, \code{-0} as \code{-0}. A \code{"float"} element is written as the double it
widens to (\code{as.matrix(x)} shows that value), so that the text reads back to that double, and
imported into a \code{"float"} pair, to the element itself: about 17 digits where the float's own
shortest form has 9.

A name is quoted (\code{"..."}) when it is empty, equals \code{na}, or holds the separator, a
comma, semicolon, bar, tab, blank, quote, line end or \code{#} (\code{read.table}'s comment
mark). A quote inside a quoted name is escaped by a backslash after blanks (as \code{write.table}
writes it) and doubled after other separators (as \code{write.csv} does). \code{fread} keeps such
escapes as part of the name.

A matrix without names is written with the numbers of its rows and columns as names, and
\code{qx_import_text} reads such a file back without names.

One line per row is written through two temporary pairs beside the matrix, named after it with
\code{"_saveAsText_tmp"} and \code{"_saveAsText_tmp2"}, when the matrix has few rows or very many
columns; they are removed afterwards.

The module's own text export (the entry point \code{saveAsText}) keeps its layout: six
decimals, every cell followed by a blank.
}
\value{The file name, invisibly.}
\examples{
x <- as_qx(matrix(c(1e-12, 2, NA, 1/3), 2, dimnames = list(c("a b", "c"), c("u", "v"))),
           tempfile("pair"))
out <- tempfile(fileext = ".txt")
qx_export_text(x, out)
readLines(out)
identical(as.matrix(read.table(out, header = TRUE)), as.matrix(x))
csv <- tempfile(fileext = ".csv")
qx_export_text(x, csv, sep = ",", digits = 3)
readLines(csv)
qx_close(x)
}
