# Any R function over blocks of columns (or rows) of a matrix on disk, on the workers of the
# future framework: plan(sequential) by default, plan(multisession) for the cores of one machine,
# plan(cluster, workers = hosts) for machines that share a file system, or a batch scheduler's
# back-end, without a line of this code changing. Handles never cross processes: a worker gets
# the pair's file name and the selection, opens the pair read-only, reads its block and returns
# the block's results; only the calling process writes.

# Where the object's rows and columns lie in its pair: NULL for all of them.
qx_selection <- function(x) {
  env <- x$env
  if (env$kind == "matrix") return(list(file = env$file, rows = NULL, cols = NULL))
  up <- qx_selection(env$parent)
  pick <- function(outer, inner) if (is.null(outer)) inner else outer[inner]
  list(file = up$file, rows = pick(up$rows, env$rows), cols = pick(up$cols, env$cols))
}

# The block `run` (rows or columns, by margin) of the selection, as an R matrix, from y, the
# selection's pair opened by the worker.
read_selected_block <- function(y, selection, margin, run) {
  rows <- selection$rows
  cols <- if (is.null(selection$cols)) seq_len(ncol(y)) else selection$cols
  # All rows of a block of columns are read as whole columns.
  if (margin == 2L) {
    if (is.null(rows)) y[, cols[run], drop = FALSE] else y[rows, cols[run], drop = FALSE]
  } else {
    if (is.null(rows)) rows <- seq_len(nrow(y))
    y[rows[run], cols, drop = FALSE]
  }
}

# One job, run in a worker: the pair opened once, read-only with a small window (each block is
# read once, column after column), for a contiguous run of blocks; the function's results, one
# per block. Everything it needs comes as arguments: the pair's absolute name and the selection,
# never the caller's objects, whose handles mean nothing in another process.
qx_block_job <- function(selection, margin, blocks, fun, extra, tick) {
  y <- qx_open(selection$file, read_only = TRUE, cache_mb = 1)
  on.exit(qx_close(y))
  lapply(blocks, function(run) {
    res <- do.call(fun, c(list(read_selected_block(y, selection, margin, run)), extra))
    tick()
    res
  })
}

# Blocks of at most `block_mb` megabytes of doubles, and at least two for every worker, so that
# the workers share the work.
qx_blocks <- function(n, other, block_mb, workers) {
  if (n == 0L) return(list())
  per_block <- max(1, floor(block_mb * 1048576 / 8 / max(1, other)))
  pieces <- max(ceiling(n / per_block), min(n, 2L * workers))
  qx_chunks(n, pieces)
}

# Results of the blocks, in order: a vector with one value per row or column joins into one
# vector; a matrix with one column (margin 2) or row (margin 1) per element joins along them.
combine_blocks <- function(results, margin, sizes, call) {
  if (!length(results)) return(NULL)
  fits <- vapply(seq_along(results), function(k) {
    r <- results[[k]]
    if (is.matrix(r)) (if (margin == 2L) ncol(r) else nrow(r)) == sizes[k] else
      is.atomic(r) && length(r) == sizes[k]
  }, logical(1))
  if (!all(fits)) {
    qx_stop(call, "the function must return one value per ",
                  if (margin == 2L) "column" else "row",
                  " of its block (a vector of that length, or a matrix with that many ",
                  if (margin == 2L) "columns" else "rows", ")")
  }
  if (is.matrix(results[[1L]])) {
    if (margin == 2L) do.call(cbind, results) else do.call(rbind, results)
  } else {
    unlist(results, use.names = TRUE)
  }
}

# `f` with only the given objects around it, so that sending it to a worker sends nothing of the
# caller's frame (where matrices on disk, whose handles mean nothing elsewhere, live).
worker_function <- function(f, ...) {
  environment(f) <- list2env(list(...), parent = baseenv())
  f
}

# Splits the blocks into `jobs` contiguous runs of blocks.
qx_runs <- function(blocks, jobs) lapply(qx_chunks(length(blocks), jobs), function(k) blocks[k])

# The rows or columns of a run of blocks, for messages.
run_label <- function(blocks, margin, selection) {
  first <- blocks[[1L]][1L]
  last <- utils::tail(blocks[[length(blocks)]], 1L)
  side <- if (margin == 2L) "columns" else "rows"
  if (first == last) paste(substr(side, 1L, nchar(side) - 1L), first) else
    paste(side, first, "to", last)
}

# Sets the plan anew after a worker died: multisession and cluster plans would otherwise keep
# handing work to the dead worker's connection.
restart_workers <- function() {
  current <- future::plan("list")
  # Setting the same plan again keeps its workers; leaving it first shuts them down.
  tryCatch({
    future::plan(future::sequential)
    future::plan(current)
  }, error = function(e) NULL)
  invisible()
}

# The jobs' results, each job run as a future; a job whose future fails (the function's error,
# or its worker killed) runs again up to `retries` times, then fails the call naming its rows or
# columns.
run_jobs <- function(runs, launch, retries, margin, selection, call) {
  results <- vector("list", length(runs))
  pending <- seq_along(runs)
  for (attempt in 0:retries) {
    futures <- lapply(pending, function(i) tryCatch(launch(runs[[i]]), error = function(e) e))
    outcomes <- lapply(futures, function(f) {
      if (inherits(f, "error")) return(f)
      tryCatch(list(future::value(f)), error = function(e) e)
    })
    failed <- vapply(outcomes, inherits, logical(1), what = "error")
    results[pending[!failed]] <- lapply(outcomes[!failed], `[[`, 1L)
    if (!any(failed)) return(results)
    if (any(vapply(outcomes[failed], inherits, logical(1), what = "FutureError"))) {
      restart_workers()
    }
    first <- which(failed)[1L]
    error <- outcomes[[first]]
    pending <- pending[failed]
  }
  died <- inherits(error, "FutureError")
  label <- run_label(runs[[pending[1L]]], margin, selection)
  tries <- if (retries > 0L) paste0(" (", retries + 1L, " tries)") else ""
  message <- if (died) {
    paste0("the job of ", label, " of '", selection$file, "' did not finish", tries,
           ": its worker died or was stopped\n", conditionMessage(error))
  } else {
    paste0("the function failed on ", label, tries, ": ", conditionMessage(error))
  }
  stop(structure(class = c("quendrix_block_error", "quendrix_error", "error", "condition"),
                 list(message = message, call = call, parent = error)))
}

apply_r_function <- function(x, margin, fun, ..., block_mb = 64, retries = 0,
                             progress = interactive(), call = sys.call(-1L)) {
  if (!is.numeric(block_mb) || length(block_mb) != 1L || is.na(block_mb) || block_mb <= 0 ||
      !is.finite(block_mb)) {
    qx_stop(call, "'block_mb' must be a single positive number of megabytes")
  }
  if (!requireNamespace("future", quietly = TRUE)) {
    qx_stop(call, "applying an R function needs the package future")
  }
  retries <- check_count(retries, "retries", call, max = 100)
  d <- dim(x)
  n <- d[margin]
  workers <- future::nbrOfWorkers()
  if (!is.finite(workers)) workers <- max(1L, n)
  blocks <- qx_blocks(n, d[3L - margin], block_mb, workers)
  # A contiguous run of blocks for each worker, which opens the pair once for all of them.
  runs <- qx_runs(blocks, min(length(blocks), workers))
  selection <- qx_selection(x)
  extra <- list(...)
  job <- qx_block_job
  run_all <- function(tick) {
    launch <- function(run) {
      future::future(job(selection, margin, run, fun, extra, tick), seed = TRUE,
                     packages = "quendrix",
                     globals = list(job = job, selection = selection, margin = margin, run = run,
                                    fun = fun, extra = extra, tick = tick))
    }
    unlist(run_jobs(runs, launch, retries, margin, selection, call), recursive = FALSE)
  }
  results <- if (progress && requireNamespace("progressr", quietly = TRUE)) {
    progressr::with_progress({
      p <- progressr::progressor(along = blocks)
      run_all(worker_function(function() p(), p = p))
    })
  } else {
    run_all(worker_function(function() NULL))
  }
  combine_blocks(results, margin, lengths(blocks), call)
}
