\name{QuendrixArray}
\alias{QuendrixArray}
\alias{QuendrixArraySeed}
\alias{QuendrixArraySeed-class}
\alias{QuendrixArray-class}
\alias{QuendrixMatrix-class}
\alias{QuendrixRealizationSink}
\alias{QuendrixRealizationSink-class}
\alias{writeQuendrixArray}
\alias{dim,QuendrixArraySeed-method}
\alias{dimnames,QuendrixArraySeed-method}
\alias{show,QuendrixArraySeed-method}
\alias{quendrix.realization_dir}
\title{File Pairs as a DelayedArray Backend}
\description{
A pair (or a view of one) as the seed of a \code{DelayedMatrix} of the Bioconductor package
DelayedArray, and any DelayedArray written block by block into a new pair: DelayedArray's block
processing, delayed operations and realisation work on matrices on disk without reading them
whole, and a \code{SummarizedExperiment} can hold a pair as an assay.
}
\usage{
QuendrixArraySeed(x)
QuendrixArray(x)
writeQuendrixArray(x, file = NULL, type = NULL, overwrite = FALSE, verbose = NA)
QuendrixRealizationSink(dim, dimnames = NULL, type = "double", file = NULL,
                        element_type = NULL, overwrite = FALSE)
}
\arguments{
  \item{x}{for \code{QuendrixArraySeed} and \code{QuendrixArray}: a \code{\link{qx_matrix}}, a
    view (\code{\link{qx_view}}), or the base name of a pair, opened read-only (also a seed, for
    \code{QuendrixArray}). For \code{writeQuendrixArray}: a DelayedArray, or any matrix
    DelayedArray can read (an ordinary or a sparse matrix).}
  \item{file}{the base name of the new pair; \code{NULL} makes a new name in the directory of
    \code{getOption("quendrix.realization_dir", tempdir())}.}
  \item{type}{for \code{writeQuendrixArray}: the element type of the new pair (see
    \code{\link{quendrix_types}}); by default \code{"double"} for doubles and \code{"int"}
    otherwise, as for \code{\link{as_qx}}. For \code{QuendrixRealizationSink}: the R type of the
    values written, \code{"double"}, \code{"integer"} or \code{"logical"}, as DelayedArray passes
    it.}
  \item{overwrite}{replace an existing pair of that name; a pair open in this session is refused
    all the same.}
  \item{verbose}{passed to DelayedArray's block writing: \code{TRUE} tells of every block.}
  \item{dim, dimnames}{the dimensions (two: a pair holds a matrix) and the names of the new pair.}
  \item{element_type}{the element type of the new pair, as \code{type} of
    \code{writeQuendrixArray}.}
}
\details{
\code{DelayedArray(x)} of a \code{qx_matrix} is \code{QuendrixArray(x)}: a \code{QuendrixMatrix}
(a \code{DelayedMatrix}) whose seed, a \code{QuendrixArraySeed}, reads its blocks through the
module. Its \code{chunkdim} is one column (the pair is stored by columns), so that DelayedArray
makes its blocks of whole columns; \code{path} gives the base name of the pair and \code{type} the
R type of the blocks: \code{"integer"} for the element types \code{"uchar"}, \code{"char"},
\code{"ushort"}, \code{"short"} and \code{"int"}, \code{"double"} for \code{"uint"},
\code{"float"} and \code{"double"}. The seed of a view keeps its selection of the pair's rows
and columns, not the view itself, which may be closed; a seed keeps its dimensions and names as
they were when it was made.

In the session that made it, a seed reads through the object it was made from while that stays
open, and sees its writes. Anywhere else (a worker of \code{BiocParallel::SnowParam} or of
\code{future}'s multisession plan, or a process that reads the object back with
\code{readRDS}), and after that object is closed, it reopens its pair read-only, by the absolute
name it was made with; a pair that is gone or now has other dimensions is an error that says so.
\code{DelayedArray::path(d) <- name} points a seed, or a \code{QuendrixMatrix} \code{d}, at
the pair's new name after it was moved or copied (it must have the same dimensions).

\code{writeQuendrixArray} writes \code{x} block by block of whole columns into a new pair under
a temporary name and publishes it when it is whole: a failure or an interrupt leaves
\code{file} as it was (a pair it was to replace with \code{overwrite = TRUE} stays). Values the element type cannot store become \code{NA}, with one warning of
class \code{quendrix_range_warning}. It returns the new pair as a \code{QuendrixMatrix};
\code{\link{as_qx}} of a DelayedArray writes the same way and returns the pair as a writable
\code{qx_matrix}. The realisation backend \code{"QuendrixArray"} does the same:
\code{DelayedArray::realize(x, BACKEND = "QuendrixArray")}, and after
\code{DelayedArray::setAutoRealizationBackend("QuendrixArray")} DelayedArray's own results land in
new pairs in the directory of \code{options(quendrix.realization_dir =)}, R's session directory
(removed when R ends) unless it names another. \code{QuendrixRealizationSink} is the sink
behind them, for DelayedArray's \code{write_block} and \code{close}.

DelayedArray is optional: loading quendrix does not load it. The classes that extend
DelayedArray's (\code{QuendrixArray}, \code{QuendrixMatrix}, \code{QuendrixRealizationSink}) and
the backend are made when DelayedArray loads, in either order of loading, or when one of these
functions is first called. A process that reads back a \code{QuendrixMatrix}, alone or inside a
\code{SummarizedExperiment}, needs DelayedArray loaded to use it, as for any DelayedArray
(\code{library(SummarizedExperiment)} loads it); quendrix is then loaded by the seed's class.
}
\value{\code{QuendrixArraySeed}: the seed. \code{QuendrixArray} and \code{writeQuendrixArray}: a
\code{QuendrixMatrix}. \code{QuendrixRealizationSink}: the sink.}
\seealso{\code{\link{qx_apply}} for the module's own block work over rows and columns.}
\examples{
if (requireNamespace("DelayedArray", quietly = TRUE)) {
  x <- as_qx(matrix(c(1:11 / 2, NA), 4, 3), tempfile("pair"))
  d <- DelayedArray::DelayedArray(x)
  d
  DelayedArray::colSums(d, na.rm = TRUE)
  y <- writeQuendrixArray(t(d) + 1, tempfile("pair"), type = "float")
  DelayedArray::path(y)
  r <- DelayedArray::realize(d * 2, BACKEND = "QuendrixArray")
  as.matrix(r)
  qx_close(x)
}
}
