# The matrix face of the objects: rows are the observations of the pair, columns its variables.

# Errors of a method name the generic's call, as base R's do: "x[5, ]", not the method.
method_call <- function(generic) {
  call <- sys.call(-1L)
  call[[1L]] <- as.name(generic)
  call
}

dim.qx_matrix <- function(x) {
  call <- method_call("dim")
  qx_with(x, call, function(h) {
    info <- qx_run("get_info_R", h, call = call, released = TRUE)
    if (inherits(info, "qx_released")) info else info[1:2]
  })
}

`dim<-.qx_matrix` <- function(x, value) {
  qx_stop(method_call("dim<-"), "the dimensions of a matrix on disk cannot be changed")
}

read_dimnames <- function(x, call) {
  qx_with(x, call, function(h) qx_run("get_dimnames_R", h, call = call, released = TRUE))
}

dimnames.qx_matrix <- function(x) read_dimnames(x, method_call("dimnames"))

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
  if (qx_root(x)$env$read_only) {
    qx_stop(call, "the matrix '", qx_file(x), "' is read-only: its names cannot be changed ",
            "(see qx_set_read_only)")
  }
  entries <- c("set_all_obsnames_R", "set_all_varnames_R")
  for (k in 1:2) {
    if (!identical(names[[k]], current[[k]])) {
      qx_with(x, call, function(h) {
        qx_run(entries[k], h, names[[k]], call = call, released = TRUE, about = qx_file(x))
      })
    }
  }
  invisible(x)
}

`dimnames<-.qx_matrix` <- function(x, value) {
  call <- method_call("dimnames<-")
  names <- check_dimnames(value, dim(x), call)
  write_dimnames(x, names, call)
}

# Positions (1-based, NA for an NA index) that `i` selects along an extent of n with the given
# names, by R's rules for matrix subscripts. Plain in-range numbers are taken directly; every
# other form is resolved by base R on a one-column proxy, which gives R's results and messages.
# `names` is a function, so that names are read only for character subscripts.
resolve_index <- function(i, n, names, call) {
  if (is.numeric(i) && !is.object(i) && length(i) && !anyNA(i) && all(i >= 1 & i < n + 1)) {
    return(as.integer(i))
  }
  proxy <- matrix(seq_len(n), ncol = 1L, dimnames = list(if (is.character(i)) names(), NULL))
  tryCatch(unname(proxy[i, 1L]), error = function(e) qx_stop(call, conditionMessage(e)))
}

# The positions that i and j select, by the dimensions the object had when its handle was made;
# the module checks them again when they are used.
resolve_both <- function(x, i, j, call) {
  env <- qx_env(x, call)
  if (env$closed) qx_closed(x, env, call)
  if (is.null(env$dim)) qx_handle(x, call)
  d <- env$dim
  # Names are read only for character subscripts, and only along their side.
  names_of <- function(entry) function() {
    qx_with(x, call, function(h) qx_run(entry, h, call = call, released = TRUE))
  }
  rows <- if (missing(i)) seq_len(d[1L]) else resolve_index(i, d[1L], names_of("get_all_obsnames_R"), call)
  cols <- if (missing(j)) seq_len(d[2L]) else resolve_index(j, d[2L], names_of("get_all_varnames_R"), call)
  list(rows = rows, cols = cols)
}

# The block rows x cols in one call of the module, with the names of the sides kept.
read_block <- function(x, rows, cols, drop, call) {
  qx_with(x, call, function(h) {
    qx_run("read_block_R", h, rows, cols, c(TRUE, TRUE), drop, call = call, released = TRUE)
  })
}

`[.qx_matrix` <- function(x, i, j, ..., drop = TRUE) {
  call <- method_call("[")
  if (...length()) qx_stop(call, "incorrect number of dimensions")
  if (nargs() - (!missing(drop)) == 2L && !missing(i)) {
    qx_stop(call, "a matrix on disk is indexed by rows and columns: use x[i, j]")
  }
  if (!identical(drop, TRUE)) check_flag(drop, "drop", call)
  sel <- resolve_both(x, i, j, call)
  rows <- sel$rows
  cols <- sel$cols
  if (!anyNA(rows) && !anyNA(cols)) return(read_block(x, rows, cols, drop, call))
  # NA subscripts select NA values with NA names, as for R matrices.
  ok_rows <- !is.na(rows)
  ok_cols <- !is.na(cols)
  block <- read_block(x, rows[ok_rows], cols[ok_cols], FALSE, call)
  out <- matrix(NA_real_, length(rows), length(cols))
  out[ok_rows, ok_cols] <- block
  names <- list(rep(NA_character_, length(rows)), rep(NA_character_, length(cols)))
  names[[1L]][ok_rows] <- rownames(block)
  names[[2L]][ok_cols] <- colnames(block)
  dimnames(out) <- names
  if (drop) drop(out) else out
}

`[<-.qx_matrix` <- function(x, i, j, ..., value) {
  call <- method_call("[<-")
  if (...length()) qx_stop(call, "incorrect number of dimensions")
  if (nargs() == 3L && !missing(i)) {
    qx_stop(call, "a matrix on disk is indexed by rows and columns: use x[i, j] <- value")
  }
  if (inherits(value, "qx_matrix")) value <- as.matrix(value)
  if (!(is.numeric(value) || is.logical(value))) {
    qx_stop(call, "the value must be numeric, integer or logical")
  }
  sel <- resolve_both(x, i, j, call)
  rows <- sel$rows
  cols <- sel$cols
  n <- length(rows) * length(cols)
  if (n == 0L) return(x)
  if (length(value) == 0L) qx_stop(call, "replacement has length zero")
  if (n %% length(value) != 0L) {
    qx_stop(call, "number of items to replace is not a multiple of replacement length")
  }
  if (anyNA(rows) || anyNA(cols)) {
    if (length(value) > 1L) qx_stop(call, "NAs are not allowed in subscripted assignments")
    rows <- rows[!is.na(rows)]
    cols <- cols[!is.na(cols)]
    if (!length(rows) || !length(cols)) return(x)
  }
  write_block(x, rows, cols, value, call)
  x
}

# Writes `value`, recycled, into the block rows x cols (positions without NA) in one call. The
# entry point only reads the values, so doubles of the right length go in without a copy.
write_block <- function(x, rows, cols, value, call) {
  n <- length(rows) * length(cols)
  values <- if (is.double(value) && length(value) == n) value else rep_len(as.double(value), n)
  qx_with(x, call, function(h) {
    qx_run("assignDoubleMatrix", h, rows, cols, values, FALSE, call = call, released = TRUE,
           about = qx_file(x))
  })
}

as.matrix.qx_matrix <- function(x, ...) x[, , drop = FALSE]

# Printing never fails: a closed object or a vanished pair is described, not used.
print.qx_matrix <- function(x, ..., corner = 6L) {
  what <- if (inherits(x, "qx_view")) "qx_view" else "qx_matrix"
  state <- tryCatch({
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
