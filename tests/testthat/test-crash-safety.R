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
