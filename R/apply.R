# The apply engine over rows (margin 1) or columns (margin 2).

# The engine's names of the functions offered to R users.
qx_functions <- c(sum = "sum", prod = "prod", sumpower = "sumpower",
                  dosage = "quendrix_impute_prob_2_quendrix_mach_dose",
                  probabilities = "quendrix_impute_prob_2_quendrix_mach_prob")

# The engine's call: seven fixed arguments, then the extra ones (the power of "sumpower").
run_iterator <- function(x, engine, output, margin, power, call, what = NULL) {
  h <- qx_handle(x, call)
  if (is.null(power)) {
    qx_run(C_iterator_External, h, 0L, 0L, engine, output, margin, 0L, call = call, what = what)
  } else {
    qx_run(C_iterator_External, h, 0L, 0L, engine, output, margin, 1L, power, call = call,
           what = what)
  }
}

# Statistics that the module's one pass over the pair gives (see qx_statistics), by the name of
# its result.
qx_statistic_functions <- c(mean = "mean", var = "var", sd = "var", min = "min", max = "max",
                            na_count = "missing")

# Where results go: NULL for R, or the new pair (base name, element type code, overwrite) that
# holds them, checked before any work is done.
results_destination <- function(out, type, overwrite, call) {
  check_flag(overwrite, "overwrite", call)
  if (is.null(out)) {
    if (!is.null(type)) qx_stop(call, "'type' is the element type of the pair 'out': give 'out' too")
    return(NULL)
  }
  base <- qx_base_name(check_string(out, "out", call), call)
  code <- type_code(if (is.null(type)) "double" else type, call)
  check_destination(base, overwrite, call)
  list(base = base, code = code, overwrite = overwrite)
}

# Writes the results `values` (a matrix with one column per row or column of x, named as they
# are) as the new pair of `dest`, and opens it read-only.
write_results <- function(values, dest, call) {
  new_pair(dest$base, nrow(values), ncol(values), dest$code, dest$overwrite, call, function(out) {
    fill_columns(out, function(run) values[, run, drop = FALSE], FALSE, call)
    if (!is.null(dimnames(values))) dimnames(out) <- dimnames(values)
  })
  qx_open(dest$base)
}

# One result vector per row or column as such a matrix: a vector is one row; a matrix of one
# row per row of x (margin 1) is turned on its side.
results_matrix <- function(value, margin) {
  if (!is.matrix(value)) return(matrix(value, nrow = 1L, dimnames = list(NULL, names(value))))
  if (margin == 1L) t(value) else value
}

qx_apply <- function(x, margin, fun = c("sum", "prod", "sumpower", "dosage", "probabilities",
                                        "mean", "var", "sd", "min", "max", "na_count"),
                     power = NULL, out = NULL, progress = interactive(), na.rm = FALSE,
                     type = NULL, overwrite = FALSE, threads = NULL, ...) {
  call <- sys.call()
  qx_env(x, call)
  if (!identical(margin, 1) && !identical(margin, 2) && !identical(margin, 1L) &&
      !identical(margin, 2L)) {
    qx_stop(call, "'margin' must be 1 (rows) or 2 (columns)")
  }
  margin <- as.integer(margin)
  check_apply_fun(fun, eval(formals(sys.function())$fun), call)
  dest <- results_destination(out, type, overwrite, call)
  # Any R function runs over blocks on the workers of the future framework.
  # `block_mb` among the arguments in ... sets the size of a block; na.rm, when given, goes to
  # the function.
  if (is.function(fun)) {
    check_flag(progress, "progress", call)
    if (!is.null(power)) qx_stop(call, "'power' is used only by \"sumpower\"")
    args <- list(...)
    if (!missing(na.rm)) args$na.rm <- na.rm
    # quote: the call is a value here, not something to evaluate.
    value <- do.call(apply_r_function, c(list(x, margin, fun), args,
                                         list(progress = progress, call = call)),
                     quote = TRUE)
    if (is.null(dest)) return(value)
    return(write_results(results_matrix(value, margin), dest, call))
  }
  if (...length()) qx_stop(call, "arguments in ... are passed to an R function 'fun' only")
  fun <- match.arg(fun)
  na.rm <- check_flag(na.rm, "na.rm", call)
  threads <- check_threads(threads, call)
  if (fun %in% names(qx_statistic_functions) || (fun == "sum" && na.rm)) {
    if (!is.null(power)) qx_stop(call, "'power' is used only by \"sumpower\"")
    check_flag(progress, "progress", call)
    values <- apply_statistic(x, margin, fun, na.rm, call, threads)
    if (is.null(dest)) return(values)
    return(write_results(results_matrix(values, margin), dest, call))
  }
  # Sums without progress or output pair come from the same pass, as doubles, as the engine
  # gives them.
  if (fun == "sum" && is.null(dest) && is.null(power) && isFALSE(progress)) {
    return(along(x, with_pass_threads(threads, call, qx_statistics(x, margin, FALSE, call))$sum,
                 margin))
  }
  if (na.rm) {
    qx_stop(call, "'na.rm' is for \"sum\" and the statistics (",
            paste(names(qx_statistic_functions), collapse = ", "), "), not \"", fun, "\"")
  }
  power <- engine_power(fun, power, call)
  check_flag(progress, "progress", call)
  apply_engine(x, margin, fun, power, progress, dest, call)
}

# `fun` is an R function or the name of one of the module's functions.
check_apply_fun <- function(fun, choices, call) {
  if (!is.function(fun) && !(is.character(fun) && (identical(fun, choices) ||
                                                   (length(fun) == 1L && fun %in% choices)))) {
    qx_stop(call, "'fun' must be an R function or one of \"",
            paste(choices, collapse = "\", \""), "\"")
  }
}

# The power of "sumpower", as the engine takes it; no other function takes one.
engine_power <- function(fun, power, call) {
  if (fun == "sumpower") {
    # The engine truncates the power to an integer; a fraction would be dropped silently.
    if (!is.numeric(power) || length(power) != 1L || !is.finite(power) ||
        power != trunc(power)) {
      qx_stop(call, "\"sumpower\" needs 'power', a single whole number")
    }
    return(as.double(power))
  }
  if (!is.null(power)) qx_stop(call, "'power' is used only by \"sumpower\"")
  power
}

# One of the module's engine functions over every row or column of x: the results in memory, or
# in the pair `dest` when one is named.
apply_engine <- function(x, margin, fun, power, progress, dest, call) {
  engine <- qx_functions[[fun]]
  d <- dim(x)
  n <- d[3L - margin]
  steps <- d[margin]
  # How many vectors of what length the function gives per row or column, from the engine.
  shape <- qx_run(C_apply_shape_R, engine, n, call = call)
  if (fun %in% c("dosage", "probabilities") && n %% 3L != 0L) {
    qx_stop(call, "\"", fun, "\" needs three probabilities per individual: the ",
            if (margin == 2L) "number of rows" else "number of columns",
            " must be a multiple of 3, not ", n)
  }
  if (fun == "prod" && n == 0L && steps > 0L) {
    qx_stop(call, "\"prod\" needs at least one value in every ",
            if (margin == 2L) "column" else "row")
  }

  labels <- dimnames(x)[[margin]]
  if (!is.null(labels) && shape[1L] > 1L) {
    labels <- as.vector(rbind(paste0(labels, "_hom2"), paste0(labels, "_het")))
  }
  # The results of the rows or columns `run`: shape[2] values for each of shape[1] columns per
  # row or column. With progress shown, or for a pair of results larger than a few million
  # values, they go through in runs, each seen through a view.
  results_of <- function(run, whole) {
    res <- if (whole) run_iterator(x, engine, "R", margin, power, call) else {
      part <- if (margin == 2L) qx_view(x, , run) else qx_view(x, run, )
      on.exit(qx_close(part))
      run_iterator(part, engine, "R", margin, power, call)
    }
    if (is.null(res)) res <- double(0)
    res[is.nan(res)] <- NA_real_
    matrix(res, nrow = shape[2L], ncol = length(run) * shape[1L])
  }
  runs <- max(if (progress) 50L else 1L,
              if (is.null(dest)) 1L else ceiling(shape[2L] * shape[1L] * steps / 4e6))
  chunks <- qx_chunks(steps, runs)
  bar <- qx_progress(progress, length(chunks))
  if (!is.null(dest)) {
    write_engine_runs(dest, shape, steps, chunks, results_of, labels, bar, call)
    return(qx_open(dest$base))
  }
  pieces <- lapply(chunks, function(run) {
    res <- results_of(run, length(chunks) == 1L)
    bar$tick()
    res
  })
  bar$done()
  result <- if (length(pieces)) do.call(cbind, pieces) else
    matrix(double(0), shape[2L], 0L)
  colnames(result) <- labels
  if (fun %in% c("sum", "prod", "sumpower")) return(result[1L, , drop = TRUE])
  result
}

# Written run by run, so that the results never need to fit in memory at once.
write_engine_runs <- function(dest, shape, steps, chunks, results_of, labels, bar, call) {
  new_pair(dest$base, shape[2L], steps * shape[1L], dest$code, dest$overwrite, call,
           function(out) {
    report <- NULL
    for (run in chunks) {
      cols <- (min(run) - 1L) * shape[1L] + seq_len(length(run) * shape[1L])
      values <- results_of(run, length(chunks) == 1L)
      if (length(values)) {
        report <- join_range(report, write_block(out, seq_len(shape[2L]), cols, values, call))
      }
      bar$tick()
    }
    range_warning(out, report, call)
    if (!is.null(labels)) dimnames(out) <- list(NULL, labels)
  })
  bar$done()
}

# A statistic per row or column from the module's summaries.
apply_statistic <- function(x, margin, fun, na.rm, call, threads = NULL) {
  values <- with_pass_threads(threads, call, qx_statistics(x, margin, na.rm, call))
  values <- values[[c(qx_statistic_functions, sum = "sum")[[fun]]]]
  if (fun == "sd") values <- sqrt(values)
  if (fun == "na_count") storage.mode(values) <- "integer"
  if (fun %in% c("sum", "min", "max")) values <- r_number(x, values)
  along(x, values, margin)
}

# The threads of the module's passes over a matrix: NULL for the default (the cores, at most 8).
check_threads <- function(threads, call) {
  if (is.null(threads)) NULL else check_count(threads, "threads", call, min = 1)
}

# Evaluates `expr` with the module's passes on `threads` threads (NULL: as they are).
with_pass_threads <- function(threads, call, expr) {
  if (is.null(threads)) return(expr)
  before <- qx_run(C_set_pass_threads_R, threads, call = call)
  on.exit(qx_run(C_set_pass_threads_R, before, call = call))
  expr
}

qx_counts <- function(x, margin = 1, values = NULL, threads = NULL) {
  call <- sys.call()
  if (!identical(margin, 1) && !identical(margin, 2) && !identical(margin, 1L) &&
      !identical(margin, 2L)) {
    qx_stop(call, "'margin' must be 1 (rows) or 2 (columns)")
  }
  margin <- as.integer(margin)
  threads <- check_threads(threads, call)
  if (!is_integer_type(x)) {
    qx_stop(call, "counts of values are for integer element types, not \"", qx_type(x), "\"")
  }
  if (is.null(values)) {
    # Every whole number from the smallest value present to the largest.
    s <- with_pass_threads(threads, call, qx_statistics(x, 0L, TRUE, call))
    if (s$count == 0) {
      values <- double(0)
    } else if (s$max - s$min >= 256) {
      qx_stop(call, "the values of '", qx_file(x), "' span ", format(s$max - s$min + 1),
              " numbers: give the ones to count in 'values'")
    } else {
      values <- seq(s$min, s$max)
    }
  }
  if (!is.numeric(values) || anyNA(values)) {
    qx_stop(call, "'values' must be numbers without NA")
  }
  counts <- with_pass_threads(threads, call, qx_run(C_margin_counts_R, qx_handle(x, call),
                                                     margin, as.double(values), call = call))
  dimnames(counts) <- list(dimnames(x)[[margin]], c(format(values, trim = TRUE), "NA"))
  counts
}
