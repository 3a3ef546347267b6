# The apply engine over rows (margin 1) or columns (margin 2).

# R names of the engine's functions, and how many output vectors each gives per row or column.
qx_functions <- list(
  sum = list(engine = "sum", outputs = 1L),
  prod = list(engine = "prod", outputs = 1L),
  sumpower = list(engine = "sumpower", outputs = 1L),
  dosage = list(engine = "quendrix_impute_prob_2_quendrix_mach_dose", outputs = 1L),
  probabilities = list(engine = "quendrix_impute_prob_2_quendrix_mach_prob", outputs = 2L)
)

# The extra arguments of the engine travel as one vector: the power of "sumpower", or nothing.
run_iterator <- function(handle, engine, output, margin, power, call) {
  qx_do(.Call("iterator", handle, 0L, 0L, engine, output, margin, length(power), power,
              PACKAGE = "quendrix"), call)
}

qx_apply <- function(x, margin, fun = c("sum", "prod", "sumpower", "dosage", "probabilities"),
                     power = NULL, out = NULL, progress = interactive()) {
  call <- sys.call()
  if (!identical(margin, 1) && !identical(margin, 2) && !identical(margin, 1L) &&
      !identical(margin, 2L)) {
    qx_stop(call, "'margin' must be 1 (rows) or 2 (columns)")
  }
  margin <- as.integer(margin)
  fun <- match.arg(fun)
  method <- qx_functions[[fun]]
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
  handle <- qx_handle(x, call)
  d <- dim(x)
  n <- d[3L - margin]
  steps <- d[margin]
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
    base <- qx_base_name(check_string(out, "out", call))
    refuse_existing(base, call)
    with_new_pairs(base, run_iterator(handle, method$engine, base, margin, power, call))
    return(qx_open(base))
  }

  # With progress shown, the rows or columns go through in runs, each seen through a view.
  chunks <- if (progress) qx_chunks(steps, 50L) else list(seq_len(steps))
  bar <- qx_progress(progress, length(chunks))
  pieces <- lapply(chunks, function(run) {
    if (length(chunks) == 1L) {
      res <- run_iterator(handle, method$engine, "R", margin, power, call)
    } else {
      part <- if (margin == 2L) qx_view(x, , run) else qx_view(x, run, )
      on.exit(qx_close(part))
      res <- run_iterator(qx_handle(part, call), method$engine, "R", margin, power, call)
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
  result <- matrix(values, nrow = n %/% 3L, ncol = steps * method$outputs)
  colnames(result) <- if (method$outputs == 1L) labels else
    as.vector(rbind(paste0(labels, "_hom2"), paste0(labels, "_het")))
  result
}
