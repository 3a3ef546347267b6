# The long native calls report their progress through progressr, as the R-level loops do.

test_that("transposition and text import report progress only when asked", {
  skip_if_not_installed("progressr")
  # progressr reports only in interactive sessions unless told otherwise.
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  dir <- scratch_dir()
  # Five blocks of the transposer; a table of three batches of lines, and one of a few lines,
  # imported and then transposed.
  x <- as_qx(matrix(as.double(1:150000), 50000), file.path(dir, "x"), progress = FALSE)
  qx_set_read_only(x, TRUE)
  many <- file.path(dir, "many.txt")
  writeLines(paste(1:140000, 2, 3), many)
  few <- file.path(dir, "few.txt")
  writeLines(paste(1:20, 2, 3), few)
  n <- 0L
  calls <- list(
    transpose = function(progress) {
      qx_transpose(x, file.path(dir, paste0("t", n)), progress = progress)
    },
    lines_as_columns = function(progress) {
      qx_import_text(many, file.path(dir, paste0("c", n)), engine = "whitespace",
                     lines_are = "columns", progress = progress)
    },
    lines_as_rows = function(progress) {
      qx_import_text(few, file.path(dir, paste0("r", n)), engine = "whitespace",
                     lines_are = "rows", progress = progress)
    },
    # The delimited reading, in batches of 65,536 lines.
    delimited = function(progress) {
      qx_import_text(many, file.path(dir, paste0("d", n)), progress = progress)
    }
  )
  for (name in names(calls)) {
    for (progress in c(TRUE, FALSE)) {
      n <- n + 1L
      updates <- numeric(0)
      others <- 0L
      record <- function(p) {
        if (identical(p$type, "update")) updates <<- c(updates, p$amount) else others <<- others + 1L
      }
      y <- progressr::with_progress(withCallingHandlers(calls[[name]](progress), progression = record),
                                    handlers = progressr::handler_void())
      qx_close(y)
      info <- paste(name, progress)
      if (progress) {
        expect_gt(length(updates), 1L, label = info)
        expect_identical(sum(updates), 100, info = info)
      } else {
        expect_identical(c(length(updates), others), c(0L, 0L), info = info)
      }
    }
  }
  expect_error(qx_transpose(x, file.path(dir, "bad"), progress = NA), "'progress' must be TRUE")
  qx_close(x)
})

test_that("an error of a progression handler fails the import as an R error, and cleanly", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  dir <- scratch_dir()
  table <- file.path(dir, "t.txt")
  writeLines(paste(1:20, 2, 3), table)
  out <- file.path(dir, "y")
  # The handler runs where it was set up, outside the entry point: its error is the caller's, and
  # reaches R once the module's frames are gone. The progress function's own errors are ignored
  # (test-conversion-entries.R).
  for (lines_are in c("columns", "rows")) {
    expect_error(withCallingHandlers(
      qx_import_text(table, out, engine = "whitespace", lines_are = lines_are, progress = TRUE),
      progression = function(p) if (identical(p$type, "update")) stop("handler failed")
    ), "handler failed")
    expect_false(any(file.exists(paste0(out, c(".tni", ".tnd", "_tntmp.tni")))))
  }
  y <- qx_import_text(table, out, engine = "whitespace", lines_are = "columns",
                      progress = TRUE)
  expect_equal(unname(as.matrix(y)), rbind(as.double(1:20), 2, 3))
  qx_close(y)
})
