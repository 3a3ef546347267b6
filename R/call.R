# Every entry point reports on the console and returns NULL on failure. qx_do() evaluates one
# entry point call (given unevaluated, so that its console text can be captured) and turns that
# report into R conditions: the module's failure text becomes an error carrying the user's call,
# its warnings (lost precision, a name cut to 31 characters, a row-names file that text import
# could not open) become R warnings, anything else it printed (progress of text import) is shown
# only when asked.
#
# `null_ok`: the entry point returns NULL on success too (a release, or a count of 0); such a call
# failed only when it printed something besides warnings.
# `ok`: for entry points that report a refusal through their result (FALSE) rather than NULL.
# `noise`: a function that drops, from the lines of a failure, the progress lines that do not
# belong in an error message.
qx_do <- function(expr, call = sys.call(-1L), null_ok = FALSE, ok = NULL, verbose = FALSE,
                  noise = NULL) {
  text <- utils::capture.output(res <- expr)
  report <- qx_split_report(text, noise)
  for (w in report$warnings) warning(simpleWarning(w, call))
  failed <- if (is.null(res)) {
    !null_ok || length(report$errors) > 0L
  } else if (!is.null(ok)) {
    !ok(res)
  } else {
    any(grepl("ERROR in Zaruvu:", report$errors, fixed = TRUE))
  }
  if (failed) {
    msg <- if (length(report$errors)) paste(report$errors, collapse = "\n") else
      "the operation failed without a message"
    stop(simpleError(msg, call))
  }
  if (verbose && length(text)) cat(text, sep = "\n")
  res
}

qx_warning_pattern <- "(Loss of precision|Overflow of FixedChar|Can not open row names file)"

# A warning line of the module may follow text that had no line end of its own (the name-file
# echo of text import), so warnings are cut out wherever they start in a line.
qx_split_report <- function(text, noise = NULL) {
  if (!length(text)) return(list(warnings = character(0), errors = character(0)))
  text <- sub("\\s+$", "", text)
  at <- regexpr(qx_warning_pattern, text)
  has_warning <- at > 0L
  warnings <- substring(text[has_warning], at[has_warning])
  text[has_warning] <- substr(text[has_warning], 1L, at[has_warning] - 1L)
  # The loss-of-precision warning is two lines; its second line belongs to it.
  omitted <- grepl("^Futher conversion warnings omitted", text)
  if (any(omitted) && length(warnings)) {
    warnings[length(warnings)] <- paste(warnings[length(warnings)], text[omitted][1L], sep = "\n")
  }
  errors <- trimws(text[!omitted])
  if (!is.null(noise)) errors <- noise(errors)
  list(warnings = warnings, errors = errors[nzchar(errors)])
}

# Argument checks ----------------------------------------------------------------------------

qx_stop <- function(call, ...) stop(simpleError(paste0(...), call))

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

# Base names of file pairs: a suffix given by the user is dropped, and the directory is made
# absolute so that a restored object still finds its pair after the working directory changed.
qx_base_name <- function(file) {
  file <- sub("\\.(tni|tnd)$", "", path.expand(file))
  file.path(normalizePath(dirname(file), mustWork = FALSE), basename(file))
}

# The files of the pairs `bases`: every index file, then every data file.
pair_files <- function(bases) as.vector(outer(bases, c(".tni", ".tnd"), paste0))

pair_exists <- function(base) any(file.exists(pair_files(base)))

# Progress --------------------------------------------------------------------------------------

# A progress bar that is a no-op unless shown; `steps` is the number of ticks.
qx_progress <- function(show, steps) {
  if (!show || steps < 1L) return(list(tick = function() NULL, done = function() NULL))
  bar <- utils::txtProgressBar(min = 0, max = steps, style = 3)
  count <- 0L
  list(
    tick = function() {
      count <<- count + 1L
      utils::setTxtProgressBar(bar, count)
    },
    done = function() close(bar)
  )
}

# Splits 1..n into at most `pieces` consecutive runs.
qx_chunks <- function(n, pieces) {
  if (n == 0L) return(list())
  pieces <- max(1L, min(n, pieces))
  unname(split(seq_len(n), ceiling(seq_len(n) * pieces / n)))
}
