# A pair as a backend of Bioconductor's DelayedArray: a seed that reads blocks through the module
# and reopens its pair in any process, DelayedArray subclasses over it, and a realization sink that
# writes any DelayedArray block by block into a new pair.
#
# DelayedArray is optional and slow to load, so nothing here loads it. The seed class needs only
# the methods package and is defined with the package. The classes that extend DelayedArray's
# (QuendrixArray, QuendrixMatrix, QuendrixRealizationSink) and the methods on its generics are
# made by register_delayed_array() when DelayedArray loads, or at quendrix's load when DelayedArray
# is loaded already (see .onLoad). The methods go into qx_s4. The classes go into the namespace at
# quendrix's load, where a process that meets an object of theirs first finds them (the class
# lookup loads quendrix then); after it the namespace is sealed and they go into qx_s4 too, whence
# the class table of the session serves them.

if (!methods::isClass("qx_view")) methods::setOldClass(c("qx_view", "qx_matrix"))

qx_s4 <- new.env(parent = environment())

# State of the registration: `ns`, the DelayedArray namespace the classes were made for.
qx_delayed <- new.env(parent = emptyenv())

# The seed ----------------------------------------------------------------------------------------
#
# Slots: the pair's base name, its element type and dimensions; the dimensions and names of the
# seed; the selection of a view in the pair's rows and columns (NULL: all of them); and `state`,
# an environment holding the object the blocks are read from (`x`) and the process it belongs to.
methods::setClass("QuendrixArraySeed", slots = c(
  filepath = "character", element_type = "character", pair_dim = "integer", dim = "integer",
  dimnames = "list", rows = "ANY", cols = "ANY", state = "environment"
))

QuendrixArraySeed <- function(x) {
  call <- sys.call()
  if (is.character(x)) x <- qx_open(check_string(x, "x", call))
  qx_live_env(x, call)
  rows <- NULL
  cols <- NULL
  node <- x
  while (node$env$kind == "view") {
    rows <- if (is.null(rows)) node$env$rows else node$env$rows[rows]
    cols <- if (is.null(cols)) node$env$cols else node$env$cols[cols]
    node <- node$env$parent
  }
  # The seed reads the pair itself, in the pair's rows and columns: it holds no view, which would
  # keep the matrix from being closed.
  state <- new.env(parent = emptyenv())
  state$x <- node
  state$pid <- Sys.getpid()
  names <- dimnames(x)
  methods::new("QuendrixArraySeed", filepath = qx_file(x), element_type = qx_type(x),
               pair_dim = as.integer(dim(node)), dim = as.integer(dim(x)),
               dimnames = if (is.null(names)) list(NULL, NULL) else names,
               rows = rows, cols = cols, state = state)
}

methods::setMethod("dim", "QuendrixArraySeed", function(x) x@dim)

methods::setMethod("dimnames", "QuendrixArraySeed", function(x) {
  if (is.null(x@dimnames[[1L]]) && is.null(x@dimnames[[2L]])) NULL else x@dimnames
})

methods::setMethod("show", "QuendrixArraySeed", function(object) {
  cat("QuendrixArraySeed of '", object@filepath, "' (", object@element_type, "), ",
      object@dim[1L], " x ", object@dim[2L], if (!is.null(object@rows)) " (a selection)", "\n",
      sep = "")
})

# The type of the blocks: the integer types whose every value is an R integer read as integers.
seed_type <- function(seed) {
  if (seed@element_type %in% c("uchar", "char", "ushort", "short", "int")) "integer" else "double"
}

# The pair the seed reads from in this process. In the session that made it, the object it was
# made from (the matrix of a view), while that stays open; anywhere else (a worker, a restored
# seed) and after qx_close, its pair reopened read-only, so that readers never write its header.
seed_source <- function(seed, call) {
  state <- seed@state
  x <- state$x
  if (identical(state$pid, Sys.getpid()) && !is.null(x) && qx_is_open(x)) return(x)
  if (!pair_exists(seed@filepath)) {
    qx_stop(call, "the file pair '", seed@filepath, "' of this QuendrixArraySeed is gone; ",
            "if it was moved, give its new name with path(x) <- name")
  }
  x <- open_seed_pair(seed, seed@filepath, call)
  state$x <- x
  state$pid <- Sys.getpid()
  x
}

# The pair `base` read-only, after checking that it has the dimensions of the seed's pair.
open_seed_pair <- function(seed, base, call) {
  x <- qx_open(base, read_only = TRUE)
  if (!identical(as.integer(dim(x)), seed@pair_dim)) {
    d <- dim(x)
    qx_close(x)
    qx_stop(call, "the file pair '", base, "' is ", d[1L], " x ", d[2L], ", not ",
            seed@pair_dim[1L], " x ", seed@pair_dim[2L], " as when the seed was made")
  }
  x
}

# path(x) <- name: the seed reads the pair under its new name, which must have its dimensions
# (a SummarizedExperiment whose pairs were moved or copied elsewhere).
seed_relocate <- function(object, value) {
  call <- sys.call(-1L)
  base <- qx_base_name(check_string(value, "value", call), call)
  if (!pair_exists(base)) qx_stop(call, "the file pair '", base, "' does not exist")
  x <- open_seed_pair(object, base, call)
  state <- new.env(parent = emptyenv())
  state$x <- x
  state$pid <- Sys.getpid()
  object@filepath <- base
  object@state <- state
  object
}

# extract_array's contract: an ordinary array of the selected rows and columns (NULL: all of
# them), without names, of the seed's type.
seed_extract <- function(x, index) {
  src <- seed_source(x, sys.call(-1L))
  i <- index[[1L]]
  j <- index[[2L]]
  if (!is.null(x@rows)) {
    i <- if (is.null(i)) x@rows else x@rows[i]
    j <- if (is.null(j)) x@cols else x@cols[j]
  }
  block <- if (is.null(i) && is.null(j)) src[, , drop = FALSE] else if (is.null(i)) {
    src[, j, drop = FALSE]
  } else if (is.null(j)) {
    src[i, , drop = FALSE]
  } else {
    src[i, j, drop = FALSE]
  }
  dimnames(block) <- NULL
  # A "uint" block whose values all fit R's integers comes as integers. (An "int" block holding
  # -2,147,483,648, which no R integer holds, stays double.)
  if (is.integer(block) && seed_type(x) == "double") storage.mode(block) <- "double"
  block
}

# The sink -----------------------------------------------------------------------------------------

# Where DelayedArray's own results land once setAutoRealizationBackend("QuendrixArray") is set,
# and writeQuendrixArray() without a file: new pairs in this directory, R's session directory
# unless options(quendrix.realization_dir =) names another.
qx_realization_file <- function(call) {
  dir <- getOption("quendrix.realization_dir", tempdir())
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !nzchar(dir)) {
    qx_stop(call, "options(quendrix.realization_dir =) must be a directory name")
  }
  if (!dir.exists(dir) && !dir.create(dir, recursive = TRUE, showWarnings = FALSE)) {
    qx_stop(call, "cannot create the directory '", dir, "' of options(quendrix.realization_dir)")
  }
  tempfile("realized", tmpdir = dir)
}

# A sink writes a new pair under a temporary name beside its own, reserved at its full size, and
# publishes it when closed: an abandoned or failed realization leaves that name as it was.
# `state` holds the writable object (out), both names, the range report of the writes so far and
# whether it was published.
QuendrixRealizationSink <- function(dim, dimnames = NULL, type = "double", file = NULL,
                                    element_type = NULL, overwrite = FALSE) {
  call <- sys.call()
  need_delayed_array(call)
  if (!is.numeric(dim) || length(dim) != 2L || anyNA(dim) || any(dim < 0) ||
      any(dim > .Machine$integer.max) || any(dim != trunc(dim))) {
    qx_stop(call, "a file pair holds a matrix: 'dim' must be two whole numbers, the rows and ",
            "the columns")
  }
  dim <- as.integer(dim)
  type <- check_string(type, "type", call)
  if (!type %in% c("double", "integer", "logical")) {
    qx_stop(call, "a file pair holds numbers: cannot write elements of type \"", type, "\"")
  }
  if (is.null(element_type)) element_type <- if (type == "double") "double" else "int"
  code <- type_code(element_type, call)
  if (!is.null(dimnames)) dimnames <- check_dimnames(dimnames, dim, call)
  base <- qx_base_name(if (is.null(file)) qx_realization_file(call) else {
    check_string(file, "file", call)
  }, call)
  # A pair of that name is replaced when the new one is published, and stays if it never is.
  check_destination(base, overwrite, call)
  what <- paste0("cannot create the file pair '", base, "'")
  temporary <- qx_run(C_temporary_pair_name_R, base, call = call, what = what)
  state <- new.env(parent = emptyenv())
  state$base <- base
  state$temporary <- temporary
  state$published <- FALSE
  state$report <- NULL
  reg.finalizer(state, discard_sink, onexit = TRUE)
  ok <- FALSE
  on.exit(if (!ok) discard_sink(state))
  qx_run(C_ini_empty_FileMatrix_R, temporary, dim[2L], dim[1L], code, call = call, what = what)
  qx_run(C_reserve_pair_R, temporary, call = call, what = what)
  state$out <- qx_open(temporary, read_only = FALSE, cache_mb = 1)
  if (!is.null(dimnames)) write_dimnames(state$out, dimnames, call)
  ok <- TRUE
  methods::new("QuendrixRealizationSink", dim = dim, dimnames = if (is.null(dimnames)) {
    list(NULL, NULL)
  } else dimnames, type = type, element_type = qx_types$name[code], state = state)
}

# Closes and removes the temporary pair of a sink that was never published.
discard_sink <- function(state) {
  if (isTRUE(state$published) || is.null(state$temporary)) return(invisible())
  if (!is.null(state$out)) try(qx_close(state$out), silent = TRUE)
  try(qx_run(C_remove_temporary_pair_R, state$temporary, call = NULL), silent = TRUE)
  state$temporary <- NULL
  invisible()
}

live_sink_state <- function(sink, call) {
  state <- sink@state
  if (state$published || is.null(state$temporary)) {
    qx_stop(call, "the realization sink of '", state$base, "' is closed")
  }
  state
}

sink_write_block <- function(sink, viewport, block) {
  call <- sys.call(-1L)
  state <- live_sink_state(sink, call)
  if (!is.array(block)) block <- as.array(block)
  index <- DelayedArray::makeNindexFromArrayViewport(viewport, expand.RangeNSBS = TRUE)
  rows <- if (is.null(index[[1L]])) seq_len(sink@dim[1L]) else index[[1L]]
  cols <- if (is.null(index[[2L]])) seq_len(sink@dim[2L]) else index[[2L]]
  state$report <- join_range(state$report, write_block(state$out, rows, cols, block, call))
  sink
}

# Closing publishes the pair under its name; one warning tells of the values its element type
# could not store.
sink_close <- function(con, call = sys.call(-1L)) {
  state <- con@state
  if (state$published) return(invisible(NULL))
  live_sink_state(con, call)
  qx_close(state$out)
  state$out <- NULL
  qx_run(C_publish_pair_R, state$temporary, state$base, call = call,
         what = paste0("cannot create the file pair '", state$base, "'"))
  state$published <- TRUE
  if (!is.null(state$report)) {
    final <- qx_open(state$base)
    on.exit(qx_close(final))
    range_warning(final, state$report, call)
  }
  invisible(NULL)
}

sink_seed <- function(sink, call) {
  state <- sink@state
  if (!state$published) {
    qx_stop(call, "close the realization sink of '", state$base, "' before using its pair")
  }
  QuendrixArraySeed(state$base)
}

# Writing ------------------------------------------------------------------------------------------

need_delayed_array <- function(call) {
  if (!requireNamespace("DelayedArray", quietly = TRUE)) {
    qx_stop(call, "this needs the Bioconductor package DelayedArray, which is not installed")
  }
  register_delayed_array()
}

QuendrixArray <- function(x) {
  call <- sys.call()
  need_delayed_array(call)
  if (!methods::is(x, "QuendrixArraySeed")) x <- QuendrixArraySeed(x)
  DelayedArray::DelayedArray(x)
}

# Any matrix-like object DelayedArray can read (a DelayedArray, an ordinary or a sparse matrix),
# written block by block into a new pair of element type `type` (by default "double" for
# doubles, "int" otherwise). The sink's blocks are whole columns, the pair's own layout.
write_delayed <- function(x, file, type, overwrite, verbose, call) {
  need_delayed_array(call)
  d <- dim(x)
  if (length(d) != 2L) {
    qx_stop(call, "a file pair holds a matrix: 'x' must have two dimensions, not ", length(d))
  }
  sink <- QuendrixRealizationSink(d, dimnames(x), DelayedArray::type(x), file = file,
                                  element_type = type, overwrite = overwrite)
  on.exit(discard_sink(sink@state))
  DelayedArray::BLOCK_write_to_sink(sink, x, verbose = verbose)
  sink_close(sink, call)
  sink@state$base
}

writeQuendrixArray <- function(x, file = NULL, type = NULL, overwrite = FALSE, verbose = NA) {
  call <- sys.call()
  base <- write_delayed(x, file, type, overwrite, verbose, call)
  QuendrixArray(base)
}

# as_qx() of a DelayedArray: its pair, open for writing.
as_qx_delayed <- function(x, file, type, cache_mb, overwrite, call) {
  cache_mb <- check_count(cache_mb, "cache_mb", call, min = 1)
  base <- write_delayed(x, check_string(file, "file", call), type, overwrite, NA, call)
  qx_open(base, read_only = FALSE, cache_mb = cache_mb)
}

# Registration -------------------------------------------------------------------------------------

# The realization backends DelayedArray knows are a table of its own, which offers no way to add
# one: the row of QuendrixArray goes into it, so that realize(x, BACKEND = "QuendrixArray") and
# setAutoRealizationBackend("QuendrixArray") find the sink.
register_backend <- function(ns) {
  table <- get(".SUPPORTED_REALIZATION_BACKENDS", envir = ns, inherits = FALSE)
  if (!is.data.frame(table) || "QuendrixArray" %in% table$BACKEND) return(invisible(FALSE))
  row <- data.frame(BACKEND = "QuendrixArray", package = "quendrix",
                    realization_sink_class = "QuendrixRealizationSink", stringsAsFactors = FALSE)
  table <- rbind(table, row[names(table)])
  locked <- bindingIsLocked(".SUPPORTED_REALIZATION_BACKENDS", ns)
  if (locked) unlockBinding(".SUPPORTED_REALIZATION_BACKENDS", ns)
  assign(".SUPPORTED_REALIZATION_BACKENDS", table, envir = ns)
  if (locked) lockBinding(".SUPPORTED_REALIZATION_BACKENDS", ns)
  invisible(TRUE)
}

# Makes the classes and methods once per DelayedArray namespace: the classes in `where`, the
# methods always in qx_s4, because setMethod() places a copy of a generic it cannot see from its
# `where` there, and DelayedArray's write_block would mask the module's own.
register_delayed_array <- function(where = qx_s4) {
  da <- asNamespace("DelayedArray")
  if (identical(qx_delayed$ns, da)) return(invisible(FALSE))
  set_method <- function(f, signature, definition) {
    methods::setMethod(f, signature, definition, where = qx_s4)
  }
  set_class <- function(...) methods::setClass(..., where = where, package = "quendrix")

  set_method(DelayedArray::extract_array, "QuendrixArraySeed", seed_extract)
  set_method(DelayedArray::chunkdim, "QuendrixArraySeed", function(x) c(x@dim[1L], 1L))
  set_method(DelayedArray::path, "QuendrixArraySeed", function(object, ...) object@filepath)
  set_method(DelayedArray::`path<-`, "QuendrixArraySeed", function(object, ..., value) {
    seed_relocate(object, value)
  })
  set_method(DelayedArray::type, "QuendrixArraySeed", function(x) seed_type(x))

  set_class("QuendrixArray", contains = "DelayedArray", slots = c(seed = "QuendrixArraySeed"))
  set_class("QuendrixMatrix", contains = c("QuendrixArray", "DelayedMatrix"))
  set_method(DelayedArray::matrixClass, "QuendrixArray", function(x) "QuendrixMatrix")
  set_method(DelayedArray::DelayedArray, "QuendrixArraySeed", function(seed) {
    DelayedArray::new_DelayedArray(seed, Class = "QuendrixArray")
  })
  set_method(DelayedArray::DelayedArray, "qx_matrix", function(seed) {
    DelayedArray::DelayedArray(QuendrixArraySeed(seed))
  })

  set_class("QuendrixRealizationSink", contains = "RealizationSink", slots = c(
    dim = "integer", dimnames = "list", type = "character", element_type = "character",
    state = "environment"
  ))
  set_method("dim", "QuendrixRealizationSink", function(x) x@dim)
  set_method("dimnames", "QuendrixRealizationSink", function(x) {
    if (is.null(x@dimnames[[1L]]) && is.null(x@dimnames[[2L]])) NULL else x@dimnames
  })
  set_method(DelayedArray::type, "QuendrixRealizationSink", function(x) x@type)
  set_method(DelayedArray::chunkdim, "QuendrixRealizationSink", function(x) c(x@dim[1L], 1L))
  set_method(DelayedArray::write_block, "QuendrixRealizationSink", sink_write_block)
  set_method(DelayedArray::close, "QuendrixRealizationSink", function(con) {
    sink_close(con, sys.call())
  })

  set_as <- function(from, to, def) methods::setAs(from, to, def, where = qx_s4)
  set_as("QuendrixRealizationSink", "QuendrixArraySeed", function(from) sink_seed(from, NULL))
  for (to in c("QuendrixArray", "DelayedArray")) {
    set_as("QuendrixRealizationSink", to, function(from) {
      DelayedArray::DelayedArray(sink_seed(from, NULL))
    })
  }
  to_pair <- function(from) writeQuendrixArray(from)
  for (from in c("ANY", "DelayedArray")) set_as(from, "QuendrixArray", to_pair)
  for (from in c("ANY", "DelayedMatrix")) set_as(from, "QuendrixMatrix", to_pair)

  register_backend(da)
  qx_delayed$ns <- da
  invisible(TRUE)
}
