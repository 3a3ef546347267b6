# What only two processes show: a writer in one keeps writers in the other out, until it ends.

test_that("a pair open for writing in another process cannot be opened for writing", {
  skip_on_os("windows")
  dir <- scratch_dir()
  f <- file.path(dir, "m")
  x <- qx_create(f, 2, 3)
  qx_close(x)
  pid <- hold_in_child(sprintf("x <- qx_open(%s, read_only = FALSE)", deparse(f)))
  expect_error(qx_open(f, read_only = FALSE), "Another process has it open for writing",
               class = "quendrix_error")
  y <- qx_open(f)
  expect_equal(dim(y), c(2L, 3L))
  qx_close(y)
  tools::pskill(pid, tools::SIGKILL)
  deadline <- Sys.time() + 30
  repeat {
    y <- tryCatch(qx_open(f, read_only = FALSE), quendrix_error = function(e) NULL)
    if (!is.null(y) || Sys.time() > deadline) break
    Sys.sleep(0.05)
  }
  expect_false(is.null(y))
  qx_close(y)
})

test_that("room for a pair's data is reserved, or its shortage reported", {
  dir <- scratch_dir()
  f <- file.path(dir, "m")
  expect_true(qx("ini_empty_FileMatrix_R", f, 100L, 1000L, 6L))
  expect_true(qx("reserve_pair_R", paste0(f, ".tni")))
  expect_equal(file.size(paste0(f, ".tnd")), 8e5)
  missing <- console(qx("reserve_pair_R", file.path(dir, "none")))
  expect_null(missing$value)
  expect_match(missing$text, "Data file not exists: .*none.tnd")
})

test_that("a pair made by R under a temporary name is published whole, or removed", {
  dir <- scratch_dir()
  f <- file.path(dir, "m")
  temporary <- qx("temporary_pair_name_R", f)
  expect_true(startsWith(basename(temporary), "m.qxtmp-"))
  expect_true(qx("ini_empty_FileMatrix_R", temporary, 2L, 3L, 6L))
  h <- qx("open_FileMatrix_R", temporary, 1L, FALSE)
  qx("write_variable_double_FileMatrix_R", 2L, c(1, 2, 3), h)
  refused <- console(qx("publish_pair_R", temporary, f))
  expect_null(refused$value)
  expect_match(refused$text, "is open: close it before replacing it")
  qx("disconnect_R", h)
  expect_true(qx("publish_pair_R", temporary, f))
  expect_setequal(list.files(dir), c("m.tni", "m.tnd"))
  h <- qx("open_FileMatrix_R", f, 1L, TRUE)
  expect_equal(qx("read_variable_double_FileMatrix_R", 2L, h), c(1, 2, 3))
  qx("disconnect_R", h)

  other <- qx("temporary_pair_name_R", f)
  expect_true(qx("ini_empty_FileMatrix_R", other, 1L, 1L, 6L))
  expect_true(qx("remove_temporary_pair_R", other))
  expect_setequal(list.files(dir), c("m.tni", "m.tnd"))
  kept <- console(qx("remove_temporary_pair_R", f))
  expect_null(kept$value)
  expect_match(kept$text, "is not the name of a temporary pair")
  expect_setequal(list.files(dir), c("m.tni", "m.tnd"))
})

# The pair "keep" that a failed or interrupted replacement must leave as it was.
keep_pair <- function(dir) {
  base <- file.path(dir, "keep")
  qx_close(as_qx(matrix(as.double(1:6), 2, 3), base, progress = FALSE))
  list(base = base, sums = unname(tools::md5sum(paste0(base, c(".tni", ".tnd")))))
}

expect_kept <- function(keep) {
  expect_identical(unname(tools::md5sum(paste0(keep$base, c(".tni", ".tnd")))), keep$sums)
  expect_length(list.files(dirname(keep$base), pattern = "qxtmp"), 0)
}

test_that("a replacement that fails leaves the old pair", {
  dir <- scratch_dir()
  keep <- keep_pair(dir)
  empty <- file.path(dir, "empty.txt")
  file.create(empty)
  ragged <- file.path(dir, "ragged.txt")
  writeLines(c("1 2 3", "4 5"), ragged)
  expect_error(qx_import_text(empty, keep$base, overwrite = TRUE), class = "quendrix_error")
  expect_kept(keep)
  expect_error(qx_import_text(ragged, keep$base, overwrite = TRUE), class = "quendrix_error")
  expect_kept(keep)
  expect_error(as_qx(matrix(1, 1, 1), keep$base), "exists already", class = "quendrix_error")
  expect_kept(keep)
})

# A child Rscript whose files may not grow past `kb` kilobytes (and which is not ended for trying)
# runs `lines`; its console lines.
run_limited_child <- function(lines, kb) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c("library(quendrix)", lines), script)
  command <- sprintf("ulimit -f %d; trap '' XFSZ; exec %s %s 2>&1", kb,
                     shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script))
  suppressWarnings(system2("/bin/sh", c("-c", shQuote(command)), stdout = TRUE))
}

test_that("every replacing call beyond the file size limit says so and leaves the old pair", {
  skip_on_os("windows")
  dir <- scratch_dir()
  keep <- keep_pair(dir)
  src <- file.path(dir, "src")
  # 800 KB of data: past a limit of 300 KB.
  qx_close(as_qx(matrix(seq_len(1e5) / 7, 1000, 100), src, progress = FALSE))
  table <- file.path(dir, "table.csv")
  write.csv(matrix(seq_len(1e5) / 7, 1000, 100), table, row.names = FALSE)
  keep_text <- file.path(dir, "keep.txt")
  writeLines("old", keep_text)
  calls <- c(
    as_qx = "as_qx(matrix(seq_len(1e5) / 7, 1000, 100), k, overwrite = TRUE, progress = FALSE)",
    qx_save = "qx_save(qx_open(s), k, overwrite = TRUE, progress = FALSE)",
    qx_save_type = "qx_save(qx_open(s), k, type = 'float', overwrite = TRUE, progress = FALSE)",
    qx_create = "qx_create(k, 1000, 100, dimnames = list(NULL, paste0('c', 1:100)), overwrite = TRUE)",
    qx_import_text = "qx_import_text(t, k, overwrite = TRUE, progress = FALSE)",
    qx_transpose = "qx_transpose(qx_open(s), k, overwrite = TRUE, progress = FALSE)",
    qx_export_text = "qx_export_text(qx_open(s), kt, progress = FALSE)"
  )
  out <- run_limited_child(c(
    sprintf("k <- %s; s <- %s; t <- %s; kt <- %s", deparse(keep$base), deparse(src),
            deparse(table), deparse(keep_text)),
    sprintf("r <- tryCatch({ %s; 'replaced' }, quendrix_error = function(e) conditionMessage(e)); cat(%s, '=>', gsub('\\n', ' ', r), '\\n')",
            calls, vapply(names(calls), deparse, ""))
  ), kb = 300)
  for (name in names(calls)) {
    line <- grep(paste0("^", name, " =>"), out, value = TRUE)
    expect_length(line, 1)
    expect_match(line, "file size limit", info = name)
  }
  expect_kept(keep)
  expect_identical(readLines(keep_text), "old")
})

test_that("every replacing call interrupted on its way leaves the old pair or file", {
  skip_on_os("windows")
  dir <- scratch_dir()
  keep <- keep_pair(dir)
  # Sparse on disk and quick to make: 100 MB of bytes, long enough to copy that the interrupt
  # comes while it is under way.
  expect_true(qx("ini_empty_FileMatrix_R", file.path(dir, "src"), 10000L, 10000L, 7L))
  writeLines("old", file.path(dir, "keep.txt"))
  calls <- list(
    qx_save = "qx_save(qx_open('src'), 'keep', overwrite = TRUE, progress = FALSE)",
    qx_transpose = "qx_transpose(qx_open('src'), 'keep', overwrite = TRUE, progress = FALSE)",
    as_qx = "as_qx(m, 'keep', overwrite = TRUE, progress = FALSE)",
    qx_export_text = "qx_export_text(qx_open('src'), 'keep.txt', progress = TRUE)"
  )
  for (name in names(calls)) {
    target <- if (name == "qx_export_text") "keep.txt" else "keep"
    lines <- interrupt_child(dir, "m <- matrix(0.5, 4000, 2000)", calls[[name]],
      started = function() any(startsWith(list.files(dir), paste0(target, ".qxtmp-")))
    )
    expect_true("INTERRUPTED" %in% lines, info = name)
    expect_kept(keep)
    expect_identical(readLines(file.path(dir, "keep.txt")), "old", info = name)
  }
})

test_that("a pair grown by an addition that was killed before its header opens for writing", {
  dir <- scratch_dir()
  base <- file.path(dir, "m")
  qx_close(as_qx(matrix(as.double(1:4), 2, 2, dimnames = list(NULL, c("a", "b"))), base,
                 progress = FALSE))
  # The data of a third column and its name record, without the header that counts them.
  cat(strrep("\1", 16), file = paste0(base, ".tnd"), append = TRUE)
  cat(strrep("n", 32), file = paste0(base, ".tni"), append = TRUE)
  expect_error(qx_open(base), "interrupted: open it with read_only = FALSE",
               class = "quendrix_error")
  expect_warning(x <- qx_open(base, read_only = FALSE), "cut back", class = "quendrix_warning")
  expect_identical(x[, ], matrix(as.double(1:4), 2, 2, dimnames = list(NULL, c("a", "b"))))
  qx_close(x)
})

test_that("options(quendrix.sync = FALSE) publishes all the same", {
  dir <- scratch_dir()
  withr::local_options(quendrix.sync = FALSE)
  x <- as_qx(matrix(as.double(1:6), 2, 3), file.path(dir, "m"), progress = FALSE)
  expect_identical(x[, ], matrix(as.double(1:6), 2, 3))
  qx_close(x)
  expect_setequal(list.files(dir), c("m.tni", "m.tnd"))
})

test_that("a replacement killed between its renames is put back before the name is used", {
  dir <- scratch_dir()
  base <- file.path(dir, "m")
  qx_close(as_qx(matrix(as.double(1:6), 2, 3), base, progress = FALSE))
  # The state a process (one that is gone) leaves when killed after setting the old pair aside.
  dead <- 4194303L
  if (isTRUE(tools::pskill(dead, 0L))) skip("the process number stands for a live process")
  temporary <- file.path(dir, sprintf("m.qxtmp-%d-1", dead))
  fresh <- file.path(dir, "new")
  qx_close(as_qx(matrix(0, 1, 1), fresh, progress = FALSE))
  # The new pair whole under its temporary name, the old one set aside: renames 1 and 2 done.
  set_aside <- function() {
    file.copy(paste0(fresh, c(".tni", ".tnd")), paste0(temporary, c(".tni", ".tnd")))
    file.rename(paste0(base, c(".tni", ".tnd")), paste0(temporary, "-old", c(".tni", ".tnd")))
  }
  set_aside()
  expect_error(qx_create(base, 1, 1), "exists already", class = "quendrix_error")
  expect_setequal(list.files(dir), c("m.tni", "m.tnd", "new.tni", "new.tnd"))
  set_aside()
  x <- qx_open(base)
  expect_identical(x[, ], matrix(as.double(1:6), 2, 3))
  qx_close(x)
  expect_setequal(list.files(dir), c("m.tni", "m.tnd", "new.tni", "new.tnd"))
})
