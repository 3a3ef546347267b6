\name{quendrix-package}
\alias{quendrix-package}
\alias{quendrix}
\docType{package}
\title{Numeric Matrices Kept on Disk}
\description{
A matrix is stored as a pair of files sharing a base name: an index file (\file{.tni}) with a
header and the row and column names, and a data file (\file{.tnd}) with the elements, one column
after another. R holds an open pair through an object that behaves like a matrix: rows are the
observations of the pair, columns its variables. Elements have one of eight numeric types, each
with its own missing value; values cross into R as doubles, and missing values read as \code{NA}.
}
\section{Functions}{
\describe{
  \item{Opening and closing}{\code{\link{qx_create}} makes a new pair, \code{\link{qx_open}} opens
    one, \code{\link{qx_close}} closes it, \code{\link{qx_is_open}} tells whether it is open.}
  \item{Using it as a matrix}{\code{dim}, \code{nrow}, \code{ncol}, \code{dimnames},
    \code{rownames}, \code{colnames} and their replacement forms, \code{x[i, j]},
    \code{x[i, j] <- value}, \code{as.matrix} and \code{print}: see \code{\link{qx_matrix}};
    sums, means, ranges, products, \code{t}, \code{head}, \code{summary} and the other base R
    functions: see \code{\link{quendrix_generics}}. Element types, their ranges and missing
    values: \code{\link{quendrix_types}}.}
  \item{Views}{\code{\link{qx_view}} selects rows and columns without copying; writes go through.}
  \item{Data in and out}{\code{\link{as_qx}} (an R matrix into a new pair), \code{\link{qx_save}}
    (a selection into a new pair), \code{\link{qx_export_text}}, \code{\link{qx_import_text}},
    \code{\link{qx_transpose}}, \code{\link{qx_read_text_columns}}; \code{\link{qx_remove}}
    deletes a pair.}
  \item{Computing}{\code{\link{qx_apply}} runs sums, products, sums of powers and two
    genotype-probability conversions over rows or columns, and statistics on several threads;
    \code{\link{qx_counts}} counts each value and the missing ones per row or column (genotypes);
    \code{\link{qx_svd}} and
    \code{\link{qx_pca}} give partial singular value decompositions and principal components.}
  \item{Bioconductor}{\code{DelayedArray(x)} and \code{\link{QuendrixArray}} make a
    \code{DelayedMatrix} over a pair; \code{\link{writeQuendrixArray}} and the realization
    backend \code{"QuendrixArray"} write any DelayedArray into a new pair.}
  \item{Settings and properties}{\code{\link{qx_set_read_only}}, \code{\link{qx_is_read_only}},
    \code{\link{qx_cache_size}}, \code{\link{qx_file}}, \code{\link{qx_type}}.}
}
}
\section{Errors, warnings and saved objects}{
What the module reports comes back to R as conditions, chosen by the kind of the report and
never by its wording. A failure is an R error of class \code{quendrix_error} (wrong arguments:
also \code{quendrix_argument_error}); its message names the call and the file, followed by the
module's reasons, and its \code{reports} field holds every report of the call (a data frame of
\code{kind} and \code{text}), the module's own closing summary included. Warnings are of class
\code{quendrix_warning} and, by cause, \code{quendrix_range_warning} (values outside the element
type's range written as \code{NA}; once per call), \code{quendrix_precision_warning} (a value
rounded to fit \code{"float"}; reported once per matrix), \code{quendrix_name_warning} (a name cut to 31
characters) and \code{quendrix_names_file_warning} (text import could not open a names file).
Progress of text import is shown with \code{verbose = TRUE}. Ctrl-C interrupts long operations
at their next block; what they were making is removed.

An object restored with \code{readRDS} or from a saved workspace reopens its pair, in the mode
it had, on first use; when the pair is gone it says so in an error. A matrix is closed when its
object is garbage-collected or R quits.
}
\section{Progress}{
Functions with a \code{progress} argument (\code{as_qx}, \code{qx_save} to another type,
\code{qx_apply}, \code{qx_export_text}, \code{qx_import_text}, \code{qx_transpose}) report
their progress through the \pkg{progressr} package when it is installed: it is shown by the handlers the user chooses, for instance after
\code{progressr::handlers(global = TRUE)} or inside \code{progressr::with_progress()}. Without
\pkg{progressr} a text progress bar is printed.
}
\section{New and replaced files}{
Every new pair or text table is written under a temporary name beside its destination, synced to
the disk and only then renamed into place, so that a failure, an interrupt, a full disk, a kill or
a power cut leaves the old pair or file, or the new one, never a part. Replacing
(\code{overwrite = TRUE}) keeps the old pair until the new one is whole; a kill between the two
renames of a pair is put right by the next opening of its name, which also removes what killed
processes left behind. \code{options(quendrix.sync = FALSE)} skips the syncing, for scratch work
whose files need not survive a power cut.
}
\section{Tracing}{
With \code{options(quendrix.trace = TRUE)} every new handle prints a line with its address on
the process's standard output; off by default.
}
\section{Native entry points}{
The routines behind the functions can be called with \code{.Call(name, ..., PACKAGE =
"quendrix")}; there they print their messages on the console and return \code{NULL} on failure.
\code{iterator}, the apply engine, takes seven fixed arguments (data, two counts of the packed
form, function name, output, margin, and the number k of extra arguments) followed by the k extra
arguments. Through \code{.Call} the number k is the caller's word, as the counts given to
\code{.C} routines are: the routine reads exactly k further arguments. Through
\code{.External("iterator", ..., PACKAGE = "quendrix")} the arguments present are
counted and a k that differs is refused before anything is made.
}
\examples{
m <- matrix(rnorm(20), 4, 5)
x <- as_qx(m, tempfile("pair"))
x
colSums(as.matrix(x)) - qx_apply(x, 2, "sum")
qx_close(x)
}
\keyword{package}
