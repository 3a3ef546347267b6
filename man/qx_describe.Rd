\name{qx_describe}
\alias{qx_describe}
\title{Describe a File Pair for Other Engines}
\description{Writes a small file beside a pair that lets other engines read its data file in
place, without a copy: the data file is one contiguous array of elements, column after column,
little-endian, with no header. \code{"zarr"} writes a Zarr version 2 group in the reference file
system format of \pkg{fsspec} (a JSON file): the array \code{x}, rows by columns, one chunk per
column pointing into the data file, its element type and missing-value marker declared as its
\code{fill_value}, and the names as the coordinate arrays \code{row} and \code{column}. Python's
zarr, dask and xarray open it through \code{fsspec.get_mapper("reference://", fo = file)}.}
\usage{
qx_describe(x, format = c("zarr", "hdf5"), file = NULL, overwrite = FALSE)
}
\arguments{
  \item{x}{a matrix on disk (a view has no data file of its own: save it with
    \code{\link{qx_save}} first).}
  \item{format}{\code{"zarr"}, or \code{"hdf5"}: an HDF5 file whose dataset \code{x} keeps its
    elements in the data file (external storage).}
  \item{file}{the description's file name; by default the pair's base name followed by
    \code{".zarr.json"} or \code{".h5"}.}
  \item{overwrite}{replace an existing description.}
}
\details{The description names the data file by its absolute path: describe the pair again
after moving it. Writes through the pair are seen at once by the readers; a pair that grows
(new columns) needs a new description. The missing-value marker of an integer type is a value
of that type (the largest), which readers see as it is unless they mask the fill value
(xarray does); floating-point types mark missing values with NaN.}
\value{The description's file name, invisibly.}
\examples{
x <- as_qx(matrix(c(1, NA, 3, 4), 2), tempfile("pair"), progress = FALSE)
f <- qx_describe(x, "zarr")
readLines(f, n = 3)
qx_close(x)
}
