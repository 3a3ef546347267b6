\name{qx_import_text}
\alias{qx_import_text}
\alias{quendrix_import_warning}
\title{Import a Text Table into a New File Pair}
\description{Reads a text table of numbers into a new file pair. The delimited reader (the
default, \code{engine = "delimited"}) reads the layouts that \code{write.table},
\code{write.csv}, \code{data.table::fwrite}, \code{\link{qx_export_text}} and spreadsheets write:
separated by commas, tabs, semicolons, bars or blanks, with quoted fields, names with spaces, a
header line and row names found as \code{fread} finds them, comments, and compressed files
(gzip, bzip2, xz, a zip archive of one file). The module's own whitespace reader
(\code{engine = "whitespace"}), with its layout options, is kept for the tables it was made for.}
\usage{
qx_import_text(file, out, type = "double", sep = "auto", header = "auto",
               row_names = "auto", dec = ".", quote = "\"", na.strings = c("NA", ""),
               skip = 0, fill = FALSE, comment.char = "#", overwrite = FALSE,
               verbose = FALSE, engine = c("delimited", "whitespace"), r_layout = FALSE,
               col_names_line = 0, row_names_column = 0, skip_lines = col_names_line,
               skip_columns = row_names_column, col_names_file = "",
               row_names_file = "", na = "NA", lines_are = c("rows", "columns"),
               keep_intermediate = FALSE, threads = NULL, progress = interactive())
}
\arguments{
  \item{file}{the text table. A gzip, bzip2 or xz file, or a zip archive holding one file, is
    recognised by its first bytes and read through a decompressed temporary copy (a zip archive of
    several files is refused). Any other file that is not text is refused with a message giving
    its first bytes.}
  \item{out}{the base name of the new pair.}
  \item{type}{the element type (see \code{\link{quendrix_types}}).}
  \item{engine}{the reader: \code{"delimited"} takes the arguments from \code{sep} to
    \code{comment.char}, \code{"whitespace"} those from \code{r_layout} to
    \code{keep_intermediate}. An argument of the other reader is refused with a message, never
    ignored or obeyed silently (\code{na = "NA"} is the whitespace reader's \code{na.strings}).}
  \item{sep}{the field separator, a single character; \code{""} for runs of blanks and tabs (the
    layout of \code{write.table}'s default); \code{"auto"} chooses comma, tab, semicolon or bar
    when one splits every line alike (or most lines, in a ragged table), and blanks and tabs
    otherwise.}
  \item{header}{\code{TRUE} when the first line holds column names; \code{"auto"}: when it holds
    a field that is no number, when it is the only line, or when it is a line of numbers one
    field shorter than every line after it (numeric names, such as years, as \code{write.table}
    writes them; \code{fread} reads them so). A first line of numbers as long as the lines is
    data, as \code{fread} reads it.}
  \item{row_names}{\code{TRUE} when the first field of every line is its row name; \code{"auto"}:
    when the header has one field fewer than the lines (\code{write.table}), when its first field
    is empty (\code{write.csv}), or when the first field of a line among the first 30 is no
    number.}
  \item{dec}{the decimal mark.}
  \item{quote}{the quote character, \code{""} for none. Quoted fields may hold the separator,
    blanks, the comment mark and quotes, doubled (\code{write.csv}) or escaped by a backslash
    (\code{write.table}).}
  \item{na.strings}{the words that stand for a missing value; an empty field is one as well.}
  \item{skip}{leading lines to skip before the table.}
  \item{fill}{\code{TRUE} pads lines shorter than the longest line of the file with missing
    values, as \code{read.table(fill = TRUE)} does. Without it such a line is an error that names
    the line and its field count.}
  \item{comment.char}{a character that starts a comment outside quotes (\code{"#"}, as
    \code{read.table}); the rest of the line is left out and lines of nothing but a comment are
    skipped. \code{""} for none.}
  \item{overwrite}{replace an existing pair named \code{out}; one open in this session or in
    another process is refused.}
  \item{verbose}{say what was found (sizes, header, row names, separator); with the whitespace
    reader, print its messages.}
  \item{r_layout, col_names_line, row_names_column, skip_lines, skip_columns, col_names_file,
    row_names_file, na, lines_are, keep_intermediate}{the whitespace reader's layout:
    \code{r_layout} for R's layout (a first line of column names, then lines that start with the
    row name); the line holding the column names and the word holding the row name (0 for none),
    the leading lines and words that hold no data (they must include the names), files of names,
    the missing-value word (any other word that is no number becomes a missing value too), whether
    lines are \code{"rows"} or \code{"columns"} of the matrix, and whether to keep the
    intermediate pair (\code{out} followed by \code{"_tntmp"}). A row-names file that cannot be
    opened gives a warning, and the rows keep their numbers.}
  \item{threads}{the number of threads the import converts the numbers on (\code{NULL}, the
    default: as many as there are cores, at most 8); 1 converts on R's thread alone. The result is the same
    for every number.}
  \item{progress}{show the progress of the import through \pkg{progressr} when it is installed
    (rendered by its handlers, see \code{progressr::handlers}), as a text bar otherwise.}
}
\details{
Fields that are neither a missing-value word nor a number the element type stores (words,
numbers outside its range, fractions for an integer type; see \code{\link{quendrix_types}})
become missing values; one warning of class \code{quendrix_import_warning} per call says how many
and where the first was (line, field and word). Blank lines are skipped. The lines of a table
have the number of fields that most of its first 30 lines have; a line with another number of
fields is an error that names the line and its field count (\code{fill = TRUE} pads short
ones). Quoted fields span one line. Column names that are the numbers \code{"1"}, \code{"2"},
\ldots{} read back as no names, so that a table \code{\link{qx_export_text}} wrote of a matrix
without names reads back without names.
}
\value{The new pair, opened read-only. If the import fails, nothing is left under \code{out} and
the error carries the import's messages.}
\examples{
m <- matrix(c(1.5, 2, NA, 4, 5, 6), 3, dimnames = list(c("r 1", "r 2", "r 3"), c("a", "b")))
table <- tempfile(fileext = ".csv")
write.csv(m, table)
x <- qx_import_text(table, tempfile("pair"))
as.matrix(x)
qx_close(x)
spaced <- tempfile(fileext = ".txt")
writeLines(c("# counts per year", "2001 2002", "a 1 2", "b 3"), spaced)
y <- qx_import_text(spaced, tempfile("pair"), type = "float", fill = TRUE)
as.matrix(y)
qx_close(y)
}
