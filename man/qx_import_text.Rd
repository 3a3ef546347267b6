\name{qx_import_text}
\alias{qx_import_text}
\title{Import a Text Table into a New File Pair}
\description{Reads a table of numbers separated by blanks or tabs into a new file pair. Row and
column names can come from the table or from names files; R's own \code{write.table} layout is
read with \code{r_layout = TRUE}.}
\usage{
qx_import_text(file, out, type = "double", r_layout = FALSE, col_names_line = 0,
               row_names_column = 0, skip_lines = col_names_line,
               skip_columns = row_names_column, col_names_file = "",
               row_names_file = "", na = "NA", lines_are = c("rows", "columns"),
               keep_intermediate = FALSE, overwrite = FALSE, verbose = FALSE)
}
\arguments{
  \item{file}{the text table.}
  \item{out}{the base name of the new pair.}
  \item{type}{the element type (see \code{\link{qx_create}}).}
  \item{r_layout}{the table has R's layout: a first line of column names only, then lines that
    start with the row name. Quotes around names (as \code{write.table} writes them) are removed.
    The four layout numbers below are then ignored.}
  \item{col_names_line}{the number of the line holding the column names, 0 for none.}
  \item{row_names_column}{the number of the word of each line holding the row name, 0 for none.}
  \item{skip_lines}{leading lines that hold no data; they must include the names line.}
  \item{skip_columns}{leading words of each line that hold no data; they must include the
    row-name word.}
  \item{col_names_file, row_names_file}{files holding the names, separated by white space;
    \code{""} for none. A row-names file that cannot be opened gives a warning, and the rows keep
    their numbers.}
  \item{na}{the word that stands for a missing value. Any other word that is not a number also
    becomes a missing value.}
  \item{lines_are}{\code{"rows"}: each line of the table is a row of the matrix;
    \code{"columns"}: each line is a column.}
  \item{keep_intermediate}{keep the intermediate pair (named \code{out} followed by
    \code{"_tntmp"}) that the import writes before transposing it.}
  \item{overwrite}{replace an existing pair named \code{out}.}
  \item{verbose}{print the import's messages (the options in effect and the sizes found).}
}
\value{The new pair, opened read-only. If the import fails, the new pair is removed and the error
carries the import's messages.}
\examples{
m <- matrix(c(1.5, 2, NA, 4, 5, 6), 3, dimnames = list(c("r1", "r2", "r3"), c("a", "b")))
table <- tempfile(fileext = ".txt")
write.table(m, table)
x <- qx_import_text(table, tempfile("pair"), r_layout = TRUE)
as.matrix(x)
qx_close(x)
}
