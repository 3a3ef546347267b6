# Base R's functions on a matrix on disk. Summaries are computed by the module in one pass over
# the pair (matrix_statistics_R); whatever gives a result as large as the matrix realises it in
# memory, within the one limit of qx_realise. Functions that base R does not make generic get S4
# methods on the implicit generics that Matrix and Bioconductor share, so one generic serves every
# package in any load order; nothing here masks a base function.

# The objects are S3 objects; S4 dispatch (the generics below, MatrixGenerics, DelayedArray)
# needs their classes registered.
if (!methods::isClass("qx_view")) setOldClass(c("qx_view", "qx_matrix"))

# The module's summaries of x: list(count, missing, sum, mean, var, min, max), one value per row
# (margin 1), per column (margin 2) or for the whole matrix (margin 0).
qx_statistics <- function(x, margin, na.rm, call) {
  na.rm <- check_flag(na.rm, "na.rm", call)
  s <- qx_run(C_matrix_statistics_R, qx_handle(x, call), as.integer(margin), na.rm, call = call,
              about = qx_file(x))
  # The module gives NA where values it counts meet as Inf - Inf; base R gives NaN there, and
  # keeps NA for a missing value it does not leave out.
  counted <- na.rm | s$missing == 0
  for (k in c("sum", "mean", "var")) {
    undefined <- is.na(s[[k]]) & !is.nan(s[[k]]) & counted & s$count > (k == "var")
    s[[k]][undefined] <- NaN
  }
  s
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

# What to use instead of reading a whole matrix, by the kind of work.
realise_instead <- c(
  values = "read a selection (x[i, j]), work along rows or columns with qx_apply(x, margin, fun), or use DelayedArray(x)",
  delayed = "use DelayedArray(x) for delayed operations on the whole matrix (e.g. DelayedArray(x) + 1), or read a selection (x[i, j])",
  columns = "compute per column with qx_apply(x, 2, fun), or on a selection (x[i, j])"
)

# The matrix in memory for results as large as itself; refused above `limit` elements, so that
# a slip does not take all memory. `instead` names what to use in its place.
qx_realise <- function(x, call, what, instead = "values",
                       limit = getOption("quendrix.realise_limit", 1e8)) {
  d <- dim(x)
  if (prod(as.double(d)) > limit) {
    message <- paste0(what, " of '", qx_file(x), "' would hold ",
                      format(prod(as.double(d)), big.mark = ","),
                      " elements in memory, above options(quendrix.realise_limit = ",
                      format(limit, scientific = FALSE), "): ", realise_instead[[instead]],
                      "; or raise the limit")
    stop(qx_condition(message, call, c("quendrix_limit_error", "quendrix_error", "error"), NULL))
  }
  x[, , drop = FALSE]
}

# Every matrix on disk among `args` realised, the rest as they are.
realise_all <- function(args, call, what, instead = "values") {
  lapply(args, function(a) if (inherits(a, "qx_matrix")) qx_realise(a, call, what, instead) else a)
}

length.qx_matrix <- function(x) {
  n <- prod(as.double(dim(x)))
  if (n <= .Machine$integer.max) as.integer(n) else n
}

# As for a base matrix: the names of the object are not its row or column names.
names.qx_matrix <- function(x) NULL

anyNA.qx_matrix <- function(x, recursive = FALSE) {
  qx_statistics(x, 0L, FALSE, sys.call())$missing > 0
}

is.matrix.qx_matrix <- function(x) TRUE
is.array.qx_matrix <- function(x) TRUE
is.numeric.qx_matrix <- function(x) TRUE

# Results as large as the matrix: base R's function on the matrix in memory.
as.matrix.qx_matrix <- function(x, ...) qx_realise(x, sys.call(), "as.matrix()")
as.array.qx_matrix <- function(x, ...) qx_realise(x, sys.call(), "as.array()")
is.na.qx_matrix <- function(x) is.na(qx_realise(x, sys.call(), "is.na()"))
is.finite.qx_matrix <- function(x) is.finite(qx_realise(x, sys.call(), "is.finite()"))
is.infinite.qx_matrix <- function(x) is.infinite(qx_realise(x, sys.call(), "is.infinite()"))
is.nan.qx_matrix <- function(x) is.nan(qx_realise(x, sys.call(), "is.nan()"))
as.vector.qx_matrix <- function(x, mode = "any") {
  as.vector(qx_realise(x, sys.call(), "as.vector()"), mode)
}
as.double.qx_matrix <- function(x, ...) as.double(qx_realise(x, sys.call(), "as.numeric()"))
as.integer.qx_matrix <- function(x, ...) as.integer(qx_realise(x, sys.call(), "as.integer()"))
as.logical.qx_matrix <- function(x, ...) as.logical(qx_realise(x, sys.call(), "as.logical()"))
as.character.qx_matrix <- function(x, ...) {
  as.character(qx_realise(x, sys.call(), "as.character()"))
}
as.list.qx_matrix <- function(x, ...) as.list(qx_realise(x, sys.call(), "as.list()"))
as.data.frame.qx_matrix <- function(x, row.names = NULL, optional = FALSE, ...) {
  as.data.frame(qx_realise(x, sys.call(), "as.data.frame()"), row.names = row.names,
                optional = optional, ...)
}
unlist.qx_matrix <- function(x, recursive = TRUE, use.names = TRUE) {
  qx_realise(x, sys.call(), "unlist()")
}
c.qx_matrix <- function(..., recursive = FALSE, use.names = TRUE) {
  args <- lapply(realise_all(list(...), sys.call(), "c()"), function(a) {
    if (is.matrix(a)) as.vector(a) else a
  })
  do.call(c, c(args, list(recursive = recursive, use.names = use.names)))
}
rep.qx_matrix <- function(x, ...) rep(qx_realise(x, sys.call(), "rep()"), ...)
lengths.qx_matrix <- function(x, use.names = TRUE) {
  lengths(qx_realise(x, sys.call(), "lengths()"), use.names = use.names)
}
unique.qx_matrix <- function(x, incomparables = FALSE, ...) {
  unique(qx_realise(x, sys.call(), "unique()"), incomparables = incomparables, ...)
}
duplicated.qx_matrix <- function(x, incomparables = FALSE, ...) {
  duplicated(qx_realise(x, sys.call(), "duplicated()"), incomparables = incomparables, ...)
}
anyDuplicated.qx_matrix <- function(x, incomparables = FALSE, ...) {
  anyDuplicated(qx_realise(x, sys.call(), "anyDuplicated()"), incomparables = incomparables,
                ...)
}
rev.qx_matrix <- function(x) rev(qx_realise(x, sys.call(), "rev()"))
sort.qx_matrix <- function(x, decreasing = FALSE, ...) {
  sort(qx_realise(x, sys.call(), "sort()"), decreasing = decreasing, ...)
}
xtfrm.qx_matrix <- function(x) xtfrm(qx_realise(x, sys.call(), "xtfrm()"))
# match() and %in% compare values through mtfrm.
mtfrm.qx_matrix <- function(x) mtfrm(qx_realise(x, sys.call(), "match()"))
split.qx_matrix <- function(x, f, drop = FALSE, ...) {
  split(qx_realise(x, sys.call(), "split()"), f, drop = drop, ...)
}
aperm.qx_matrix <- function(a, perm = NULL, ...) {
  aperm(qx_realise(a, sys.call(), "aperm()"), perm = perm, ...)
}
rowsum.qx_matrix <- function(x, group, reorder = TRUE, ...) {
  rowsum(qx_realise(x, sys.call(), "rowsum()"), group, reorder = reorder, ...)
}
determinant.qx_matrix <- function(x, logarithm = TRUE, ...) {
  determinant(qx_realise(x, sys.call(), "determinant()"), logarithm = logarithm, ...)
}
weighted.mean.qx_matrix <- function(x, w, ..., na.rm = FALSE) {
  x <- qx_realise(x, sys.call(), "weighted.mean()")
  if (missing(w)) stats::weighted.mean(x, ..., na.rm = na.rm) else
    stats::weighted.mean(x, w, ..., na.rm = na.rm)
}
format.qx_matrix <- function(x, ...) format(qx_realise(x, sys.call(), "format()"), ...)
toString.qx_matrix <- function(x, ...) toString(qx_realise(x, sys.call(), "toString()"), ...)
all.equal.qx_matrix <- function(target, current, ...) {
  compare_values(target, current, sys.call(), ...)
}
compare_values <- function(target, current, call, ...) {
  args <- realise_all(list(target, current), call, "all.equal()")
  all.equal(args[[1L]], args[[2L]], ...)
}
# base R's all.equal dispatches on its target only: a matrix on disk as the current one needs the
# implicit generic that Matrix extends too.
setMethod("all.equal", signature("ANY", "qx_matrix"), function(target, current, ...) {
  compare_values(target, current, sys.call(), ...)
})

# Statistics of all values at once need them all in memory.
median.qx_matrix <- function(x, na.rm = FALSE, ...) {
  stats::median(qx_realise(x, sys.call(), "median()", "columns"), na.rm = na.rm, ...)
}
quantile.qx_matrix <- function(x, ...) {
  stats::quantile(qx_realise(x, sys.call(), "quantile()", "columns"), ...)
}

# cbind and rbind: vectors keep the names base R gives them from the call (deparse.level).
bind <- function(how, exprs, args, deparse.level, call) {
  labels <- names(args)
  if (is.null(labels)) labels <- character(length(args))
  for (k in seq_along(args)) {
    if (!nzchar(labels[k]) && is.null(dim(args[[k]])) && !inherits(args[[k]], "qx_matrix") &&
        (deparse.level == 2 || (deparse.level == 1 && is.symbol(exprs[[k]])))) {
      labels[k] <- deparse1(exprs[[k]])
    }
  }
  args <- realise_all(args, call, paste0(how, "()"))
  names(args) <- labels
  do.call(how, c(args, list(deparse.level = 0)), envir = baseenv())
}
cbind.qx_matrix <- function(..., deparse.level = 1) {
  bind("cbind", as.list(substitute(list(...)))[-1L], list(...), deparse.level, sys.call())
}
rbind.qx_matrix <- function(..., deparse.level = 1) {
  bind("rbind", as.list(substitute(list(...)))[-1L], list(...), deparse.level, sys.call())
}

# Arithmetic, comparison, logic and the Math and Complex groups: the result is as large as the
# matrix, so it is computed in memory within the limit; above it DelayedArray's delayed
# operations do the same work block by block.
Ops.qx_matrix <- function(e1, e2) {
  call <- sys.call()
  what <- paste0("'", .Generic, "'")
  f <- get(.Generic, envir = baseenv(), mode = "function")
  e1 <- if (inherits(e1, "qx_matrix")) qx_realise(e1, call, what, "delayed") else e1
  if (missing(e2)) return(f(e1))
  f(e1, if (inherits(e2, "qx_matrix")) qx_realise(e2, call, what, "delayed") else e2)
}
Math.qx_matrix <- function(x, ...) {
  f <- get(.Generic, envir = baseenv(), mode = "function")
  f(qx_realise(x, sys.call(), paste0(.Generic, "()"), "delayed"), ...)
}
Complex.qx_matrix <- function(z) {
  f <- get(.Generic, envir = baseenv(), mode = "function")
  f(qx_realise(z, sys.call(), paste0(.Generic, "()"), "delayed"))
}

# One element, by its row and column or by its position in the values column after column.
`[[.qx_matrix` <- function(x, i, j, ..., exact = TRUE) {
  call <- sys.call()
  one <- function(k) {
    if (length(k) != 1L || is.na(k) || !(is.numeric(k) || is.character(k))) {
      qx_stop(call, "x[[i, j]] takes one row and one column (a number or a name); use x[i, j] ",
              "for several")
    }
    k
  }
  subscripts <- nargs() - !missing(exact)
  if (...length() || missing(i) || (subscripts == 3L && missing(j))) {
    qx_stop(call, "x[[i, j]] takes one row and one column, or x[[k]] one position")
  }
  if (subscripts == 2L) {
    d <- dim(x)
    k <- one(i)
    if (!is.numeric(k) || k < 1 || k >= prod(as.double(d)) + 1) {
      qx_stop(call, "subscript out of bounds")
    }
    k <- trunc(k) - 1
    return(x[k %% d[1L] + 1, k %/% d[1L] + 1])
  }
  unname(x[one(i), one(j)])
}

# The first or last rows (and columns, for an n of length 2), read as an R matrix: asked for on
# purpose, never the whole matrix. An NA in n keeps that side whole, as for base R.
head_tail_rows <- function(x, n, pick, call) {
  d <- dim(x)
  if (!is.numeric(n) || length(n) < 1L || length(n) > 2L) {
    qx_stop(call, "'n' must be one or two numbers (rows, columns)")
  }
  lapply(1:2, function(k) {
    if (k > length(n) || is.na(n[k])) NULL else pick(seq_len(d[k]), n[k])
  })
}

head.qx_matrix <- function(x, n = 6L, ...) {
  sel <- head_tail_rows(x, n, utils::head, sys.call())
  x[if (is.null(sel[[1L]])) seq_len(dim(x)[1L]) else sel[[1L]],
    if (is.null(sel[[2L]])) seq_len(dim(x)[2L]) else sel[[2L]], drop = FALSE]
}

# As base R's tail of a matrix, a side cut without names is named by its numbers.
tail.qx_matrix <- function(x, n = 6L, keepnums = TRUE, ...) {
  sel <- head_tail_rows(x, n, utils::tail, sys.call())
  d <- dim(x)
  out <- x[if (is.null(sel[[1L]])) seq_len(d[1L]) else sel[[1L]],
           if (is.null(sel[[2L]])) seq_len(d[2L]) else sel[[2L]], drop = FALSE]
  if (keepnums) {
    if (!is.null(sel[[1L]]) && is.null(rownames(out))) {
      rownames(out) <- sprintf("[%d,]", sel[[1L]])
    }
    if (!is.null(sel[[2L]]) && is.null(colnames(out))) {
      colnames(out) <- sprintf("[,%d]", sel[[2L]])
    }
  }
  out
}

# sum, min, max and range: each matrix on disk stands in by the few values that give base R's
# answer (its sum; its smallest and largest value; NA when it holds one and na.rm is FALSE;
# nothing when it has no values), so that base R combines them with the other arguments, warns
# as it does, and keeps integers integer. prod, any and all read the matrix.
Summary.qx_matrix <- function(..., na.rm = FALSE) {
  call <- sys.call()
  generic <- get(.Generic, envir = baseenv())
  # range(finite = TRUE) leaves out infinite values too, which the summaries do not.
  finite <- .Generic == "range" && isTRUE(list(...)$finite)
  args <- lapply(list(...), function(a) {
    if (!inherits(a, "qx_matrix")) return(a)
    if (!.Generic %in% c("sum", "min", "max", "range") || finite) {
      return(qx_realise(a, call, paste0(.Generic, "()")))
    }
    s <- qx_statistics(a, 0L, na.rm, call)
    if (s$missing > 0 && !na.rm) return(r_number(a, NA_real_))
    # NaN would be left out by na.rm = TRUE: the values that make it stand in for it.
    if (.Generic == "sum") return(if (is.nan(s$sum)) c(Inf, -Inf) else r_number(a, s$sum))
    if (s$count == 0) return(r_number(a, double(0)))
    r_number(a, c(s$min, s$max))
  })
  do.call(generic, c(args, na.rm = na.rm))
}

# A trimmed mean needs the values sorted.
mean.qx_matrix <- function(x, trim = 0, na.rm = FALSE, ...) {
  call <- sys.call()
  if (!identical(trim, 0)) return(mean(qx_realise(x, call, "mean()", "columns"), trim, na.rm))
  qx_statistics(x, 0L, na.rm, call)$mean
}

# Row and column sums and means, on the implicit generics of base R's functions.
margin_statistic <- function(x, margin, statistic, na.rm, dims, call) {
  if (!identical(as.numeric(dims), 1)) qx_stop(call, "'dims' must be 1 for a matrix on disk")
  along(x, qx_statistics(x, margin, na.rm, call)[[statistic]], margin)
}

setMethod("colSums", "qx_matrix", function(x, na.rm = FALSE, dims = 1, ...) {
  margin_statistic(x, 2L, "sum", na.rm, dims, sys.call())
})
setMethod("rowSums", "qx_matrix", function(x, na.rm = FALSE, dims = 1, ...) {
  margin_statistic(x, 1L, "sum", na.rm, dims, sys.call())
})
setMethod("colMeans", "qx_matrix", function(x, na.rm = FALSE, dims = 1, ...) {
  margin_statistic(x, 2L, "mean", na.rm, dims, sys.call())
})
setMethod("rowMeans", "qx_matrix", function(x, na.rm = FALSE, dims = 1, ...) {
  margin_statistic(x, 1L, "mean", na.rm, dims, sys.call())
})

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
# own product per block; two matrices on disk need one of them in memory.

# Runs of columns of x that hold about `block_mb` megabytes of doubles each.
column_blocks <- function(x, block_mb = 64) {
  d <- dim(x)
  qx_blocks(d[2L], d[1L], block_mb, workers = 0L)
}

# The other side of a product as an R matrix or vector; Matrix's and DelayedArray's matrices
# are made ordinary ones.
as_operand <- function(y, call) {
  if (inherits(y, "qx_matrix")) return(qx_realise(y, call, "a product with two matrices on disk"))
  if (isS4(y) && length(dim(y)) == 2L) y <- as.matrix(y)
  if (!(is.numeric(y) || is.logical(y))) {
    qx_stop(call, "requires numeric/complex matrix/vector arguments")
  }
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
    out <- matrix(0, nrow(x), ncol(y))
    for (run in column_blocks(y)) out[, run] <- base::`%*%`(x, y[, run, drop = FALSE])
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

# x %*% t(y) (y NULL: x %*% t(x)) with x or y on disk: the sum over blocks of their shared
# columns. A vector is a row of the side it stands for, as in base R.
qx_tproduct <- function(x, y, call) {
  if (is.null(y)) {
    y <- x
  } else if (inherits(x, "qx_matrix")) {
    y <- as_operand(y, call)
    if (is.null(dim(y))) y <- matrix(y, nrow = if (dim(x)[2L] == 1L) length(y) else 1L)
  } else {
    x <- as_operand(x, call)
    if (is.null(dim(x))) x <- matrix(x, nrow = if (dim(y)[2L] == 1L) length(x) else 1L)
  }
  if (ncol(x) != ncol(y)) qx_stop(call, "non-conformable arguments")
  out <- matrix(0, nrow(x), nrow(y))
  for (run in column_blocks(if (inherits(x, "qx_matrix")) x else y)) {
    out <- out + base::tcrossprod(x[, run, drop = FALSE], y[, run, drop = FALSE])
  }
  named(out, rownames(x), rownames(y))
}

# Dimnames as base R's products give them: none when neither side has names.
named <- function(out, rows, cols) {
  if (!is.null(rows) || !is.null(cols)) dimnames(out) <- list(rows, cols)
  out
}

# crossprod(x) for x on disk: one block of the result for every pair of blocks of columns, each
# column less `center` first when it is given (a covariance).
qx_self_crossprod <- function(x, call, center = NULL) {
  p <- dim(x)[2L]
  names <- dimnames(x)[[2L]]
  out <- named(matrix(0, p, p), names, names)
  blocks <- column_blocks(x, block_mb = 32)
  read <- function(run) {
    block <- x[, run, drop = FALSE]
    if (is.null(center)) block else sweep(block, 2L, center[run])
  }
  for (a in seq_along(blocks)) {
    left <- read(blocks[[a]])
    for (b in seq_len(a)) {
      right <- if (a == b) left else read(blocks[[b]])
      part <- base::crossprod(left, right)
      out[blocks[[a]], blocks[[b]]] <- part
      out[blocks[[b]], blocks[[a]]] <- t(part)
    }
  }
  out
}

setMethod("crossprod", signature("qx_matrix", "ANY"), function(x, y = NULL, ...) {
  if (is.null(y)) return(qx_self_crossprod(x, sys.call()))
  qx_product(x, y, sys.call(), transpose_x = TRUE)
})
setMethod("crossprod", signature("ANY", "qx_matrix"), function(x, y = NULL, ...) {
  qx_product(x, y, sys.call(), transpose_x = TRUE)
})
setMethod("crossprod", signature("qx_matrix", "qx_matrix"), function(x, y = NULL, ...) {
  qx_product(x, y, sys.call(), transpose_x = TRUE)
})
setMethod("tcrossprod", signature("qx_matrix", "ANY"), function(x, y = NULL, ...) {
  qx_tproduct(x, y, sys.call())
})
setMethod("tcrossprod", signature("ANY", "qx_matrix"), function(x, y = NULL, ...) {
  qx_tproduct(x, y, sys.call())
})
setMethod("tcrossprod", signature("qx_matrix", "qx_matrix"), function(x, y = NULL, ...) {
  qx_tproduct(x, y, sys.call())
})

# `%*%` is a primitive that, before R 4.4, dispatches only on S4 objects: the package's objects
# carry the S4 bit for it (new_qx_object). From R 4.4 base R's matrixOps group dispatches S3
# methods too, which serve objects saved before they had the bit.
product_method <- function(x, y) qx_product(x, y, sys.call(), transpose_x = FALSE)
setMethod("%*%", signature("qx_matrix", "ANY"), product_method)
setMethod("%*%", signature("ANY", "qx_matrix"), product_method)
setMethod("%*%", signature("qx_matrix", "qx_matrix"), product_method)

# Auto-printing an S4 object calls show().
setMethod("show", "qx_matrix", function(object) print(object))

matrixOps.qx_matrix <- function(x, y) {
  call <- sys.call()
  switch(.Generic,
         "%*%" = qx_product(x, y, call, transpose_x = FALSE),
         crossprod = if (missing(y) || is.null(y)) qx_self_crossprod(x, call) else
           qx_product(x, y, call, transpose_x = TRUE),
         tcrossprod = qx_tproduct(x, if (missing(y)) NULL else y, call),
         qx_stop(call, .Generic, " is not available for a matrix on disk"))
}

# The diagonal, read block by block of the columns it crosses.
setMethod("diag", "qx_matrix", function(x = 1, nrow, ncol, names = TRUE) {
  call <- sys.call()
  if (!missing(nrow) || !missing(ncol)) {
    qx_stop(call, "'nrow' or 'ncol' cannot be specified when 'x' is a matrix")
  }
  d <- dim(x)
  m <- min(d)
  if (m == 0L) return(if (is_integer_type(x)) integer(0) else double(0))
  values <- unlist(lapply(column_blocks(x), function(run) {
    run <- run[run <= m]
    if (length(run)) base::diag(x[run, run, drop = FALSE], names = FALSE)
  }))
  nms <- dimnames(x)
  if (isTRUE(names) && is.list(nms) && !any(vapply(nms, is.null, NA)) &&
      identical(nms[[1L]][seq_len(m)], nms[[2L]][seq_len(m)])) {
    names(values) <- nms[[1L]][seq_len(m)]
  }
  values
})

setMethod("nchar", "qx_matrix", function(x, type = "chars", allowNA = FALSE, keepNA = NA) {
  x <- qx_realise(x, sys.call(), "nchar()")
  base::nchar(x, type = type, allowNA = allowNA, keepNA = keepNA)
})

setMethod("drop", "qx_matrix", function(x) base::drop(qx_realise(x, sys.call(), "drop()")))

# Covariance and correlation of the columns. The Pearson form over all values is computed on
# disk from the column means and the block products of the centred columns (a column with a
# missing value gives NA, as base R's use = "everything"); other forms need the matrix.
qx_cov <- function(x, y, use, method, call, what, correlation) {
  method <- match.arg(method, c("pearson", "kendall", "spearman"))
  if (!is.null(y) || !identical(use, "everything") || method != "pearson" ||
      !inherits(x, "qx_matrix")) {
    f <- if (correlation) stats::cor else stats::cov
    args <- realise_all(list(x, y), call, what)
    return(f(args[[1L]], args[[2L]], use = use, method = method))
  }
  n <- dim(x)[1L]
  if (n < 2L) return(stats::cov(matrix(0, n, dim(x)[2L], dimnames = dimnames(x))))
  s <- qx_statistics(x, 2L, FALSE, call)
  out <- qx_self_crossprod(x, call, center = s$mean) / (n - 1)
  # A column with a missing value gives NA with every other, whatever the other holds.
  out[s$missing > 0, ] <- NA
  out[, s$missing > 0] <- NA
  if (!correlation) return(out)
  sds <- sqrt(diag(out))
  if (any(sds == 0, na.rm = TRUE)) warning("the standard deviation is zero")
  sds[!is.na(sds) & sds == 0] <- NA
  out <- out / outer(sds, sds)
  out[] <- pmax(pmin(out, 1), -1)
  diag(out) <- 1
  out
}

setMethod("cor", "qx_matrix", function(x, y = NULL, use = "everything",
                                       method = c("pearson", "kendall", "spearman")) {
  qx_cov(x, y, use, method, sys.call(), "cor()", correlation = TRUE)
})
setMethod("cov", "qx_matrix", function(x, y = NULL, use = "everything",
                                       method = c("pearson", "kendall", "spearman")) {
  qx_cov(x, y, use, method, sys.call(), "cov()", correlation = FALSE)
})

# MatrixGenerics' column and row statistics from the module's one pass over the pair. The methods
# are registered when MatrixGenerics loads (a Bioconductor package: loading quendrix loads none),
# into qx_s4 with the DelayedArray methods, since the namespace is sealed by then.

matrix_statistics <- list(
  colVars = c(2, "var"), rowVars = c(1, "var"), colSds = c(2, "sd"), rowSds = c(1, "sd"),
  colMins = c(2, "min"), rowMins = c(1, "min"), colMaxs = c(2, "max"), rowMaxs = c(1, "max"),
  colRanges = c(2, "range"), rowRanges = c(1, "range"), colAnyNAs = c(2, "anyNA"),
  rowAnyNAs = c(1, "anyNA")
)

# One statistic along a margin; `args` the generic's other arguments (rows, cols, na.rm, center,
# useNames), as MatrixGenerics names them.
matrix_statistic <- function(x, margin, what, args, call) {
  if (!is.null(args$rows) || !is.null(args$cols)) {
    x <- if (is.null(args$rows)) qx_view(x, , args$cols) else if (is.null(args$cols)) {
      qx_view(x, args$rows, )
    } else {
      qx_view(x, args$rows, args$cols)
    }
    on.exit(qx_close(x))
  }
  na.rm <- if (is.null(args$na.rm)) FALSE else args$na.rm
  s <- qx_statistics(x, margin, na.rm, call)
  values <- switch(
    what,
    var = , sd = {
      v <- ifelse(s$count < 2, NA_real_, s$var)
      if (!is.null(args$center)) {
        # About a given centre: the spread about the mean plus the distance of the mean from it.
        centre <- rep_len(args$center, length(v))
        v <- v + s$count / (s$count - 1) * (s$mean - centre)^2
        # An infinite value is infinitely far from a finite centre, whatever its mean.
        far <- is.nan(v) & is.finite(centre) & (s$min == -Inf | s$max == Inf)
        v[far] <- Inf
      }
      if (what == "sd") sqrt(v) else v
    },
    min = r_number(x, s$min), max = r_number(x, s$max),
    range = {
      r <- cbind(r_number(x, s$min), r_number(x, s$max))
      r
    },
    anyNA = s$missing > 0)
  # useNames = NA is matrixStats' older rule: names only for a spread about a given centre.
  if (isTRUE(args$useNames) || (identical(args$useNames, NA) && !is.null(args$center))) {
    labels <- dimnames(x)[[margin]]
    if (is.matrix(values)) rownames(values) <- labels else names(values) <- labels
  }
  values
}

# A method with the formals of MatrixGenerics' generic (they differ between its versions).
statistic_method <- function(generic, margin, what) {
  formal <- formals(generic)
  others <- setdiff(names(formal), c("x", "..."))
  method <- function() NULL
  formals(method) <- formal
  body(method) <- bquote({
    args <- mget(.(others), environment())
    .(if ("..." %in% names(formal)) quote(args <- c(args, list(...))))
    matrix_statistic(x, .(margin), .(what), args, sys.call())
  })
  environment(method) <- topenv()
  method
}

add_matrix_generics_methods <- function() {
  generics <- asNamespace("MatrixGenerics")
  for (name in names(matrix_statistics)) {
    generic <- get(name, envir = generics)
    entry <- matrix_statistics[[name]]  # the margin, then the engine's statistic
    method <- statistic_method(generic, as.integer(entry[[1L]]), entry[[2L]])
    setMethod(generic, "qx_matrix", method, where = qx_s4)
  }
  invisible(TRUE)
}

matrix_generics_hook <- function(...) {
  if (isNamespaceLoaded("quendrix")) add_matrix_generics_methods()
}

# Called by .onLoad: now when MatrixGenerics is already loaded, and whenever it loads later.
register_matrix_generics <- function() {
  setHook(packageEvent("MatrixGenerics", "onLoad"), matrix_generics_hook)
  if (isNamespaceLoaded("MatrixGenerics")) add_matrix_generics_methods()
  invisible(NULL)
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

# Base R's summary table, column block by column block: each column's quartiles need its values,
# never the whole matrix at once. Unnamed columns are V1, V2, ... as base R names them.
summary.qx_matrix <- function(object, ...) {
  d <- dim(object)
  names <- dimnames(object)[[2L]]
  if (d[2L] == 0L) return(summary(matrix(numeric(0), d[1L], 0L), ...))
  parts <- lapply(column_blocks(object), function(run) {
    block <- object[, run, drop = FALSE]
    colnames(block) <- if (is.null(names)) paste0("V", run) else names[run]
    unclass(summary(block, ...))
  })
  # A block without missing values has no "NA's" line: padded as base R pads such a column.
  rows <- max(vapply(parts, nrow, integer(1)))
  parts <- lapply(parts, function(p) {
    if (nrow(p) < rows) rbind(p, matrix(NA_character_, rows - nrow(p), ncol(p))) else p
  })
  out <- do.call(cbind, parts)
  dimnames(out) <- list(rep.int("", rows), unlist(lapply(parts, colnames)))
  class(out) <- "table"
  out
}
