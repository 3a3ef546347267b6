# Base R's generics on a matrix on disk. Summaries are computed by the module in one pass over
# the pair (matrix_statistics_R); whatever gives a result as large as the matrix realises it in
# memory, within the limit of qx_realise.

# The module's summaries of x: list(count, missing, sum, mean, var, min, max), one value per row
# (margin 1), per column (margin 2) or for the whole matrix (margin 0).
qx_statistics <- function(x, margin, na.rm, call) {
  na.rm <- check_flag(na.rm, "na.rm", call)
  qx_run(C_matrix_statistics_R, qx_handle(x, call), as.integer(margin), na.rm, call = call,
         about = qx_file(x))
}

is_integer_type <- function(x) !qx_root(x)$env$type %in% c("double", "float")

# A whole number of an integer type as an R integer when it fits, as base R sums integers.
r_number <- function(x, value) {
  if (is_integer_type(x) && all(is.na(value) | abs(value) <= .Machine$integer.max)) {
    storage.mode(value) <- "integer"
    value
  } else {
    value
  }
}

# Names a result along a margin, as base R names colSums and rowSums.
along <- function(x, values, margin) {
  names(values) <- dimnames(x)[[margin]]
  values
}

# The matrix in memory for results as large as itself; refused above `limit` elements, so that
# a slip does not take all memory.
qx_realise <- function(x, call, what, limit = getOption("quendrix.realise_limit", 1e8)) {
  d <- dim(x)
  if (prod(d) > limit) {
    qx_stop(call, what, " of '", qx_file(x), "' would hold ", format(prod(d), big.mark = ","),
            " elements in memory, above options(quendrix.realise_limit = ",
            format(limit, scientific = FALSE), "): work on a selection (x[i, j]) or raise the ",
            "limit")
  }
  as.matrix(x)
}

length.qx_matrix <- function(x) {
  n <- prod(as.double(dim(x)))
  if (n <= .Machine$integer.max) as.integer(n) else n
}

anyNA.qx_matrix <- function(x, recursive = FALSE) {
  qx_statistics(x, 0L, FALSE, sys.call())$missing > 0
}

is.na.qx_matrix <- function(x) is.na(qx_realise(x, sys.call(), "is.na()"))

is.matrix.qx_matrix <- function(x) TRUE

as.vector.qx_matrix <- function(x, mode = "any") {
  as.vector(qx_realise(x, sys.call(), "as.vector()"), mode)
}

as.data.frame.qx_matrix <- function(x, row.names = NULL, optional = FALSE, ...) {
  as.data.frame(qx_realise(x, sys.call(), "as.data.frame()"), row.names = row.names,
                optional = optional, ...)
}

# Row and column sums and means. Base R's colSums and friends are not generic: these dispatch
# and hand everything that is not a matrix on disk to base R's own.
colSums <- function(x, na.rm = FALSE, dims = 1L, ...) UseMethod("colSums")
rowSums <- function(x, na.rm = FALSE, dims = 1L, ...) UseMethod("rowSums")
colMeans <- function(x, na.rm = FALSE, dims = 1L, ...) UseMethod("colMeans")
rowMeans <- function(x, na.rm = FALSE, dims = 1L, ...) UseMethod("rowMeans")

colSums.default <- function(x, na.rm = FALSE, dims = 1L, ...) {
  base::colSums(x, na.rm = na.rm, dims = dims)
}
rowSums.default <- function(x, na.rm = FALSE, dims = 1L, ...) {
  base::rowSums(x, na.rm = na.rm, dims = dims)
}
colMeans.default <- function(x, na.rm = FALSE, dims = 1L, ...) {
  base::colMeans(x, na.rm = na.rm, dims = dims)
}
rowMeans.default <- function(x, na.rm = FALSE, dims = 1L, ...) {
  base::rowMeans(x, na.rm = na.rm, dims = dims)
}

margin_statistic <- function(x, margin, statistic, na.rm, dims, call) {
  if (!identical(as.numeric(dims), 1)) qx_stop(call, "'dims' must be 1 for a matrix on disk")
  along(x, qx_statistics(x, margin, na.rm, call)[[statistic]], margin)
}

colSums.qx_matrix <- function(x, na.rm = FALSE, dims = 1L, ...) {
  margin_statistic(x, 2L, "sum", na.rm, dims, sys.call())
}
rowSums.qx_matrix <- function(x, na.rm = FALSE, dims = 1L, ...) {
  margin_statistic(x, 1L, "sum", na.rm, dims, sys.call())
}
colMeans.qx_matrix <- function(x, na.rm = FALSE, dims = 1L, ...) {
  margin_statistic(x, 2L, "mean", na.rm, dims, sys.call())
}
rowMeans.qx_matrix <- function(x, na.rm = FALSE, dims = 1L, ...) {
  margin_statistic(x, 1L, "mean", na.rm, dims, sys.call())
}

# sum, min, max and range: each matrix on disk stands in by the few values that give base R's
# answer (its sum; its smallest and largest value; NA when it holds one and na.rm is FALSE;
# nothing when it has no values), so that base R combines them with the other arguments, warns
# as it does, and keeps integers integer. prod, any and all read the matrix.
Summary.qx_matrix <- function(..., na.rm = FALSE) {
  call <- sys.call()
  generic <- get(.Generic, envir = baseenv())
  args <- lapply(list(...), function(a) {
    if (!inherits(a, "qx_matrix")) return(a)
    if (!.Generic %in% c("sum", "min", "max", "range")) {
      return(qx_realise(a, call, paste0(.Generic, "()")))
    }
    s <- qx_statistics(a, 0L, na.rm, call)
    if (s$missing > 0 && !na.rm) return(r_number(a, NA_real_))
    if (.Generic == "sum") return(r_number(a, s$sum))
    if (s$count == 0) return(r_number(a, double(0)))
    r_number(a, c(s$min, s$max))
  })
  do.call(generic, c(args, na.rm = na.rm))
}

mean.qx_matrix <- function(x, na.rm = FALSE, ...) qx_statistics(x, 0L, na.rm, sys.call())$mean

# A transposed copy in a temporary pair, which goes with the session's temporary directory. A
# view is saved first: it has no pair of its own. A writable matrix is read-only meanwhile, as
# the transposition needs its source.
t.qx_matrix <- function(x) {
  source <- x
  if (inherits(x, "qx_view")) {
    source <- qx_save(x, tempfile("qx-view-"))
    on.exit({
      qx_close(source)
      qx_remove(source)
    })
  }
  qx_transpose(source, tempfile("qx-t-"), progress = FALSE)
}

# Matrix products with a matrix on disk on either side, block by block of its columns, with R's
# own product per block; two matrices on disk need one of them in memory. `%*%` and crossprod are
# not generic in base R: these dispatch and fall back to base R.
`%*%` <- function(x, y) {
  if (!inherits(x, "qx_matrix") && !inherits(y, "qx_matrix")) return(base::`%*%`(x, y))
  qx_product(x, y, sys.call(), transpose_x = FALSE)
}

crossprod <- function(x, y = NULL) {
  if (!inherits(x, "qx_matrix") && !inherits(y, "qx_matrix")) return(base::crossprod(x, y))
  call <- sys.call()
  if (is.null(y)) return(qx_self_crossprod(x, call))
  qx_product(x, y, call, transpose_x = TRUE)
}

# Runs of columns of x that hold about `block_mb` megabytes of doubles each.
column_blocks <- function(x, block_mb = 64) {
  d <- dim(x)
  qx_blocks(d[2L], d[1L], block_mb, workers = 0L)
}

as_operand <- function(y, call) {
  if (inherits(y, "qx_matrix")) return(qx_realise(y, call, "a product with two matrices on disk"))
  if (!(is.numeric(y) || is.logical(y))) qx_stop(call, "requires numeric/complex matrix/vector arguments")
  y
}

# x %*% y (transpose_x FALSE) or crossprod(x, y) (TRUE), x or y on disk.
qx_product <- function(x, y, call, transpose_x) {
  if (!inherits(x, "qx_matrix")) {
    # x in memory, y on disk: every block of y's columns gives the same columns of the result.
    x <- as_operand(x, call)
    if (transpose_x) x <- t(x)
    if (is.null(dim(x))) x <- matrix(x, nrow = 1L)
    if (ncol(x) != nrow(y)) qx_stop(call, "non-conformable arguments")
    blocks <- column_blocks(y)
    out <- matrix(0, nrow(x), ncol(y))
    for (run in blocks) out[, run] <- base::`%*%`(x, y[, run, drop = FALSE])
    return(named(out, rownames(x), colnames(y)))
  }
  y <- as_operand(y, call)
  d <- dim(x)
  inner <- if (transpose_x) d[1L] else d[2L]
  if (is.null(dim(y))) y <- if (length(y) == inner) matrix(y, ncol = 1L) else matrix(y, nrow = 1L)
  if (nrow(y) != inner) qx_stop(call, "non-conformable arguments")
  names <- dimnames(x)
  blocks <- column_blocks(x)
  if (transpose_x) {
    # t(x) %*% y: each block of x's columns gives those rows of the result.
    out <- matrix(0, d[2L], ncol(y))
    for (run in blocks) out[run, ] <- base::crossprod(x[, run, drop = FALSE], y)
    return(named(out, names[[2L]], colnames(y)))
  }
  # x %*% y: the sum over blocks of x's columns times the matching rows of y.
  out <- matrix(0, d[1L], ncol(y))
  for (run in blocks) out <- out + base::`%*%`(x[, run, drop = FALSE], y[run, , drop = FALSE])
  named(out, names[[1L]], colnames(y))
}

# Dimnames as base R's products give them: none when neither side has names.
named <- function(out, rows, cols) {
  if (!is.null(rows) || !is.null(cols)) dimnames(out) <- list(rows, cols)
  out
}

# crossprod(x) for x on disk: one block of the result for every pair of blocks of columns.
qx_self_crossprod <- function(x, call) {
  p <- dim(x)[2L]
  names <- dimnames(x)[[2L]]
  out <- named(matrix(0, p, p), names, names)
  blocks <- column_blocks(x, block_mb = 32)
  for (a in seq_along(blocks)) {
    left <- x[, blocks[[a]], drop = FALSE]
    for (b in seq_len(a)) {
      right <- if (a == b) left else x[, blocks[[b]], drop = FALSE]
      part <- base::crossprod(left, right)
      out[blocks[[a]], blocks[[b]]] <- part
      out[blocks[[b]], blocks[[a]]] <- t(part)
    }
  }
  out
}

# The first or last rows, read as an R matrix: asked for on purpose, never the whole matrix.
head.qx_matrix <- function(x, n = 6L, ...) {
  x[utils::head(seq_len(dim(x)[1L]), n), , drop = FALSE]
}

# As base R's tail of a matrix, rows without names are named by their numbers.
tail.qx_matrix <- function(x, n = 6L, ...) {
  rows <- utils::tail(seq_len(dim(x)[1L]), n)
  out <- x[rows, , drop = FALSE]
  if (is.null(rownames(out)) && length(rows)) rownames(out) <- paste0("[", rows, ",]")
  out
}

str.qx_matrix <- function(object, ...) {
  # As print, str describes a closed object or a vanished pair rather than failing.
  d <- tryCatch(dim(object), error = function(e) conditionMessage(e))
  if (is.character(d)) {
    cat(" ", if (inherits(object, "qx_view")) "qx_view" else "qx_matrix", ": ", d, "\n", sep = "")
    return(invisible(NULL))
  }
  root <- qx_root(object)$env
  first <- if (all(d > 0L)) object[seq_len(min(d[1L], 10L)), 1L] else NULL
  cat(" ", if (inherits(object, "qx_view")) "qx_view" else "qx_matrix", " ", root$type,
      " [1:", d[1L], ", 1:", d[2L], "] on disk '", root$file, "'",
      if (length(first)) paste0(": ", paste(format(first, digits = 3), collapse = " "),
                                if (d[1L] > 10L) " ..."), "\n", sep = "")
  names <- dimnames(object)
  if (!is.null(names)) {
    cat(" - attr(*, \"dimnames\")=List of 2\n")
    for (k in 1:2) {
      n <- names[[k]]
      cat("  ..$ : ", if (is.null(n)) "NULL" else paste0("chr [1:", length(n), "] ",
                                                         paste0("\"", utils::head(n, 4L), "\"",
                                                                collapse = " "),
                                                         if (length(n) > 4L) " ..."),
          "\n", sep = "")
    }
  }
  invisible(NULL)
}

# Per column: smallest value, mean, largest value, standard deviation and missing values, from
# one pass over the pair (quartiles would need every column sorted).
summary.qx_matrix <- function(object, ...) {
  s <- qx_statistics(object, 2L, TRUE, sys.call())
  min <- ifelse(s$count > 0, s$min, NA_real_)
  max <- ifelse(s$count > 0, s$max, NA_real_)
  out <- cbind(Min. = min, Mean = s$mean, Max. = max, SD = sqrt(s$var), "NA's" = s$missing)
  rownames(out) <- dimnames(object)[[2L]]
  out
}
