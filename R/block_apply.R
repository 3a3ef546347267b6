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

# Run in a worker: the block `run` (rows or columns, by margin) of the selection, as an R matrix.
read_selected_block <- function(selection, margin, run) {
  # A small window: the block is read once, column after column.
  y <- qx_open(selection$file, read_only = TRUE, cache_mb = 1)
  on.exit(qx_close(y))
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

apply_r_function <- function(x, margin, fun, ..., block_mb = 64, progress = interactive(),
                             call = sys.call(-1L)) {
  if (!is.numeric(block_mb) || length(block_mb) != 1L || is.na(block_mb) || block_mb <= 0 ||
      !is.finite(block_mb)) {
    qx_stop(call, "'block_mb' must be a single positive number of megabytes")
  }
  if (!requireNamespace("future.apply", quietly = TRUE)) {
    qx_stop(call, "applying an R function needs the package future.apply")
  }
  d <- dim(x)
  n <- d[margin]
  blocks <- qx_blocks(n, d[3L - margin], block_mb, future::nbrOfWorkers())
  selection <- qx_selection(x)
  extra <- list(...)
  work <- function(run, tick) {
    res <- do.call(fun, c(list(read_selected_block(selection, margin, run)), extra))
    tick()
    res
  }
  run_blocks <- function(tick) {
    future.apply::future_lapply(blocks, work, tick = tick, future.seed = TRUE,
                                future.packages = "quendrix")
  }
  results <- if (progress && requireNamespace("progressr", quietly = TRUE)) {
    progressr::with_progress({
      p <- progressr::progressor(along = blocks)
      run_blocks(function() p())
    })
  } else {
    run_blocks(function() NULL)
  }
  combine_blocks(results, margin, lengths(blocks), call)
}
