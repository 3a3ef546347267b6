# A matrix on disk as a seed of Bioconductor's DelayedArray: DelayedArray(x) gives a
# DelayedMatrix whose blocks are read through the module, so that block-processed statistics,
# t(), arithmetic and realisation work without reading the pair whole. DelayedArray is optional:
# the methods are registered when the package loads and finds it installed.

# extract_array's contract: an ordinary array of the selected rows and columns, no names needed.
qx_extract_array <- function(x, index) {
  i <- index[[1L]]
  j <- index[[2L]]
  block <- if (is.null(i) && is.null(j)) x[, , drop = FALSE] else if (is.null(i)) {
    x[, j, drop = FALSE]
  } else if (is.null(j)) {
    x[i, , drop = FALSE]
  } else {
    x[i, j, drop = FALSE]
  }
  dimnames(block) <- NULL
  block
}

register_delayed_array <- function(ns) {
  if (!requireNamespace("DelayedArray", quietly = TRUE)) return(invisible(FALSE))
  methods::setOldClass("qx_matrix", where = ns)
  methods::setOldClass(c("qx_view", "qx_matrix"), where = ns)
  methods::setMethod(DelayedArray::extract_array, "qx_matrix", qx_extract_array, where = ns)
  invisible(TRUE)
}
