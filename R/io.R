# Moving data in and out: R matrices, new file pairs, text tables, transposition.

# Runs `expr`, which creates the pairs `bases`. When it fails, the pairs among them that did not
# exist before are removed (after `on_failure`, which closes what holds them open), and the error
# says so: a failed call never leaves a half-written pair behind unannounced.
with_new_pairs <- function(bases, expr, on_failure = function() NULL) {
  fresh <- bases[!vapply(bases, pair_exists, logical(1))]
  tryCatch(expr, error = function(e) {
    try(on_failure(), silent = TRUE)
    left <- fresh[vapply(fresh, pair_exists, logical(1))]
    unlink(pair_files(left))
    msg <- conditionMessage(e)
    if (length(left)) msg <- paste0(msg, "\n", paste0("the incomplete pair '", left,
                                                     "' was removed", collapse = "\n"))
    stop(simpleError(msg, conditionCall(e)))
  })
}

refuse_existing <- function(base, call) {
  if (pair_exists(base)) qx_stop(call, "the file pair '", base, "' exists already")
}

as_qx <- function(x, file, type = NULL, cache_mb = 64, progress = interactive()) {
  call <- sys.call()
  if (is.data.frame(x) || !(is.numeric(x) || is.logical(x)) || length(dim(x)) > 2L) {
    qx_stop(call, "'x' must be a numeric, integer or logical matrix or vector")
  }
  x <- as.matrix(x)
  base <- qx_base_name(check_string(file, "file", call))
  if (is.null(type)) type <- if (is.double(x)) "double" else "int"
  code <- type_code(type, call)
  check_flag(progress, "progress", call)
  refuse_existing(base, call)
  out <- NULL
  with_new_pairs(base, on_failure = function() qx_close(out), {
    out <- qx_create(base, nrow(x), ncol(x), qx_types$name[code], cache_mb = cache_mb)
    handle <- qx_handle(out, call)
    chunks <- qx_chunks(ncol(x), 50L)
    bar <- qx_progress(progress, length(chunks))
    rows <- seq_len(nrow(x))
    for (chunk in chunks) {
      write_block(handle, rows, chunk, x[, chunk], call)
      bar$tick()
    }
    bar$done()
    if (!is.null(dimnames(x))) dimnames(out) <- dimnames(x)
  })
  out
}

qx_save <- function(x, file, i, j) {
  call <- sys.call()
  base <- qx_base_name(check_string(file, "file", call))
  sel <- resolve_both(x, i, j, call)
  if (anyNA(sel$rows) || anyNA(sel$cols)) qx_stop(call, "cannot save NA rows or columns")
  refuse_existing(base, call)
  layout <- c(length(sel$cols), length(sel$rows), sel$cols - 1L, sel$rows - 1L)
  with_new_pairs(base, qx_do(
    .Call("save_R", base, as.integer(layout), sel$handle, PACKAGE = "quendrix"), call
  ))
  qx_open(base)
}

qx_export_text <- function(x, file, lines = c("rows", "columns"), line_names = TRUE,
                           header = TRUE, na = "NA", progress = interactive()) {
  call <- sys.call()
  file <- path.expand(check_string(file, "file", call))
  lines <- match.arg(lines)
  flags <- c(check_flag(line_names, "line_names", call), check_flag(header, "header", call),
             lines == "columns")
  check_string(na, "na", call)
  check_flag(progress, "progress", call)
  handle <- qx_handle(x, call)
  # Rows as lines go through two temporary pairs beside the matrix; a failure can leave them.
  temporary <- paste0(qx_file(x), c("_saveAsText_tmp", "_saveAsText_tmp2"))
  export <- function(handle, target, flags) {
    with_new_pairs(temporary, qx_do(
      .Call("saveAsText", handle, target, flags, na, PACKAGE = "quendrix"), call
    ))
  }
  along <- if (lines == "rows") 1L else 2L
  runs <- if (progress) qx_chunks(dim(x)[along], 20L) else list()
  if (length(runs) <= 1L) {
    export(handle, file, flags)
    return(invisible(file))
  }
  # With progress shown, the lines are written in runs, each seen through a view and appended;
  # only the first run writes the header line.
  piece <- tempfile("qx-export-", tmpdir = dirname(file))
  on.exit(unlink(piece))
  bar <- qx_progress(TRUE, length(runs))
  for (k in seq_along(runs)) {
    part <- if (along == 1L) qx_view(x, runs[[k]], ) else qx_view(x, , runs[[k]])
    export(qx_handle(part, call), if (k == 1L) file else piece,
           if (k == 1L) flags else replace(flags, 2L, FALSE))
    qx_close(part)
    if (k > 1L) file.append(file, piece)
    bar$tick()
  }
  bar$done()
  invisible(file)
}

import_noise <- paste0("^(Options in effect|--|Number of|number of|skiprows =|cnrow =|",
                       "skipcols =|rncol =|Rmatrix =|numWords =|Creating file with|",
                       "Transposing |text2tnf finished|Reading columns from)")

qx_import_text <- function(file, out, type = "double", r_layout = FALSE, col_names_line = 0,
                           row_names_column = 0, skip_lines = col_names_line,
                           skip_columns = row_names_column, col_names_file = "",
                           row_names_file = "", na = "NA", lines_are = c("rows", "columns"),
                           keep_intermediate = FALSE, overwrite = FALSE, verbose = FALSE) {
  call <- sys.call()
  file <- path.expand(check_string(file, "file", call))
  base <- qx_base_name(check_string(out, "out", call))
  code <- type_code(type, call)
  r_layout <- check_flag(r_layout, "r_layout", call)
  counts <- c(check_count(row_names_column, "row_names_column", call),
              check_count(col_names_line, "col_names_line", call),
              check_count(skip_lines, "skip_lines", call),
              check_count(skip_columns, "skip_columns", call))
  col_names_file <- check_string(col_names_file, "col_names_file", call, empty_ok = TRUE)
  row_names_file <- check_string(row_names_file, "row_names_file", call, empty_ok = TRUE)
  check_string(na, "na", call)
  lines_are <- match.arg(lines_are)
  check_flag(keep_intermediate, "keep_intermediate", call)
  check_flag(overwrite, "overwrite", call)
  check_flag(verbose, "verbose", call)
  if (!file.exists(file)) qx_stop(call, "the text file '", file, "' does not exist")
  # The import replaces an existing pair without asking, which may be one that is in use.
  if (!overwrite) refuse_existing(base, call)
  transpose <- lines_are == "columns"
  intermediate <- if (transpose) character(0) else paste0(base, "_tntmp")
  strings <- c(file, base, path.expand(row_names_file), path.expand(col_names_file), na)
  options <- c(counts, as.integer(transpose), as.integer(r_layout), code)
  echo <- paste0("Reading columns from ", strings[4L], ":")
  noise <- function(lines) {
    cut <- startsWith(lines, echo)
    lines[cut] <- trimws(substring(lines[cut], nchar(echo) + 1L))
    lines[!grepl(import_noise, lines)]
  }
  remove_intermediate <- function() {
    if (!keep_intermediate) unlink(pair_files(intermediate))
  }
  with_new_pairs(base, on_failure = remove_intermediate, qx_do(
    .Call("text2tnf_R", strings, as.integer(options), PACKAGE = "quendrix"), call,
    verbose = verbose, noise = noise
  ))
  remove_intermediate()
  if (r_layout) unquote_names(base)
  qx_open(base)
}

# R's write.table quotes names by default; the import keeps the quotes as part of the words.
unquote_names <- function(base) {
  x <- qx_open(base, read_only = FALSE)
  on.exit(qx_close(x))
  names <- dimnames(x)
  plain <- lapply(names, function(n) gsub("^\"|\"$", "", n))
  if (!identical(plain, names)) dimnames(x) <- plain
}

qx_transpose <- function(x, out = NULL, overwrite = FALSE) {
  call <- sys.call()
  if (inherits(x, "qx_view")) {
    qx_stop(call, "a view has no file pair of its own: save it with qx_save() and transpose that")
  }
  if (inherits(x, "qx_matrix")) {
    # A closed object refuses this as it refuses everything else, though its pair is at hand.
    qx_handle(x, call)
    source <- qx_file(x)
  } else {
    source <- qx_base_name(check_string(x, "x", call))
  }
  dest <- if (is.null(out)) paste0(source, "_transposed") else
    qx_base_name(check_string(out, "out", call))
  check_flag(overwrite, "overwrite", call)
  if (!all(file.exists(pair_files(source)))) {
    qx_stop(call, "the file pair '", source, "' (.tni and .tnd) does not exist")
  }
  with_new_pairs(dest, qx_do(
    .Call("transpose_R", source, dest, overwrite, PACKAGE = "quendrix"), call
  ))
  qx_open(dest)
}

qx_read_text_columns <- function(file, columns) {
  call <- sys.call()
  file <- path.expand(check_string(file, "file", call))
  if (!is.numeric(columns) || anyNA(columns) || any(columns < 1) ||
      any(columns != trunc(columns)) || any(columns > .Machine$integer.max)) {
    qx_stop(call, "'columns' must be whole numbers from 1 (the first word of a line)")
  }
  words <- qx_do(.Call("extract_text_file_column_cpp", file, as.integer(columns) - 1L,
                       PACKAGE = "quendrix"), call)
  matrix(words, ncol = length(columns), byrow = TRUE)
}
