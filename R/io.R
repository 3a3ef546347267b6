# Moving data in and out: R matrices, new file pairs, text tables, transposition.

# Runs `expr`, which creates the pairs `bases`. When it fails, the pairs among them that did not
# exist before are removed (after `on_failure`, which closes what holds them open), and the error
# says so: a failed call never leaves a half-written pair behind unannounced.
# An interrupt removes them as well, and stays an interrupt.
with_new_pairs <- function(bases, expr, on_failure = function() NULL) {
  fresh <- bases[!vapply(bases, pair_exists, logical(1))]
  remove_fresh <- function() {
    try(on_failure(), silent = TRUE)
    left <- fresh[vapply(fresh, pair_exists, logical(1))]
    if (length(left)) unlink(pair_files(left))
    left
  }
  tryCatch(withCallingHandlers(expr, interrupt = function(i) remove_fresh()), error = function(e) {
    left <- remove_fresh()
    if (length(left)) {
      e$message <- paste0(conditionMessage(e), "\n", paste0("the incomplete pair '", left,
                                                          "' was removed", collapse = "\n"))
    }
    stop(e)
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
  base <- qx_base_name(check_string(file, "file", call), call)
  if (is.null(type)) type <- if (is.double(x)) "double" else "int"
  code <- type_code(type, call)
  check_flag(progress, "progress", call)
  refuse_existing(base, call)
  out <- NULL
  with_new_pairs(base, on_failure = function() qx_close(out), {
    out <- qx_create(base, nrow(x), ncol(x), qx_types$name[code], cache_mb = cache_mb)
    chunks <- qx_chunks(ncol(x), 50L)
    bar <- qx_progress(progress, length(chunks))
    rows <- seq_len(nrow(x))
    for (chunk in chunks) {
      write_block(out, rows, chunk, x[, chunk], call)
      bar$tick()
    }
    bar$done()
    if (!is.null(dimnames(x))) dimnames(out) <- dimnames(x)
  })
  out
}

qx_save <- function(x, file, i, j) {
  call <- sys.call()
  base <- qx_base_name(check_string(file, "file", call), call)
  sel <- resolve_both(x, i, j, call)
  if (anyNA(sel$rows) || anyNA(sel$cols)) qx_stop(call, "cannot save NA rows or columns")
  refuse_existing(base, call)
  layout <- as.integer(c(length(sel$cols), length(sel$rows), sel$cols - 1L, sel$rows - 1L))
  with_new_pairs(base, qx_with(x, call, function(h) {
    qx_run("save_R", base, layout, h, call = call, released = TRUE,
           what = paste0("cannot save '", qx_file(x), "' as '", base, "'"))
  }))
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
  # Rows as lines go through temporary pairs beside the matrix, which the module removes.
  export <- function(part, target, flags) {
    qx_with(part, call, function(h) {
      qx_run("saveAsText", h, target, flags, na, call = call, released = TRUE,
             what = paste0("cannot export '", qx_file(x), "' to '", target, "'"))
    })
  }
  along <- if (lines == "rows") 1L else 2L
  runs <- if (progress) qx_chunks(dim(x)[along], 20L) else list()
  if (length(runs) <= 1L) {
    export(x, file, flags)
    return(invisible(file))
  }
  # With progress shown, the lines are written in runs, each seen through a view and appended;
  # only the first run writes the header line.
  piece <- tempfile("qx-export-", tmpdir = dirname(file))
  on.exit(unlink(piece))
  bar <- qx_progress(TRUE, length(runs))
  for (k in seq_along(runs)) {
    part <- if (along == 1L) qx_view(x, runs[[k]], ) else qx_view(x, , runs[[k]])
    export(part, if (k == 1L) file else piece,
           if (k == 1L) flags else replace(flags, 2L, FALSE))
    qx_close(part)
    if (k > 1L) file.append(file, piece)
    bar$tick()
  }
  bar$done()
  invisible(file)
}

qx_import_text <- function(file, out, type = "double", r_layout = FALSE, col_names_line = 0,
                           row_names_column = 0, skip_lines = col_names_line,
                           skip_columns = row_names_column, col_names_file = "",
                           row_names_file = "", na = "NA", lines_are = c("rows", "columns"),
                           keep_intermediate = FALSE, overwrite = FALSE, verbose = FALSE) {
  call <- sys.call()
  file <- path.expand(check_string(file, "file", call))
  pair <- qx_pair(check_string(out, "out", call), call)
  base <- pair[1L]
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
  intermediate <- if (transpose) character(0) else pair[4L]
  strings <- c(file, base, path.expand(row_names_file), path.expand(col_names_file), na)
  options <- as.integer(c(counts, as.integer(transpose), as.integer(r_layout), code))
  remove_intermediate <- function() {
    if (!keep_intermediate && length(intermediate)) unlink(pair_files(intermediate))
  }
  with_new_pairs(base, on_failure = remove_intermediate, qx_run(
    "text2tnf_R", strings, options, call = call, verbose = verbose,
    what = paste0("cannot import '", file, "' into '", base, "'")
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
    source <- qx_base_name(check_string(x, "x", call), call)
  }
  dest <- if (is.null(out)) qx_pair(source, call)[5L] else
    qx_base_name(check_string(out, "out", call), call)
  check_flag(overwrite, "overwrite", call)
  if (!all(file.exists(pair_files(source)))) {
    qx_stop(call, "the file pair '", source, "' (.tni and .tnd) does not exist")
  }
  with_new_pairs(dest, qx_run(
    "transpose_R", source, dest, overwrite, call = call,
    what = paste0("cannot transpose '", source, "' into '", dest, "'")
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
  words <- qx_run("extract_text_file_column_cpp", file, as.integer(columns) - 1L, call = call)
  matrix(words, ncol = length(columns), byrow = TRUE)
}
