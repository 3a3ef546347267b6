# Every call of the module: qx_run calls one entry point by its registered symbol (C_...) and
# raises R conditions from what it reported. Around the call the module records the reports
# (kind and text) in a scope of its own instead of printing them; closing the scope, on any exit
# of qx_run, puts back the sink that was there before, so that a call made from inside another
# (a progress function reading dim(x) during an import) and direct .Call entry points after it
# report as they should. The kinds, not the wording, decide what R raises:
#   error, failure             the call failed (failure is the entry point's closing summary,
#                              which names internals: kept in the condition, not the message)
#   precision_warning, name_warning, names_file_warning, warning   an R warning of that class
#   progress                   shown when `verbose`
#
# `null_ok`: the entry point returns NULL on success too (a release, or a count of 0); such a
# call failed only when it reported an error.
# `what`: a sentence naming what the user's call was doing, put before the module's reasons.
# `about`: the file pair the call works on, named in warnings.
# `ok`: for entry points that report a refusal through their value (FALSE) rather than NULL.
# The entry point's symbol comes first in `...`, with its arguments.
qx_run <- function(..., call = sys.call(-1L), null_ok = FALSE, what = NULL, about = NULL,
                   verbose = FALSE, ok = NULL) {
  depth <- .Call(C_qx_record_reports)
  on.exit(.Call(C_qx_recorded_reports, depth))
  value <- if (inherits(..1, "ExternalRoutine")) .External(...) else .Call(...)
  reports <- .Call(C_qx_recorded_reports, depth)
  on.exit()
  if (is.null(reports) && !is.null(value) && (is.null(ok) || ok(value))) return(value)
  qx_reported(value, reports, call, null_ok, what, about, verbose, ok)
}

# The small reads and writes of x[i, j] and x[i, j] <- v in one native call: `entry` (one of the
# *_recorded_R entry points) records its reports itself and returns them beside its value when
# there are any; a released handle is attached anew (NULL from the entry) and the call made again.
# `about` is only evaluated for reports.
qx_fast <- function(entry, env, x, call, about, ...) {
  h <- env$handle
  value <- if (!is.null(h)) .Call(entry, h, ...)
  if (is.null(value)) value <- .Call(entry, qx_handle(x, call), ...)
  if (is.list(value) || is.null(value)) {
    value <- qx_reported(value[[1L]], value[[2L]], call, FALSE, NULL, about, FALSE, NULL)
  }
  value
}

qx_reported <- function(value, reports, call, null_ok, what, about, verbose, ok) {
  reports <- data.frame(kind = as.character(reports[[1L]]), text = as.character(reports[[2L]]),
                        stringsAsFactors = FALSE)
  kinds <- reports$kind
  for (k in which(endsWith(kinds, "warning"))) {
    warning(qx_warning(kinds[k], reports$text[k], call, about, reports[k, , drop = FALSE]))
  }
  if (verbose && any(kinds == "progress")) cat(reports$text[kinds == "progress"], sep = "\n")
  refused <- !is.null(ok) && !is.null(value) && !ok(value)
  if (!refused && (!is.null(value) || (null_ok && !any(kinds %in% c("error", "failure"))))) {
    return(value)
  }
  stop(qx_error(reports, call, what))
}

# A method's own call names the generic, as base R's conditions do: x[5, ], not `[.qx_matrix`.
generic_call <- function(call) {
  if (is.call(call) && is.name(call[[1L]])) {
    f <- as.character(call[[1L]])
    if (endsWith(f, ".qx_matrix")) call[[1L]] <- as.name(substr(f, 1L, nchar(f) - 10L))
  }
  call
}

qx_condition <- function(message, call, class, reports) {
  structure(class = c(class, "condition"),
            list(message = message, call = generic_call(call), reports = reports))
}

# The module's reasons, after the user's context; an entry point's summary, which names the
# entry point, only when there is nothing else to say.
qx_error <- function(reports, call, what = NULL) {
  reasons <- reports$text[reports$kind == "error"]
  if (!length(reasons)) reasons <- reports$text[reports$kind == "failure"]
  if (!length(reasons) && is.null(what)) reasons <- "the operation failed without a message"
  message <- paste(c(what, reasons), collapse = "\n")
  qx_condition(message, call, c("quendrix_error", "error"), reports)
}

qx_warning_sentence <- function(kind, about) {
  on <- if (is.null(about)) "" else paste0(" of '", about, "'")
  switch(kind,
    precision_warning = paste0("values written to the matrix", on, " were changed to fit its ",
                               "element type (loss of precision); further losses of this matrix ",
                               "are not reported"),
    name_warning = paste0("a name longer than 31 characters was cut to its first 31 characters",
                          if (is.null(about)) "" else paste0(" in '", about, "'")),
    names_file_warning = "the row names file could not be opened: the rows keep default names",
    NULL
  )
}

# A warning of a known kind says what happened in the user's words alone; the module's text,
# which names its internals, stays in the condition's reports.
qx_warning <- function(kind, text, call, about, reports) {
  sentence <- qx_warning_sentence(kind, about)
  message <- if (is.null(sentence)) text else sentence
  class <- if (kind == "warning") "quendrix_warning" else
    c(paste0("quendrix_", kind), "quendrix_warning")
  qx_condition(message, call, c(class, "warning"), reports)
}

# Argument checks ----------------------------------------------------------------------------

qx_stop <- function(call, ...) {
  stop(qx_condition(paste0(...), call, c("quendrix_argument_error", "quendrix_error", "error"),
                    NULL))
}

check_string <- function(x, what, call, empty_ok = FALSE) {
  if (!is.character(x) || length(x) != 1L || is.na(x) || (!empty_ok && !nzchar(x))) {
    qx_stop(call, "'", what, "' must be a single non-empty character string")
  }
  x
}

check_flag <- function(x, what, call) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    qx_stop(call, "'", what, "' must be TRUE or FALSE")
  }
  x
}

check_count <- function(x, what, call, min = 0, max = .Machine$integer.max) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != trunc(x) || x < min || x > max) {
    qx_stop(call, "'", what, "' must be a single whole number from ", min, " to ", max)
  }
  as.integer(x)
}

# Element types by name, in the order of their codes 1 to 8.
qx_types <- data.frame(
  name = c("ushort", "short", "uint", "int", "float", "double", "char", "uchar"),
  upper = c("UNSIGNED_SHORT_INT", "SHORT_INT", "UNSIGNED_INT", "INT", "FLOAT", "DOUBLE", "CHAR",
            "UNSIGNED_CHAR"),
  stringsAsFactors = FALSE
)

type_code <- function(type, call) {
  code <- if (is.character(type) && length(type) == 1L && !is.na(type)) {
    match(type, c(qx_types$name, toupper(qx_types$name), qx_types$upper)) %% 8L
  } else NA
  if (is.na(code)) {
    qx_stop(call, "'type' must be one of \"", paste(qx_types$name, collapse = "\", \""),
            "\" or their upper-case names")
  }
  if (code == 0L) 8L else code
}

type_name <- function(code) if (code >= 1L && code <= 8L) qx_types$name[code] else NA_character_

# Pairs by name, as the module names them: the suffix dropped and the directory made absolute,
# so that a restored object still finds its pair after the working directory changed. The
# module gives the base name, then the index and data file.
qx_pair <- function(file, call) qx_run(C_pair_name_R, path.expand(file), call = call)

qx_base_name <- function(file, call = sys.call(-1L)) qx_pair(file, call)[1L]

# The files of the pairs `bases`: every index file, then every data file.
pair_files <- function(bases) {
  files <- vapply(bases, function(b) qx_pair(b, NULL)[2:3], character(2), USE.NAMES = FALSE)
  as.vector(t(files))
}

pair_exists <- function(base) any(file.exists(pair_files(base)))

# Progress --------------------------------------------------------------------------------------

# Progress of a long call in `steps` ticks, a no-op unless shown: through progressr when it is
# installed, so that the user's handlers (progressr::handlers(global = TRUE), with_progress())
# render it and finish it with the caller's frame; a text bar otherwise.
qx_progress <- function(show, steps, envir = parent.frame(),
                        progressr = requireNamespace("progressr", quietly = TRUE)) {
  if (!show || steps < 1L) return(list(tick = function(amount = 1L) NULL, done = function() NULL))
  if (progressr) {
    p <- progressr::progressor(steps = steps, envir = envir)
    return(list(tick = function(amount = 1L) p(amount = amount), done = function() NULL))
  }
  # On standard error, so that a script's output (Rscript s.R > out.csv) stays the script's own.
  bar <- utils::txtProgressBar(min = 0, max = steps, style = 3, file = stderr())
  count <- 0L
  list(
    tick = function(amount = 1L) {
      count <<- count + amount
      utils::setTxtProgressBar(bar, count)
    },
    done = function() close(bar)
  )
}

# The progress argument of the long entry points, which report the fraction of their work done
# (0 to 1, the whole as exactly 1): a function that moves a bar of `steps` ticks (qx_progress,
# tied to the caller's frame) on to that fraction and finishes it at the whole; NULL when progress
# is not shown.
progress_to <- function(show, steps = 100L, envir = parent.frame()) {
  if (!show) return(NULL)
  bar <- qx_progress(TRUE, steps, envir)
  shown <- 0L
  function(fraction) {
    # The rounding of a hundredth must not lose a tick.
    ticks <- as.integer(floor(fraction * steps + 1e-6)) - shown
    if (ticks > 0L) {
      shown <<- shown + ticks
      bar$tick(ticks)
    }
    if (fraction >= 1) bar$done()
  }
}

# Splits 1..n into at most `pieces` consecutive runs.
qx_chunks <- function(n, pieces) {
  if (n == 0L) return(list())
  pieces <- max(1L, min(n, pieces))
  unname(split(seq_len(n), ceiling(seq_len(n) * pieces / n)))
}
