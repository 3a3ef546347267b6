# Matrix and view objects. An object is a list holding one environment, so that copies of the
# object share its state (the handle, the file pair, the mode) the way they share the open pair.
#
# Fields of the environment:
#   kind      "matrix" or "view"
#   handle    the external pointer, NULL before the first opening and after closing
#   closed    TRUE once closed by the user: the object stays unusable, also after a restore
#   matrix:   file (base name of the pair), read_only, cache_mb, type (element type name)
#   view:     parent (the matrix or view it selects from), rows, cols (1-based, in the parent)

new_qx_object <- function(kind, ...) {
  env <- list2env(list(kind = kind, handle = NULL, closed = FALSE, ...), parent = emptyenv())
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

# Called on every operation, so without qx_do's console capture: the handles kept in the objects
# are always external pointers, for which the entry point prints nothing.
handle_live <- function(handle) {
  !is.null(handle) && identical(.Call("externalptr_is_null", handle, PACKAGE = "quendrix"), FALSE)
}

# The live handle of an object. A handle restored by readRDS or from a saved workspace has a null
# address: the object then reopens its pair in the mode it had, or rebuilds its selection.
qx_handle <- function(x, call = sys.call(-1L)) {
  env <- qx_env(x, call)
  if (env$closed) {
    qx_stop(call, "the ", if (env$kind == "view") "view of '" else "matrix '",
            qx_file(x), "' is closed")
  }
  if (!handle_live(env$handle)) {
    if (env$kind == "view") attach_view(env, call) else attach_matrix(env, call)
  }
  env$handle
}

attach_matrix <- function(env, call, missing = "is gone") {
  if (!all(file.exists(pair_files(env$file)))) {
    qx_stop(call, "the file pair '", env$file, "' (.tni and .tnd) ", missing)
  }
  env$handle <- qx_do(
    .Call("open_FileMatrix_R", env$file, env$cache_mb, env$read_only, PACKAGE = "quendrix"),
    call
  )
  env$type <- read_pair_type(env$file)
}

attach_view <- function(env, call) {
  parent <- qx_handle(env$parent, call)
  view <- qx_do(
    .Call("create_FilteredMatrixFromAbstractMatrix_R", parent, PACKAGE = "quendrix"), call
  )
  env$handle <- qx_do(
    .Call("setFilteredArea_R", view, env$cols, env$rows, PACKAGE = "quendrix"), call
  )
}

# The element type code is the first 16-bit field of the index file's header.
read_pair_type <- function(base) {
  con <- file(pair_files(base)[1L], "rb")
  on.exit(close(con))
  code <- readBin(con, "integer", n = 1L, size = 2L, signed = FALSE)
  if (length(code) == 1L && code >= 1L && code <= 8L) qx_types$name[code] else NA_character_
}

# Opening, creating and closing ----------------------------------------------------------------

qx_open <- function(file, read_only = TRUE, cache_mb = 64) {
  call <- sys.call()
  base <- qx_base_name(check_string(file, "file", call))
  read_only <- check_flag(read_only, "read_only", call)
  cache_mb <- check_count(cache_mb, "cache_mb", call, min = 1)
  x <- new_qx_object("matrix", file = base, read_only = read_only, cache_mb = cache_mb,
                     type = NA_character_)
  attach_matrix(x$env, call, missing = "does not exist")
  x
}

qx_create <- function(file, nrow, ncol, type = "double", dimnames = NULL, cache_mb = 64) {
  call <- sys.call()
  base <- qx_base_name(check_string(file, "file", call))
  nrow <- check_count(nrow, "nrow", call)
  ncol <- check_count(ncol, "ncol", call)
  code <- type_code(type, call)
  cache_mb <- check_count(cache_mb, "cache_mb", call, min = 1)
  if (!is.null(dimnames)) dimnames <- check_dimnames(dimnames, c(nrow, ncol), call)
  refuse_existing(base, call)
  x <- NULL
  with_new_pairs(base, on_failure = function() qx_close(x), {
    qx_do(.Call("ini_empty_FileMatrix_R", base, ncol, nrow, code, PACKAGE = "quendrix"), call)
    x <- qx_open(base, read_only = FALSE, cache_mb = cache_mb)
    if (!is.null(dimnames)) write_dimnames(x, dimnames, call)
  })
  x
}

qx_close <- function(x) {
  call <- sys.call()
  env <- qx_env(x, call)
  if (env$closed) return(invisible(FALSE))
  if (handle_live(env$handle)) {
    entry <- if (env$kind == "view") "disconnectFiltered_R" else "disconnect_R"
    release <- function() {
      qx_do(.Call(entry, env$handle, PACKAGE = "quendrix"), call, null_ok = TRUE)
    }
    # Views that are no longer reachable still hold a matrix or a view until they are collected.
    tryCatch(release(), error = function(e) {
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
  !env$closed && handle_live(env$handle)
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
  qx_do(.Call("setReadOnly_R", qx_handle(root, call), read_only, PACKAGE = "quendrix"), call,
        ok = isTRUE)
  root$env$read_only <- read_only
  invisible(x)
}

qx_cache_size <- function(x) {
  call <- sys.call()
  qx_do(.Call("get_cachesizeMb_R", qx_handle(qx_root(x), call), PACKAGE = "quendrix"), call)
}

`qx_cache_size<-` <- function(x, value) {
  call <- sys.call()
  value <- check_count(value, "value", call, min = 1)
  root <- qx_root(x)
  qx_do(.Call("set_cachesizeMb_R", qx_handle(root, call), value, PACKAGE = "quendrix"), call)
  root$env$cache_mb <- value
  x
}
