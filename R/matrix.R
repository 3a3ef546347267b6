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
  structure(list(env = env), class = if (kind == "view") c("qx_view", "qx_matrix") else "qx_matrix")
}

qx_env <- function(x, call) {
  if (!inherits(x, "qx_matrix") || !is.environment(x$env) || !is.logical(x$env$closed)) {
    qx_stop(call, "expected a matrix on disk (made by qx_open, qx_create, as_qx or qx_view)")
  }
  x$env
}

qx_root <- function(x) {
  while (x$env$kind == "view") x <- x$env$parent
  x
}

qx_closed <- function(x, env, call) {
  qx_stop(call, "the ", if (env$kind == "view") "view of '" else "matrix '", qx_file(x),
          "' is closed")
}

# The environment of an object that is open.
qx_live_env <- function(x, call) {
  env <- if (is.list(x)) x$env
  if (!is.environment(env) || !isFALSE(env$closed)) {
    env <- qx_env(x, call)
    if (env$closed) qx_closed(x, env, call)
  }
  env
}

# Runs entry(handle, ...) in one call of the module, for the calls made most often: a released
# handle (or one not made yet) takes qx_with's way, where the object reopens its pair first.
qx_fast <- function(x, call, entry, ...) qx_fast_env(qx_live_env(x, call), x, call, entry, ...)

# The same for an object whose environment `env` is known to be open.
qx_fast_env <- function(env, x, call, entry, ...) {
  handle <- env$handle
  if (!is.null(handle)) {
    res <- .External(C_qx_call, entry, handle, ...)
    if (!is.null(res) && !inherits(res, "qx_reports")) return(res)
    res <- qx_reported(res, call, FALSE, NULL, qx_file(x), FALSE, TRUE, NULL)
    if (!inherits(res, "qx_released")) return(res)
  }
  qx_with(x, call, function(h) qx_run(entry, h, ..., call = call, released = TRUE))
}

# Runs run(handle) on the object's handle, in one call of the module. A handle restored by
# readRDS or from a saved workspace has been released: the call reports so, and the object
# reopens its pair in the mode it had, or rebuilds its selection, and runs once more.
qx_with <- function(x, call, run) {
  env <- qx_live_env(x, call)
  if (is.null(env$handle)) qx_attach(env, call)
  res <- run(env$handle)
  if (inherits(res, "qx_released")) {
    qx_attach(env, call)
    res <- run(env$handle)
  }
  res
}

# The object's live handle, for calls that pass it to something other than one entry point.
qx_handle <- function(x, call = sys.call(-1L)) {
  qx_with(x, call, function(h) {
    qx_run("get_info_R", h, call = call, released = TRUE)
    h
  })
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
  holder <- qx_run("weak_ref_value_R", ref, call = NULL, null_ok = TRUE)
  if (!is.environment(holder) || identical(holder, env) || !isFALSE(holder$closed) ||
      is.null(holder$handle) ||
      !identical(qx_run("externalptr_is_null", holder$handle, call = NULL), FALSE)) {
    return(NULL)
  }
  holder
}

qx_attach_info <- function(env, call) {
  # A pair opened anew may have been renamed meanwhile.
  env$names <- NULL
  info <- qx_run("get_info_R", env$handle, call = call)
  env$dim <- info[1:2]
  if (env$kind == "matrix") env$type <- type_name(info[3L])
}

attach_matrix <- function(env, call, missing = "is gone") {
  if (!all(file.exists(pair_files(env$file)))) {
    qx_stop(call, "the file pair '", env$file, "' (.tni and .tnd) ", missing)
  }
  env$handle <- qx_run("open_FileMatrix_R", env$file, env$cache_mb, env$read_only, call = call,
                       about = env$file)
  if (is.null(pair_holder(env$file, env))) {
    assign(env$file, qx_run("weak_ref_R", env, call = call), envir = qx_open_pairs)
  }
}

attach_view <- function(env, call) {
  # The view is made in the module's view of the parent as it is now: reopened if need be.
  env$handle <- qx_with(env$parent, call, function(h) {
    view <- qx_run("create_FilteredMatrixFromAbstractMatrix_R", h, call = call, released = TRUE)
    if (inherits(view, "qx_released")) return(view)
    qx_run("setFilteredArea_R", view, env$cols, env$rows, call = call)
  })
}

# Opening, creating and closing ----------------------------------------------------------------

qx_open <- function(file, read_only = TRUE, cache_mb = 64) {
  call <- sys.call()
  base <- qx_base_name(check_string(file, "file", call), call)
  read_only <- check_flag(read_only, "read_only", call)
  cache_mb <- check_count(cache_mb, "cache_mb", call, min = 1)
  x <- new_qx_object("matrix", file = base, read_only = read_only, cache_mb = cache_mb,
                     type = NA_character_)
  if (!read_only && qx_run("pair_open_R", base, call = call)[2L]) {
    qx_stop(call, "the file pair '", base, "' is open for writing in this session: close the ",
            "object that writes it (qx_close) first, or open it with read_only = TRUE")
  }
  attach_matrix(x$env, call, missing = "does not exist")
  qx_attach_info(x$env, call)
  x
}

qx_create <- function(file, nrow, ncol, type = "double", dimnames = NULL, cache_mb = 64,
                      overwrite = FALSE) {
  call <- sys.call()
  base <- qx_base_name(check_string(file, "file", call), call)
  nrow <- check_count(nrow, "nrow", call)
  ncol <- check_count(ncol, "ncol", call)
  code <- type_code(type, call)
  cache_mb <- check_count(cache_mb, "cache_mb", call, min = 1)
  if (!is.null(dimnames)) dimnames <- check_dimnames(dimnames, c(nrow, ncol), call)
  # Complete when published, its room reserved, so that later writes find it.
  new_pair(base, nrow, ncol, code, overwrite, call,
           if (!is.null(dimnames)) function(x) write_dimnames(x, dimnames, call))
  qx_open(base, read_only = FALSE, cache_mb = cache_mb)
}

qx_close <- function(x) {
  call <- sys.call()
  env <- qx_env(x, call)
  if (env$closed) return(invisible(FALSE))
  if (!is.null(env$handle)) {
    entry <- if (env$kind == "view") "disconnectFiltered_R" else "disconnect_R"
    release <- function() qx_run(entry, env$handle, call = call, null_ok = TRUE)
    # Views that are no longer reachable still hold a matrix or a view until they are collected.
    tryCatch(release(), quendrix_error = function(e) {
      gc()
      release()
    })
  }
  env$handle <- NULL
  env$closed <- TRUE
  invisible(TRUE)
}

qx_is_open <- function(x) {
  call <- sys.call()
  env <- qx_env(x, call)
  !env$closed && !is.null(env$handle) &&
    identical(qx_run("externalptr_is_null", env$handle, call = call), FALSE)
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
  qx_with(root, call, function(h) {
    qx_run("setReadOnly_R", h, read_only, call = call, released = TRUE, ok = isTRUE,
           what = paste0("the matrix '", qx_file(x), "' cannot be made ",
                         if (read_only) "read-only" else "writable"))
  })
  root$env$read_only <- read_only
  invisible(x)
}

qx_cache_size <- function(x) {
  call <- sys.call()
  qx_with(qx_root(x), call, function(h) {
    qx_run("get_cachesizeMb_R", h, call = call, released = TRUE)
  })
}

`qx_cache_size<-` <- function(x, value) {
  call <- sys.call()
  value <- check_count(value, "value", call, min = 1)
  root <- qx_root(x)
  qx_with(root, call, function(h) {
    qx_run("set_cachesizeMb_R", h, value, call = call, released = TRUE)
  })
  root$env$cache_mb <- value
  x
}
