# Matrix and view objects. An object is a list holding one environment, so that copies of the
# object share its state (the handle, the file pair, the mode) the way they share the open pair.
#
# Fields of the environment:
#   kind      "matrix" or "view"
#   handle    the external pointer, NULL before the first opening and after closing
#   closed    TRUE once closed by the user: the object stays unusable, also after a restore
#   dim       c(rows, columns), as the module gave them when the handle was made
#   names     the row and column names, read once (see qx_names); names_seen: the root's
#             names_version when they were read
#   matrix:   file (base name of the pair), read_only, cache_mb, type (element type name)
#   view:     parent (the matrix or view it selects from), rows, cols (1-based, in the parent)

new_qx_object <- function(kind, ...) {
  env <- list2env(list(kind = kind, handle = NULL, closed = FALSE, dim = NULL, ...),
                  parent = emptyenv())
  if (kind == "matrix") env$names_version <- 0L
  # The S4 bit lets R's primitives that dispatch S4 methods only on S4 objects (%*% before R 4.4)
  # find the package's methods; S3 dispatch goes on as for any object of the class.
  asS4(structure(list(env = env),
                          class = if (kind == "view") c("qx_view", "qx_matrix") else "qx_matrix"))
}

# .subset2(x, "env") rather than x$env: `$` on an object with the S4 bit looks for S4 methods
# first, once other packages define some, on every call.
qx_env <- function(x, call, what = "x") {
  if (!inherits(x, "qx_matrix") || !is.list(x) || !is.environment(env <- .subset2(x, "env")) ||
      !is.logical(env$closed)) {
    qx_stop(call, "'", what, "' must be a matrix on disk (made by qx_open, qx_create, as_qx or ",
            "qx_view), not ", describe_value(x))
  }
  env
}

# A few words on what a wrong argument is, for messages.
describe_value <- function(x) {
  if (is.matrix(x) && is.atomic(x)) return("an R matrix (as_qx() puts one on disk)")
  if (is.atomic(x) && length(x) == 1L) return(paste(deparse(x), collapse = ""))
  if (is.null(x)) return("NULL")
  paste0("an object of class \"", class(x)[1L], "\"")
}

qx_root <- function(x, call = sys.call(-1L)) {
  if (!inherits(x, "qx_matrix") || !is.list(x) || !is.environment(.subset2(x, "env"))) {
    qx_env(x, call)
  }
  while ((env <- .subset2(x, "env"))$kind == "view") x <- env$parent
  x
}

# The name of the object's pair in messages: the user's name while a pair is made under a
# temporary one (new_pair), which the user never sees.
qx_shown <- function(x) {
  env <- qx_root(x)$env
  if (is.null(env$shown)) env$file else env$shown
}

qx_closed <- function(x, env, call) {
  qx_stop(call, "the ", if (env$kind == "view") "view of '" else "matrix '", qx_file(x),
          "' is closed")
}

# The environment of an object that is open.
qx_live_env <- function(x, call) {
  env <- if (is.list(x)) .subset2(x, "env")
  if (!is.environment(env) || !isFALSE(env$closed)) {
    env <- qx_env(x, call)
    if (env$closed) qx_closed(x, env, call)
  }
  env
}

# A handle whose object is gone has a null address: one restored by readRDS or from a saved
# workspace, or one that another object shared and closed. identical() compares external
# pointers by their address.
qx_null_handle <- new("externalptr")

# The live handle of an object, for qx_run. An object whose handle is released reopens its pair
# in the mode it had, or rebuilds its selection, first.
qx_handle <- function(x, call = sys.call(-1L)) {
  env <- qx_live_env(x, call)
  handle <- env$handle
  if (is.null(handle) || identical(handle, qx_null_handle)) {
    # Restored from a file saved before the objects carried the S4 bit (see new_qx_object).
    if (!isS4(x)) qx_run(C_mark_s4_R, x, call = call)
    qx_attach(env, call)
    handle <- env$handle
  }
  handle
}

qx_attach <- function(env, call) {
  if (env$kind == "view") {
    attach_view(env, call)
  } else {
    # An object restored from a file of its own finds the pair open, in the same mode, by the
    # object it was saved apart from (a matrix and its view in separate .rds files): both use
    # the one open pair rather than collide.
    holder <- pair_holder(env$file, env)
    if (!is.null(holder) && identical(holder$read_only, env$read_only)) {
      env$handle <- holder$handle
    } else {
      attach_matrix(env, call)
    }
  }
  qx_attach_info(env, call)
}

# Pairs open in this session, by the module's pair name: the object (its environment) that
# opened each, held by a weak reference, so that the table keeps no object alive.
qx_open_pairs <- new.env(parent = emptyenv())

# The live object other than `env` that holds the pair `base` open, or NULL.
pair_holder <- function(base, env) {
  ref <- qx_open_pairs[[base]]
  if (is.null(ref)) return(NULL)
  holder <- qx_run(C_weak_ref_value_R, ref, call = NULL, null_ok = TRUE)
  if (!is.environment(holder) || identical(holder, env) || !isFALSE(holder$closed) ||
      is.null(holder$handle) || identical(holder$handle, qx_null_handle)) {
    return(NULL)
  }
  holder
}

qx_attach_info <- function(env, call) {
  # A pair opened anew may have been renamed meanwhile.
  env$names <- NULL
  info <- qx_run(C_get_info_R, env$handle, call = call)
  env$dim <- info[1:2]
  if (env$kind == "matrix") env$type <- type_name(info[3L])
}

attach_matrix <- function(env, call, missing = "is gone") {
  # The opening puts back a pair whose replacement was killed half way; so does this check.
  if (!all(file.exists(pair_files(env$file)))) qx_run(C_recover_pair_R, env$file, call = call)
  if (!all(file.exists(pair_files(env$file)))) {
    qx_stop(call, "the file pair '", env$file, "' (.tni and .tnd) ", missing)
  }
  env$handle <- tryCatch(
    qx_run(C_open_FileMatrix_R, env$file, env$cache_mb, env$read_only, call = call,
           about = env$file),
    quendrix_error = function(e) stop(explain_open_failure(env$file, e, call))
  )
  if (is.null(pair_holder(env$file, env))) {
    assign(env$file, qx_run(C_weak_ref_R, env, call = call), envir = qx_open_pairs)
  }
}

# A failed opening explained in the user's terms when the files are at fault: what is wrong with
# which file, and what to do. Any other failure (a lock, a writer elsewhere) as it was reported.
explain_open_failure <- function(base, e, call) {
  check <- tryCatch(qx_run(C_pair_check_R, base, call = call), error = function(e2) NULL)
  if (is.null(check)) return(e)
  n <- check[[1L]]
  files <- qx_pair(base, call)
  bytes <- function(k) format(n[k], big.mark = ",", scientific = FALSE)
  message <- switch(as.character(n[1L]),
    "2" = paste0("'", files[2L], "' is not the index file of a matrix pair",
                 first_bytes_shown(check[[2L]]), ": a text table is read into a pair with ",
                 "qx_import_text()"),
    "3" = paste0("the index file '", files[2L], "' holds ", bytes(2L), " bytes, where the names ",
                 "of ", n[4L], " rows and ", n[5L], " columns need ", bytes(3L), ": it was cut ",
                 "short or overwritten; restore the pair from a copy"),
    "4" = paste0("the data file '", files[3L], "' holds ", bytes(2L), " bytes, where ", n[4L],
                 " x ", n[5L], " elements of type \"", type_name(n[6L]), "\" need ", bytes(3L),
                 ": it was cut short or belongs to another pair; restore the pair from a copy"),
    "5" = paste0("the file pair '", base, "' holds ", bytes(2L), " column",
                 if (n[2L] != 1) "s", " past the ones it counts, left by an addition of columns ",
                 "that was interrupted: open it with read_only = FALSE, which cuts ",
                 if (n[2L] != 1) "them" else "it", " off and recovers the pair as it was"),
    NULL
  )
  if (is.null(message)) return(e)
  qx_condition(message, call, c("quendrix_error", "error"), e$reports)
}

# " (it starts with ...)" for a file's first bytes: as text when they are text, else in hex.
first_bytes_shown <- function(first) {
  if (!length(first)) return(" (it is empty)")
  codes <- as.integer(first)
  text <- all(codes >= 32L & codes < 127L | codes %in% c(9L, 10L, 13L))
  shown <- if (text) encodeString(rawToChar(first), quote = "\"") else
    paste(as.character(first[seq_len(min(8L, length(first)))]), collapse = " ")
  paste0(" (it starts with ", if (text) "" else "the bytes ", shown, ")")
}

attach_view <- function(env, call) {
  # The view is made in the module's view of the parent as it is now: reopened if need be.
  view <- qx_run(C_create_FilteredMatrixFromAbstractMatrix_R, qx_handle(env$parent, call),
                 call = call)
  env$handle <- qx_run(C_setFilteredArea_R, view, env$cols, env$rows, call = call)
}

# Opening, creating and closing ----------------------------------------------------------------

qx_open <- function(file, read_only = TRUE, cache_mb = 64) {
  call <- sys.call()
  base <- qx_base_name(check_string(file, "file", call), call)
  read_only <- check_flag(read_only, "read_only", call)
  cache_mb <- check_count(cache_mb, "cache_mb", call, min = 1)
  x <- new_qx_object("matrix", file = base, read_only = read_only, cache_mb = cache_mb,
                     type = NA_character_)
  if (!read_only && qx_run(C_pair_open_R, base, call = call)[2L]) {
    qx_stop(call, "the file pair '", base, "' is open for writing in this session: close the ",
            "object that writes it (qx_close) first, or open it with read_only = TRUE")
  }
  attach_matrix(x$env, call, missing = "does not exist")
  qx_attach_info(x$env, call)
  x
}

qx_create <- function(file, nrow, ncol, type = "double", dimnames = NULL, cache_mb = 64,
                      overwrite = FALSE, reserve = FALSE) {
  call <- sys.call()
  base <- qx_base_name(check_string(file, "file", call), call)
  nrow <- check_count(nrow, "nrow", call)
  ncol <- check_count(ncol, "ncol", call)
  code <- type_code(type, call)
  cache_mb <- check_count(cache_mb, "cache_mb", call, min = 1)
  if (!is.null(dimnames)) dimnames <- check_dimnames(dimnames, c(nrow, ncol), call)
  reserve <- check_flag(reserve, "reserve", call)
  # A sparse data file, as peers make them: a mistyped size costs no disk until written. With
  # `reserve`, its room is reserved now, so that a full disk refuses here, not at a later write.
  new_pair(base, nrow, ncol, code, overwrite, call,
           if (!is.null(dimnames)) function(x) write_dimnames(x, dimnames, call),
           reserve = reserve)
  qx_open(base, read_only = FALSE, cache_mb = cache_mb)
}

qx_close <- function(x) {
  call <- sys.call()
  env <- qx_env(x, call)
  if (env$closed) return(invisible(FALSE))
  if (!is.null(env$handle)) {
    entry <- if (env$kind == "view") C_disconnectFiltered_R else C_disconnect_R
    release <- function() qx_run(entry, env$handle, call = call, null_ok = TRUE)
    # Views that are no longer reachable still hold a matrix or a view until they are collected.
    tryCatch(release(), quendrix_error = function(e) {
      gc()
      tryCatch(release(), quendrix_error = function(e) stop(used_by_views(x, env, call, e)))
    })
  }
  env$handle <- NULL
  env$closed <- TRUE
  invisible(TRUE)
}

# The refusal to close an object that live views still read, naming the views of the workspace.
used_by_views <- function(x, env, call, e) {
  views <- workspace_objects(function(obj) {
    if (!inherits(obj, "qx_view")) return(FALSE)
    repeat {
      obj <- obj$env$parent
      if (identical(obj$env, env)) return(TRUE)
      if (obj$env$kind != "view") return(FALSE)
    }
  })
  what <- paste0(if (env$kind == "view") "the view of '" else "the matrix '", qx_shown(x), "'")
  message <- if (length(views)) {
    paste0(what, " is still used by the view", if (length(views) > 1L) "s", " ",
           paste0("'", views, "'", collapse = ", "), ": close ",
           if (length(views) > 1L) "them" else "it", " first with ",
           paste0("qx_close(", views, ")", collapse = ", "))
  } else {
    paste0(what, " is still used by live views of it: close them first with qx_close()")
  }
  qx_condition(message, call, c("quendrix_error", "error"), e$reports)
}

# The names of the open objects of the user's workspace for which keep(object) is TRUE, for
# messages that say which objects to close.
workspace_objects <- function(keep) {
  env <- globalenv()
  found <- character(0)
  for (name in ls(env, all.names = TRUE)) {
    obj <- get0(name, envir = env, inherits = FALSE)
    if (inherits(obj, "qx_matrix") && is.list(obj) && is.environment(obj$env) &&
        isFALSE(obj$env$closed) && isTRUE(keep(obj))) {
      found <- c(found, name)
    }
  }
  found
}

qx_is_open <- function(x) {
  call <- sys.call()
  env <- qx_env(x, call)
  !env$closed && !is.null(env$handle) && !identical(env$handle, qx_null_handle)
}

# Properties ----------------------------------------------------------------------------------

qx_file <- function(x) {
  qx_env(x, sys.call())
  qx_root(x)$env$file
}

qx_type <- function(x) {
  call <- sys.call()
  qx_handle(x, call)
  qx_root(x)$env$type
}

qx_is_read_only <- function(x) {
  call <- sys.call()
  qx_handle(x, call)
  qx_root(x)$env$read_only
}

qx_set_read_only <- function(x, read_only = TRUE) {
  call <- sys.call()
  read_only <- check_flag(read_only, "read_only", call)
  root <- qx_root(x)
  qx_run(C_setReadOnly_R, qx_handle(root, call), read_only, call = call, ok = isTRUE,
         what = paste0("the matrix '", qx_file(x), "' cannot be made ",
                       if (read_only) "read-only" else "writable"))
  root$env$read_only <- read_only
  invisible(x)
}

qx_cache_size <- function(x) {
  call <- sys.call()
  qx_run(C_get_cachesizeMb_R, qx_handle(qx_root(x), call), call = call)
}

`qx_cache_size<-` <- function(x, value) {
  call <- sys.call()
  value <- check_count(value, "value", call, min = 1)
  root <- qx_root(x)
  qx_run(C_set_cachesizeMb_R, qx_handle(root, call), value, call = call)
  root$env$cache_mb <- value
  x
}
