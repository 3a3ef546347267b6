# The apply engine over rows (margin 1) or columns (margin 2).

# The engine's names of the functions offered to R users.
qx_functions <- c(sum = "sum", prod = "prod", sumpower = "sumpower",
                  dosage = "quendrix_impute_prob_2_quendrix_mach_dose",
                  probabilities = "quendrix_impute_prob_2_quendrix_mach_prob")

# The engine's call: seven fixed arguments, then the extra ones (the power of "sumpower").
run_iterator <- function(x, engine, output, margin, power, call, what = NULL) {
  qx_with(x, call, function(h) {
    if (is.null(power)) {
      qx_run("iterator", h, 0L, 0L, engine, output, margin, 0L, call = call, released = TRUE,
             what = what)
    } else {
      qx_run("iterator", h, 0L, 0L, engine, output, margin, 1L, power, call = call,
             released = TRUE, what = what)
    }
  })
}

# Statistics that the module's one pass over the pair gives (see qx_statistics), by the name of
# its result.
qx_statistic_functions <- c(mean = "mean", var = "var", sd = "var", min = "min", max = "max",
                            na_count = "missing")

qx_apply <- function(x, margin, fun = c("sum", "prod", "sumpower", "dosage", "probabilities",
                                        "mean", "var", "sd", "min", "max", "na_count"),
                     power = NULL, out = NULL, progress = interactive(), na.rm = FALSE, ...) {
  call <- sys.call()
  if (!identical(margin, 1) && !identical(margin, 2) && !identical(margin, 1L) &&
      !identical(margin, 2L)) {
    qx_stop(call, "'margin' must be 1 (rows) or 2 (columns)")
  }
  margin <- as.integer(margin)
  # Any R function runs over blocks on the workers of the future framework.
  # `block_mb` among the arguments in ... sets the size of a block; na.rm, when given, goes to
  # the function.
  if (is.function(fun)) {
    check_flag(progress, "progress", call)
    if (!is.null(power)) qx_stop(call, "'power' is used only by \"sumpower\"")
    args <- list(...)
    if (!missing(na.rm)) args$na.rm <- na.rm
    # quote: the call is a value here, not something to evaluate.
    return(do.call(apply_r_function, c(list(x, margin, fun), args,
                                       list(out = out, progress = progress, call = call)),
                   quote = TRUE))
  }
  if (...length()) qx_stop(call, "arguments in ... are passed to an R function 'fun' only")
  fun <- match.arg(fun)
  na.rm <- check_flag(na.rm, "na.rm", call)
  if (fun %in% names(qx_statistic_functions) || (fun == "sum" && na.rm)) {
    if (!is.null(power)) qx_stop(call, "'power' is used only by \"sumpower\"")
    check_flag(progress, "progress", call)
    return(apply_statistic(x, margin, fun, na.rm, out, call))
  }
  if (na.rm) {
    qx_stop(call, "'na.rm' is for \"sum\" and the statistics (",
            paste(names(qx_statistic_functions), collapse = ", "), "), not \"", fun, "\"")
  }
  engine <- qx_functions[[fun]]
  if (fun == "sumpower") {
    # The engine truncates the power to an integer; a fraction would be dropped silently.
    if (!is.numeric(power) || length(power) != 1L || !is.finite(power) ||
        power != trunc(power)) {
      qx_stop(call, "\"sumpower\" needs 'power', a single whole number")
    }
    power <- as.double(power)
  } else if (!is.null(power)) {
    qx_stop(call, "'power' is used only by \"sumpower\"")
  }
  check_flag(progress, "progress", call)
  d <- dim(x)
  n <- d[3L - margin]
  steps <- d[margin]
  # How many vectors of what length the function gives per row or column, from the engine.
  shape <- qx_run("apply_shape_R", engine, n, call = call)
  if (fun %in% c("dosage", "probabilities") && n %% 3L != 0L) {
    qx_stop(call, "\"", fun, "\" needs three probabilities per individual: the ",
            if (margin == 2L) "number of rows" else "number of columns",
            " must be a multiple of 3, not ", n)
  }
  if (fun == "prod" && n == 0L && steps > 0L) {
    qx_stop(call, "\"prod\" needs at least one value in every ",
            if (margin == 2L) "column" else "row")
  }

  if (!is.null(out)) {
    base <- qx_base_name(check_string(out, "out", call), call)
    check_destination(base, FALSE, call)
    # The module publishes the results when whole and removes them on failure.
    run_iterator(x, engine, base, margin, power, call,
                 what = paste0("cannot write the results to '", base, "'"))
    return(qx_open(base))
  }

  # With progress shown, the rows or columns go through in runs, each seen through a view.
  chunks <- if (progress) qx_chunks(steps, 50L) else list(seq_len(steps))
  bar <- qx_progress(progress, length(chunks))
  pieces <- lapply(chunks, function(run) {
    if (length(chunks) == 1L) {
      res <- run_iterator(x, engine, "R", margin, power, call)
    } else {
      part <- if (margin == 2L) qx_view(x, , run) else qx_view(x, run, )
      on.exit(qx_close(part))
      res <- run_iterator(part, engine, "R", margin, power, call)
    }
    bar$tick()
    res
  })
  bar$done()
  values <- unlist(pieces)
  if (is.null(values)) values <- double(0)
  values[is.nan(values)] <- NA_real_
  labels <- dimnames(x)[[margin]]
  if (fun %in% c("sum", "prod", "sumpower")) {
    names(values) <- labels
    return(values)
  }
  result <- matrix(values, nrow = shape[2L], ncol = steps * shape[1L])
  colnames(result) <- if (shape[1L] == 1L) labels else
    as.vector(rbind(paste0(labels, "_hom2"), paste0(labels, "_het")))
  result
}

# A statistic per row or column from the module's summaries; with `out`, written as a pair of one
# row, as the engine writes its sums.
apply_statistic <- function(x, margin, fun, na.rm, out, call) {
  base <- if (!is.null(out)) qx_base_name(check_string(out, "out", call), call)
  if (!is.null(base)) check_destination(base, FALSE, call)
  values <- qx_statistics(x, margin, na.rm, call)[[c(qx_statistic_functions, sum = "sum")[[fun]]]]
  if (fun == "sd") values <- sqrt(values)
  if (fun == "na_count") storage.mode(values) <- "integer"
  if (fun %in% c("sum", "min", "max")) values <- r_number(x, values)
  values <- along(x, values, margin)
  if (is.null(base)) return(values)
  y <- as_qx(matrix(values, nrow = 1L, dimnames = list(NULL, names(values))), base,
             type = "double", progress = FALSE)
  qx_close(y)
  qx_open(base)
}
