# The matrix face of the objects: rows are the observations of the pair, columns its variables.

# The methods take sys.call() as the call of their conditions, which name the generic (see
# generic_call).

# The dimensions the object keeps (taken whenever its handle is made: a view's are its
# selection's), so that dim, nrow and ncol make no call of the module.
dim.qx_matrix <- function(x) {
  env <- if (is.list(x)) .subset2(x, "env")
  # Primitives only on this way: a closure call costs more than the rest.
  if (is.environment(env) && !is.null(d <- env$dim) && is.logical(closed <- env$closed) &&
      length(closed) == 1L && !is.na(closed) && !closed) {
    return(d)
  }
  call <- sys.call()
  qx_run(C_get_info_R, qx_handle(x, call), call = call)[1:2]
}

`dim<-.qx_matrix` <- function(x, value) {
  qx_stop(sys.call(), "the dimensions of a matrix on disk cannot be changed")
}

read_dimnames <- function(x, call) {
  qx_run(C_get_dimnames_R, qx_handle(x, call), call = call)
}

# The names of an object, read once and kept. Every change of names goes through the root
# matrix, which counts them, so that a view or a copy sees when the names it keeps are stale.
qx_names <- function(x, call) {
  env <- x$env
  version <- if (env$kind == "matrix") env$names_version else qx_root(x)$env$names_version
  if (is.null(env$names) || env$names_seen != version) {
    names <- read_dimnames(x, call)
    if (env$kind == "matrix") {
      names <- default_names_as_null(names)
    } else {
      # A view of a side numbered 1, 2, ..., n shows some of those numbers: no names either.
      unnamed <- vapply(qx_names(qx_root(x), call), is.null, logical(1))
      names[unnamed] <- list(NULL)
    }
    env$names <- names
    env$names_seen <- version
  }
  env$names
}

# A side named 1, 2, ..., n, as a new pair is named, has no names for R: an unnamed matrix
# comes back unnamed.
default_names_as_null <- function(names) {
  lapply(names, function(n) if (identical(n, as.character(seq_along(n)))) NULL else n)
}

names_changed <- function(x) {
  root <- qx_root(x)$env
  root$names_version <- root$names_version + 1L
}

dimnames.qx_matrix <- function(x) {
  call <- sys.call()
  qx_live_env(x, call)
  names <- qx_names(x, call)
  if (is.null(names[[1L]]) && is.null(names[[2L]])) NULL else names
}

# The row and column names that `value` gives a matrix of dimensions d. NULL (for the whole list
# or one side) restores the numbering that a new pair starts with.
check_dimnames <- function(value, d, call) {
  if (is.null(value)) value <- list(NULL, NULL)
  if (!is.list(value) || length(value) != 2L) {
    qx_stop(call, "'dimnames' must be a list of length 2")
  }
  lapply(1:2, function(k) {
    names <- if (is.null(value[[k]])) as.character(seq_len(d[k])) else as.character(value[[k]])
    if (length(names) != d[k]) {
      qx_stop(call, "length of 'dimnames' [", k, "] not equal to array extent")
    }
    names
  })
}

# A read-only pair drops new names without a word, so the change is refused here.
write_dimnames <- function(x, names, call) {
  current <- read_dimnames(x, call)
  # Also after a failure: names before it stay written, and the module may cut what it stores.
  on.exit(names_changed(x))
  if (qx_root(x)$env$read_only) {
    qx_stop(call, "the matrix '", qx_file(x), "' is read-only: its names cannot be changed ",
            "(see qx_set_read_only)")
  }
  entries <- list(C_set_all_obsnames_R, C_set_all_varnames_R)
  for (k in 1:2) {
    if (!identical(names[[k]], current[[k]])) {
      qx_run(entries[[k]], qx_handle(x, call), names[[k]], call = call, about = qx_shown(x))
    }
  }
  invisible(x)
}

`dimnames<-.qx_matrix` <- function(x, value) {
  call <- sys.call()
  names <- check_dimnames(value, dim(x), call)
  write_dimnames(x, names, call)
}

# Positions (1-based, NA for an NA index) that `i` selects along an extent of n with the given
# names, by R's rules for matrix subscripts. Plain in-range numbers are taken directly; every
# other form is resolved by base R on a one-column proxy, which gives R's results and messages.
# The names of side `side` of x are read only for character subscripts.
resolve_index <- function(i, n, x, side, call) {
  if (is.numeric(i) && !is.object(i) && length(i) && !anyNA(i) && all(i >= 1 & i < n + 1)) {
    return(as.integer(i))
  }
  names <- if (is.character(i)) qx_names(x, call)[[side]]
  proxy <- matrix(seq_len(n), ncol = 1L, dimnames = list(names, NULL))
  tryCatch(unname(proxy[i, 1L]), error = function(e) qx_stop(call, conditionMessage(e)))
}

# The positions that i and j select, by the dimensions the object had when its handle was made;
# the module checks them again when they are used. `all_rows`: NULL rows for a missing i.
resolve_both <- function(x, i, j, call, all_rows = FALSE) {
  env <- qx_live_env(x, call)
  d <- env$dim
  if (is.null(d)) {
    qx_handle(x, call)
    d <- env$dim
  }
  rows <- if (!missing(i)) resolve_index(i, d[1L], x, 1L, call) else
    if (!all_rows) seq_len(d[1L])
  cols <- if (missing(j)) seq_len(d[2L]) else resolve_index(j, d[2L], x, 2L, call)
  list(rows = rows, cols = cols, nrow = if (is.null(rows)) d[1L] else length(rows))
}

# The block rows x cols (NULL rows: all) in one call of the module, named and dropped as R does.
read_block <- function(x, rows, cols, nrow, drop, call, env = qx_live_env(x, call)) {
  names <- qx_names(x, call)
  row_names <- if (!drop || nrow != 1L) if (is.null(rows)) names[[1L]] else names[[1L]][rows]
  col_names <- if (!drop || length(cols) != 1L) names[[2L]][cols]
  r_values(x, qx_fast(C_read_block_recorded_R, env, x, call, qx_file(x), rows, cols, drop,
                      row_names, col_names), env)
}

# Integer element types read as R integers when every value fits (NA_integer_ is R's smallest
# int, and "uint" reaches beyond R's largest).
r_values <- function(x, values, env = .subset2(x, "env")) {
  type <- if (env$kind == "matrix") env$type else qx_root(x)$env$type
  if (is.na(type) || type == "double" || type == "float") return(values)
  if ((type == "int" || type == "uint") && length(values)) {
    r <- suppressWarnings(range(values, na.rm = TRUE))
    if (r[1L] < -.Machine$integer.max || r[2L] > .Machine$integer.max) return(values)
  }
  storage.mode(values) <- "integer"
  values
}

# Plain in-range positions of an extent of n, which need no resolving.
plain_index <- function(i, n) {
  is.numeric(i) && !is.object(i) && length(i) && !anyNA(i) && all(i >= 1 & i < n + 1)
}

`[.qx_matrix` <- function(x, i, j, ..., drop = TRUE) {
  env <- if (is.list(x)) .subset2(x, "env")
  live <- is.environment(env) && !is.null(d <- env$dim) && is.logical(closed <- env$closed) &&
    length(closed) == 1L && !is.na(closed) && !closed
  # One element by two numbers, in the fewest steps: one native call.
  if (live && nargs() == 3L && !missing(i) && !missing(j) && is.numeric(i) && is.numeric(j) &&
      length(i) == 1L && length(j) == 1L && !is.object(i) && !is.object(j) && !is.na(i) &&
      !is.na(j) && i >= 1 && j >= 1 && i < d[1L] + 1 && j < d[2L] + 1) {
    value <- qx_fast(C_read_block_recorded_R, env, x, sys.call(), qx_file(x), as.integer(i),
                     as.integer(j), TRUE, NULL, NULL)
    type <- env$type
    if (is.character(type) && !is.na(type) && (type == "double" || type == "float")) {
      return(value)
    }
    return(r_values(x, value, env))
  }
  call <- sys.call()
  if (...length()) qx_stop(call, "incorrect number of dimensions")
  if (nargs() - (!missing(drop)) == 2L && !missing(i)) {
    # x[i] (as in x[x > 0]) selects values column after column, as base R does.
    return(qx_realise(x, call, "x[i]")[i])
  }
  if (!identical(drop, TRUE)) check_flag(drop, "drop", call)
  # Whole columns and rows and blocks of plain numbers, the commonest reads, in the fewest steps.
  if (live && (missing(i) || plain_index(i, d[1L])) && (missing(j) || plain_index(j, d[2L]))) {
    rows <- if (!missing(i)) as.integer(i)
    cols <- if (missing(j)) seq_len(d[2L]) else as.integer(j)
    return(read_block(x, rows, cols, if (is.null(rows)) d[1L] else length(rows), drop, call, env))
  }
  sel <- resolve_both(x, i, j, call, all_rows = TRUE)
  rows <- sel$rows
  cols <- sel$cols
  if (!anyNA(rows) && !anyNA(cols)) return(read_block(x, rows, cols, sel$nrow, drop, call))
  # NA subscripts select NA values with NA names, as for R matrices.
  if (is.null(rows)) rows <- seq_len(sel$nrow)
  ok_rows <- !is.na(rows)
  ok_cols <- !is.na(cols)
  block <- read_block(x, rows[ok_rows], cols[ok_cols], sum(ok_rows), FALSE, call)
  out <- matrix(if (is.integer(block)) NA_integer_ else NA_real_, length(rows), length(cols))
  out[ok_rows, ok_cols] <- block
  names <- qx_names(x, call)
  dimnames(out) <- list(names[[1L]][rows], names[[2L]][cols])
  if (drop) drop(out) else out
}

`[<-.qx_matrix` <- function(x, i, j, ..., value) {
  call <- sys.call()
  env <- if (is.list(x)) .subset2(x, "env")
  # Whole columns and rows and blocks of plain numbers, the commonest writes, in the fewest steps.
  if (nargs() == 4L && is.environment(env) && !is.null(d <- env$dim) &&
      is.logical(closed <- env$closed) && length(closed) == 1L && !is.na(closed) && !closed &&
      (is.double(value) || is.integer(value) || is.logical(value)) && !is.object(value) &&
      (missing(i) || plain_index(i, d[1L])) && (missing(j) || plain_index(j, d[2L]))) {
    rows <- if (!missing(i)) as.integer(i)
    cols <- if (missing(j)) seq_len(d[2L]) else as.integer(j)
    n <- (if (is.null(rows)) d[1L] else length(rows)) * length(cols)
    if (length(value) == n && n > 0) {
      range_warning(x, write_block(x, rows, cols, value, call, env), call)
      return(x)
    }
  }
  if (...length()) qx_stop(call, "incorrect number of dimensions")
  if (nargs() == 3L && !missing(i)) {
    qx_stop(call, "a matrix on disk is indexed by rows and columns: use x[i, j] <- value")
  }
  if (inherits(value, "qx_matrix")) value <- as.matrix(value)
  if (!(is.numeric(value) || is.logical(value))) {
    qx_stop(call, "the value must be numeric, integer or logical")
  }
  # NULL rows for a missing i: the module writes every row without their numbers.
  sel <- resolve_both(x, i, j, call, all_rows = TRUE)
  rows <- sel$rows
  cols <- sel$cols
  n <- sel$nrow * length(cols)
  if (n == 0L) return(x)
  if (length(value) == 0L) qx_stop(call, "replacement has length zero")
  if (n %% length(value) != 0L) {
    qx_stop(call, "number of items to replace is not a multiple of replacement length")
  }
  if (anyNA(rows) || anyNA(cols)) {
    if (length(value) > 1L) qx_stop(call, "NAs are not allowed in subscripted assignments")
    if (is.null(rows)) rows <- seq_len(sel$nrow)
    rows <- rows[!is.na(rows)]
    cols <- cols[!is.na(cols)]
    if (!length(rows) || !length(cols)) return(x)
  }
  range_warning(x, write_block(x, rows, cols, value, call), call)
  x
}

# Writes `value`, recycled, into the block rows x cols (positions without NA) in one call. Values
# the element type cannot store become missing values, never wrapped bits: the result says how
# many and which was first (see range_warning). The entry point only reads the values, so doubles
# of the right length go in without a copy.
write_block <- function(x, rows, cols, value, call, env = qx_live_env(x, call)) {
  root <- if (env$kind == "matrix") env else qx_root(x)$env
  if (isTRUE(root$read_only)) {
    qx_stop(call, "the matrix '", qx_shown(x), "' is read-only: open it for writing with ",
            "qx_open(\"", qx_shown(x), "\", read_only = FALSE), or make it writable with ",
            "qx_set_read_only(x, FALSE)")
  }
  nr <- if (!is.null(rows)) length(rows) else if (!is.null(d <- env$dim)) d[1L] else dim(x)[1L]
  n <- nr * length(cols)
  values <- if (is.double(value) && length(value) == n) value else rep_len(as.double(value), n)
  res <- qx_fast(C_write_block_recorded_R, env, x, call, qx_shown(x), rows, cols, values)
  if (res[1L] == 0) return(NULL)
  at <- res[2L] - 1
  list(count = res[1L], value = values[res[2L]],
       row = if (is.null(rows)) at %% nr + 1 else rows[at %% nr + 1],
       col = cols[at %/% nr + 1])
}

# Joins the reports of several write_block calls of one user call.
join_range <- function(a, b) {
  if (is.null(a)) b else if (is.null(b)) a else replace(a, "count", a$count + b$count)
}

# One warning per call, as as.integer warns: how many values did not fit and the first of them.
range_warning <- function(x, report, call) {
  if (is.null(report)) return(invisible(NULL))
  type <- qx_root(x)$env$type
  message <- paste0(format(report$count, big.mark = ","), " value",
                    if (report$count > 1) "s" else "", " outside the range of the element type \"",
                    type, "\" of '", qx_shown(x), "' ", if (report$count > 1) "were" else "was",
                    " written as NA (the first: ", format(report$value, digits = 15),
                    " at [", report$row, ", ", report$col, "]); see ?quendrix_types")
  warning(qx_condition(message, call, c("quendrix_range_warning", "quendrix_warning", "warning"),
                       NULL))
}

# Printing never fails: a closed object or a vanished pair is described, not used.
print.qx_matrix <- function(x, ..., corner = 6L) {
  if (!is.numeric(corner) || !length(corner) || length(corner) > 2L || anyNA(corner) ||
      any(corner < 0) || any(corner != trunc(corner))) {
    qx_stop(sys.call(), "'corner' must be one or two whole numbers of 0 or more: the rows and ",
            "columns shown")
  }
  what <- if (inherits(x, "qx_view")) "qx_view" else "qx_matrix"
  state <- tryCatch({
    # dim alone keeps what the object knew: the pair is reopened, if need be, to see it is there.
    qx_handle(x, sys.call())
    d <- dim(x)
    NULL
  }, error = function(e) conditionMessage(e))
  if (!is.null(state)) {
    cat("<", what, "> ", state, "\n", sep = "")
    return(invisible(x))
  }
  env <- x$env
  root <- qx_root(x)$env
  cat("<", what, "> ", d[1L], " x ", d[2L], " ", root$type, ", ",
      if (root$read_only) "read-only" else "writable", ", file '", root$file, "'\n", sep = "")
  if (env$kind == "view") cat("a view of ", dim(env$parent)[1L], " x ", dim(env$parent)[2L],
                              "; writes go through to the file\n", sep = "")
  shown <- pmin(d, corner)
  if (all(shown > 0L)) {
    block <- x[seq_len(shown[1L]), seq_len(shown[2L]), drop = FALSE]
    if (any(shown < d)) cat("first ", shown[1L], " rows and ", shown[2L], " columns:\n", sep = "")
    print(block, ...)
  }
  invisible(x)
}
