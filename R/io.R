# Moving data in and out: R matrices, new file pairs, text tables, transposition.

# Every pair the R layer makes or replaces goes through the module's publication. The
# destination is checked first: an existing pair is refused unless `overwrite`, and one that an
# object of this session holds open is refused always. make(temporary) then creates and fills the
# pair under a temporary name that the module gives out, and the module publishes it whole: the
# old pair is replaced only then. A failure or an interrupt removes the temporary pair and leaves
# the old one; after a kill, the next opening of the name puts back whatever was set aside.
# Writers of the module that publish by themselves (imports, transposition, apply) take the check
# alone.
check_destination <- function(base, overwrite, call) {
  check_flag(overwrite, "overwrite", call)
  # A pair whose replacement was killed half way is the old pair again once put back.
  if (!pair_exists(base)) qx_run(C_recover_pair_R, base, call = call)
  if (!pair_exists(base)) return(invisible(NULL))
  if (!overwrite) {
    qx_stop(call, "the file pair '", base, "' exists already: choose another name, remove it ",
            "with qx_remove(), or pass overwrite = TRUE")
  }
  refuse_open(base, call, "replaced")
}

publish_pair <- function(base, overwrite, call, what, make) {
  check_destination(base, overwrite, call)
  temporary <- qx_run(C_temporary_pair_name_R, base, call = call, what = what)
  published <- FALSE
  on.exit(if (!published) qx_run(C_remove_temporary_pair_R, temporary, call = call))
  make(temporary)
  qx_run(C_publish_pair_R, temporary, base, call = call, what = what)
  published <- TRUE
  invisible(base)
}

# A new pair of nrow x ncol elements of type `code` (its room reserved with `reserve`), filled by
# fill(x) when given: x is the pair open for writing under its temporary name, its messages
# naming `base`.
new_pair <- function(base, nrow, ncol, code, overwrite, call, fill = NULL, reserve = TRUE) {
  what <- paste0("cannot create the file pair '", base, "'")
  publish_pair(base, overwrite, call, what, function(temporary) {
    qx_run(C_ini_empty_FileMatrix_R, temporary, ncol, nrow, code, call = call, what = what)
    if (reserve) qx_run(C_reserve_pair_R, temporary, call = call, what = what)
    if (!is.null(fill)) {
      x <- qx_open(temporary, read_only = FALSE, cache_mb = 1)
      on.exit(qx_close(x))
      x$env$shown <- base
      fill(x)
    }
  })
}

# Refuses a pair that an object of this session holds open: replacing or deleting its files
# under it would lose what it writes and leave it reading nothing. Another process's openings are
# refused by the module's lock (remove_pair).
refuse_open <- function(base, call, doing) {
  state <- qx_run(C_pair_open_R, base, call = call)
  if (state[1L]) {
    users <- objects_using(base)
    by <- if (length(users)) {
      paste0(" by ", paste0("'", users, "'", collapse = ", "), ": close ",
             if (length(users) > 1L) "them" else "it", " with ",
             paste0("qx_close(", users, ")", collapse = ", "))
    } else {
      ": close the objects that use it (qx_close)"
    }
    qx_stop(call, "the file pair '", base, "' is open ", if (state[2L]) "for writing ",
            "in this session", by, " before it can be ", doing)
  }
}

# The names of the objects of the user's workspace that use the pair `base` (its matrices and
# their views), for messages that say which to close.
objects_using <- function(base) {
  workspace_objects(function(obj) identical(qx_root(obj)$env$file, base))
}

# Removes the files of the pair `base`, unless another process has it open.
remove_pair <- function(base, call, doing) {
  qx_run(C_remove_pair_R, base, call = call,
         what = paste0("the file pair '", base, "' cannot be ", doing))
}

qx_remove <- function(x) {
  call <- sys.call()
  base <- if (inherits(x, "qx_matrix")) {
    if (inherits(x, "qx_view")) {
      qx_stop(call, "a view has no file pair of its own: remove the matrix it selects from")
    }
    qx_file(x)
  } else {
    qx_base_name(check_string(x, "x", call), call)
  }
  if (!pair_exists(base)) qx_stop(call, "the file pair '", base, "' does not exist")
  refuse_open(base, call, "removed")
  remove_pair(base, call, "removed")
  invisible(TRUE)
}

# Fills the new pair `out` block by block of columns: block(run) gives the values of the columns
# `run`, all rows. Values that out's type cannot store are written as NA, and one warning says so.
fill_columns <- function(out, block, progress, call) {
  d <- dim(out)
  chunks <- qx_chunks(d[2L], min(d[2L], max(50L, ceiling(prod(d) / 4e6))))
  bar <- qx_progress(progress, length(chunks))
  rows <- seq_len(d[1L])
  report <- NULL
  for (run in chunks) {
    report <- join_range(report, write_block(out, rows, run, block(run), call))
    bar$tick()
  }
  bar$done()
  range_warning(out, report, call)
}

as_qx <- function(x, file, type = NULL, cache_mb = 64, progress = interactive(),
                  overwrite = FALSE) {
  call <- sys.call()
  if (inherits(x, "DelayedArray")) return(as_qx_delayed(x, file, type, cache_mb, overwrite, call))
  if (is.data.frame(x) || !(is.numeric(x) || is.logical(x)) || length(dim(x)) > 2L) {
    qx_stop(call, "'x' must be a numeric, integer or logical matrix or vector, or a DelayedMatrix")
  }
  x <- as.matrix(x)
  base <- qx_base_name(check_string(file, "file", call), call)
  if (is.null(type)) type <- if (is.double(x)) "double" else "int"
  code <- type_code(type, call)
  check_flag(progress, "progress", call)
  new_pair(base, nrow(x), ncol(x), code, overwrite, call, function(out) {
    fill_columns(out, function(run) x[, run], progress, call)
    if (!is.null(dimnames(x))) dimnames(out) <- dimnames(x)
  })
  qx_open(base, read_only = FALSE, cache_mb = cache_mb)
}

qx_save <- function(x, file, i, j, type = NULL, overwrite = FALSE, progress = interactive()) {
  call <- sys.call()
  base <- qx_base_name(check_string(file, "file", call), call)
  sel <- resolve_both(x, i, j, call)
  if (anyNA(sel$rows) || anyNA(sel$cols)) qx_stop(call, "cannot save NA rows or columns")
  check_flag(progress, "progress", call)
  code <- if (!is.null(type)) type_code(type, call)
  if (!is.null(code) && qx_types$name[code] != qx_type(x)) {
    # Another element type: a new pair of that type, filled with the selection.
    new_pair(base, length(sel$rows), length(sel$cols), code, overwrite, call, function(out) {
      fill_columns(out, function(run) x[sel$rows, sel$cols[run], drop = FALSE], progress, call)
      names <- dimnames(x)
      if (!is.null(names)) dimnames(out) <- list(names[[1L]][sel$rows], names[[2L]][sel$cols])
    })
    return(open_saved(base))
  }
  layout <- as.integer(c(length(sel$cols), length(sel$rows), sel$cols - 1L, sel$rows - 1L))
  what <- paste0("cannot save '", qx_file(x), "' as '", base, "'")
  publish_pair(base, overwrite, call, what, function(temporary) {
    qx_run(C_save_R, temporary, layout, qx_handle(x, call), call = call, what = what)
  })
  open_saved(base)
}

# A saved pair, open for reading with the default window (64 MB) without reading it now: an
# opening fills its window at once, so the pair is opened with a small one, which then gets the
# default room, filled by the first read that uses the window.
open_saved <- function(base) {
  x <- qx_open(base, cache_mb = 1)
  qx_cache_size(x) <- 64
  x
}

# The threads of the module's text reading and writing: at most 8, as many as there are cores.
qx_default_threads <- function() {
  cores <- parallel::detectCores()
  if (is.na(cores)) 1L else as.integer(min(cores, 8L))
}

# Runs expr with the module's text work on `threads` threads (NULL: the default), the setting
# before it restored.
with_text_threads <- function(threads, call, expr) {
  if (is.null(threads)) threads <- qx_default_threads()
  threads <- check_count(threads, "threads", call, min = 1)
  old <- qx_run(C_set_text_threads_R, threads, call = call)
  on.exit(qx_run(C_set_text_threads_R, old, call = call))
  expr
}

qx_export_text <- function(x, file, lines = c("rows", "columns"), line_names = TRUE,
                           header = TRUE, na = "NA", sep = " ", digits = NULL,
                           progress = interactive(), threads = NULL) {
  call <- sys.call()
  if (!is.null(threads)) check_count(threads, "threads", call, min = 1)
  file <- path.expand(check_string(file, "file", call))
  lines <- match.arg(lines)
  flags <- c(check_flag(line_names, "line_names", call), check_flag(header, "header", call),
             lines == "columns")
  check_string(na, "na", call, empty_ok = TRUE)
  if (!is.character(sep) || length(sep) != 1L || is.na(sep) || nchar(sep, "bytes") != 1L ||
      utf8ToInt(sep) > 127L || sep %in% c("\"", "\n", "\r", ".", "-", "+") ||
      grepl("[[:alnum:]]", sep)) {
    qx_stop(call, "'sep' must be one character that no number holds, such as \" \", \",\" or ",
            "\"\\t\"")
  }
  # Between blanks an empty or spaced word would shift the cells after it.
  if (grepl(sep, na, fixed = TRUE) || (sep == " " && (!nzchar(na) || grepl("[ \t]", na)))) {
    qx_stop(call, "'na' must be a word without the separator ", encodeString(sep, quote = "\""),
            if (sep == " ") " and not empty")
  }
  digits <- if (is.null(digits)) 0L else check_count(digits, "digits", call, min = 1, max = 17)
  layout <- c(utf8ToInt(sep), digits)
  check_flag(progress, "progress", call)
  # The module writes the table beside the file and puts it in place when whole, telling its
  # progress on the way: an interrupted or failed export leaves an older file as it was.
  with_text_threads(threads, call, qx_run(
    C_export_text_R_External, qx_handle(x, call), file, flags, na, layout, progress_to(progress),
    call = call, what = paste0("cannot export '", qx_file(x), "' to '", file, "'")))
  invisible(file)
}

# The arguments that belong to one reader only, each with the other reader's word for it.
qx_import_arguments <- list(
  delimited = c(sep = "", header = "col_names_line", row_names = "row_names_column", dec = "",
                quote = "", na.strings = "na", skip = "skip_lines", fill = "",
                comment.char = ""),
  whitespace = c(r_layout = "", col_names_line = "header", row_names_column = "row_names",
                 skip_lines = "skip", skip_columns = "", col_names_file = "",
                 row_names_file = "", na = "na.strings", lines_are = "",
                 keep_intermediate = "")
)

# Refuses an argument given for the reader that was not chosen: it would be ignored.
refuse_other_reader <- function(given, engine, call) {
  other <- setdiff(names(qx_import_arguments), engine)
  own <- qx_import_arguments[[other]]
  wrong <- intersect(given, names(own))
  if (!length(wrong)) return(invisible())
  instead <- own[wrong[1L]]
  qx_stop(call, "'", wrong[1L], "' belongs to engine = \"", other, "\", but this call reads ",
          "with engine = \"", engine, "\"", if (engine == "delimited") " (the default)",
          if (nzchar(instead)) paste0(": give '", instead, "' instead, or choose engine = \"",
                                      other, "\"") else
            paste0(": choose engine = \"", other, "\" to use it"))
}

qx_import_text <- function(file, out, type = "double", sep = "auto", header = "auto",
                           row_names = "auto", dec = ".", quote = "\"", na.strings = c("NA", ""),
                           skip = 0, fill = FALSE, comment.char = "#", overwrite = FALSE,
                           verbose = FALSE, engine = c("delimited", "whitespace"),
                           r_layout = FALSE, col_names_line = 0, row_names_column = 0,
                           skip_lines = col_names_line, skip_columns = row_names_column,
                           col_names_file = "", row_names_file = "", na = "NA",
                           lines_are = c("rows", "columns"), keep_intermediate = FALSE,
                           threads = NULL, progress = interactive()) {
  call <- sys.call()
  check_flag(progress, "progress", call)
  if (!is.character(engine) || anyNA(engine)) {
    qx_stop(call, "'engine' must be \"delimited\" or \"whitespace\"")
  }
  engine <- match.arg(engine)
  refuse_other_reader(names(match.call())[-1L], engine, call)
  file <- path.expand(check_string(file, "file", call))
  if (!file.exists(file)) qx_stop(call, "the text file '", file, "' does not exist")
  if (engine == "whitespace") {
    return(import_layout(file, out, type, r_layout, col_names_line, row_names_column, skip_lines,
                         skip_columns, col_names_file, row_names_file, na, lines_are,
                         keep_intermediate, overwrite, verbose, threads, progress, call))
  }
  base <- qx_base_name(check_string(out, "out", call), call)
  code <- type_code(type, call)
  one_char <- function(x, what, choices = NULL) {
    if (!is.character(x) || length(x) != 1L || is.na(x) || nchar(x, "bytes") > 1L ||
        (!nzchar(x) && is.null(choices))) {
      qx_stop(call, "'", what, "' must be a single character", choices)
    }
    if (nzchar(x)) utf8ToInt(x) else 0L
  }
  separator <- if (identical(sep, "auto")) -1L else if (identical(sep, "")) 0L else
    one_char(sep, "sep", ", \"\" for blanks and tabs, or \"auto\"")
  quote_code <- one_char(quote, "quote", ", or \"\" for none")
  dec_code <- one_char(dec, "dec")
  comment_code <- one_char(comment.char, "comment.char", ", or \"\" for none")
  switch3 <- function(x, what) {
    if (identical(x, "auto")) return(-1L)
    as.integer(check_flag(x, what, call))
  }
  header <- switch3(header, "header")
  row_names <- switch3(row_names, "row_names")
  if (!is.character(na.strings) || anyNA(na.strings)) {
    qx_stop(call, "'na.strings' must be a character vector without NA")
  }
  skip <- check_count(skip, "skip", call)
  fill <- check_flag(fill, "fill", call)
  check_flag(verbose, "verbose", call)
  # The module publishes the new pair when whole, replacing an old one only then.
  check_destination(base, overwrite, call)
  text <- plain_text(file, call)
  if (!identical(text, file)) on.exit(unlink(text))
  res <- with_text_threads(threads, call, qx_run(
    C_import_delimited_R_External, c(text, base, file),
    c(code, separator, quote_code, dec_code, header, row_names, skip, fill, comment_code),
    na.strings, progress_to(progress), call = call, about = base,
    what = paste0("cannot import '", file, "' into '", base, "'")
  ))
  numbers <- res[[1L]]
  if (verbose) {
    cat("read ", numbers[1L], " rows and ", numbers[2L], " columns; ",
        if (numbers[3L] == 1) "a header line; " else "no header line; ",
        if (numbers[4L] == 1) "row names; " else "no row names; ", "separator ",
        if (numbers[5L] == 0) "blanks and tabs" else encodeString(intToUtf8(numbers[5L]),
                                                                  quote = "\""), "\n", sep = "")
  }
  if (numbers[6L] > 0) {
    warning(qx_condition(paste0(
      format(numbers[6L], big.mark = ","), " field", if (numbers[6L] > 1) "s", " of '", file,
      "' ", if (numbers[6L] > 1) "were" else "was", " no number of the element type \"",
      qx_types$name[code], "\" and became NA (the first: line ", numbers[7L], ", field ",
      numbers[8L], ", \"", res[[2L]], "\")"
    ), call, c("quendrix_import_warning", "quendrix_warning", "warning"), NULL))
  }
  qx_open(base)
}

# The first bytes of the compressed forms that R's connections read.
qx_compressed <- list(gzip = as.raw(c(0x1f, 0x8b)), bzip2 = charToRaw("BZh"),
                      xz = as.raw(c(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00)),
                      zip = as.raw(c(0x50, 0x4b, 0x03, 0x04)))

starts_with <- function(bytes, magic) {
  length(bytes) >= length(magic) && identical(bytes[seq_along(magic)], magic)
}

# A compressed file (gzip, bzip2, xz, or a zip archive of one file), decompressed into a
# temporary file; any other file as it is. A file that is not text (a byte below blanks other
# than tab, line and page ends among its first 4096) is refused.
plain_text <- function(file, call) {
  con <- file(file, "rb")
  head <- readBin(con, raw(), 4096L)
  close(con)
  kind <- names(Filter(function(magic) starts_with(head, magic), qx_compressed))
  if (!length(kind)) {
    refuse_binary(file, head, call)
    return(file)
  }
  from <- if (kind == "zip") {
    members <- utils::unzip(file, list = TRUE)
    members <- members[!grepl("/$", members$Name), , drop = FALSE]
    if (nrow(members) != 1L) {
      qx_stop(call, "the zip archive '", file, "' holds ", nrow(members), " files",
              if (nrow(members)) paste0(" (", paste(utils::head(members$Name, 5L),
                                                    collapse = ", "),
                                        if (nrow(members) > 5L) ", ...", ")"),
              ", not one: unzip the table to import and import that file")
    }
    unz(file, members$Name, "rb")
  } else {
    gzfile(file, "rb")  # reads gzip, bzip2 and xz alike
  }
  text <- tempfile("qx-import-", fileext = ".txt")
  done <- FALSE
  on.exit({
    close(from)
    if (!done) unlink(text)
  })
  to <- file(text, "wb")
  on.exit(close(to), add = TRUE, after = FALSE)
  first <- TRUE
  repeat {
    chunk <- readBin(from, raw(), 16777216L)
    if (first) {
      refuse_binary(file, chunk[seq_len(min(4096L, length(chunk)))], call, kind)
      first <- FALSE
    }
    if (!length(chunk)) break
    writeBin(chunk, to)
  }
  done <- TRUE
  text
}

refuse_binary <- function(file, head, call, kind = NULL) {
  codes <- as.integer(head)
  if (any(codes < 32L & !codes %in% c(9L, 10L, 11L, 12L, 13L))) {
    shown <- head[seq_len(min(8L, length(head)))]
    qx_stop(call, "'", file, "' is not a text table", if (!is.null(kind)) paste0(" (", kind,
                                                                                  "-compressed)"),
            ": it starts with the bytes ", paste(format(as.hexmode(as.integer(shown)), width = 2),
                                                 collapse = " "),
            if (any(codes == 0L)) " and holds NUL bytes",
            "; qx_open() opens a file pair, qx_import_text() reads text tables of numbers")
  }
}

import_layout <- function(file, out, type, r_layout, col_names_line, row_names_column,
                          skip_lines, skip_columns, col_names_file, row_names_file, na,
                          lines_are, keep_intermediate, overwrite, verbose, threads, progress,
                          call) {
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
  lines_are <- match.arg(lines_are, c("rows", "columns"))
  check_flag(keep_intermediate, "keep_intermediate", call)
  check_flag(verbose, "verbose", call)
  # The module publishes the new pair when whole, replacing an old one only then.
  check_destination(base, overwrite, call)
  transpose <- lines_are == "columns"
  text <- plain_text(file, call)
  if (!identical(text, file)) on.exit(unlink(text))
  strings <- c(text, base, path.expand(row_names_file), path.expand(col_names_file), na)
  # The eighth option tells the module whether to keep the intermediate pair at all.
  options <- as.integer(c(counts, as.integer(transpose), as.integer(r_layout), code,
                          as.integer(keep_intermediate)))
  with_text_threads(threads, call, qx_run(
    C_text2tnf_R_External, strings, options, progress_to(progress), call = call,
    verbose = verbose, what = paste0("cannot import '", file, "' into '", base, "'")
  ))
  if (r_layout) unquote_names(base)
  qx_open(base)
}

# R's write.table quotes names by default; the import keeps the quotes as part of the words.
unquote_names <- function(base) {
  x <- qx_open(base, read_only = FALSE)
  on.exit(qx_close(x))
  names <- dimnames(x)
  # Sides with the default numbering read as NULL and keep it.
  if (is.null(names)) return(invisible())
  plain <- lapply(names, function(n) if (!is.null(n)) gsub("^\"|\"$", "", n))
  if (!identical(plain, names)) dimnames(x) <- plain
}

qx_transpose <- function(x, out = NULL, overwrite = FALSE, progress = interactive()) {
  call <- sys.call()
  check_flag(progress, "progress", call)
  if (inherits(x, "qx_view")) {
    qx_stop(call, "a view has no file pair of its own: save it with qx_save() and transpose that")
  }
  if (inherits(x, "qx_matrix")) {
    # A closed object refuses this as it refuses everything else, though its pair is at hand.
    qx_handle(x, call)
    source <- qx_file(x)
    # The transposer opens the source read-only beside this object, which the module allows
    # only while no one has it open for writing: a writable object steps aside for the call.
    if (!qx_is_read_only(x)) {
      qx_set_read_only(x, TRUE)
      on.exit(qx_set_read_only(x, FALSE))
    }
  } else {
    source <- qx_base_name(check_string(x, "x", call), call)
    if (qx_run(C_pair_open_R, source, call = call)[2L]) {
      qx_stop(call, "the file pair '", source, "' is open for writing in this session: transpose ",
              "the object that writes it (qx_transpose(x)), or close it (qx_close) first")
    }
  }
  dest <- if (is.null(out)) qx_pair(source, call)[5L] else
    qx_base_name(check_string(out, "out", call), call)
  if (!all(file.exists(pair_files(source)))) {
    qx_stop(call, "the file pair '", source, "' (.tni and .tnd) does not exist")
  }
  check_destination(dest, overwrite, call)
  qx_run(
    C_transpose_R_External, source, dest, overwrite, progress_to(progress), call = call,
    what = paste0("cannot transpose '", source, "' into '", dest, "'")
  )
  qx_open(dest)
}

qx_read_text_columns <- function(file, columns) {
  call <- sys.call()
  file <- path.expand(check_string(file, "file", call))
  if (!is.numeric(columns) || anyNA(columns) || any(columns < 1) ||
      any(columns != trunc(columns)) || any(columns > .Machine$integer.max)) {
    qx_stop(call, "'columns' must be whole numbers from 1 (the first word of a line)")
  }
  words <- qx_run(C_extract_text_file_column_cpp, file, as.integer(columns) - 1L, call = call)
  matrix(words, ncol = length(columns), byrow = TRUE)
}
