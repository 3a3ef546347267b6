# Ctrl-C during a long native call: a child Rscript runs the call and gets SIGINT once the call
# has shown, by a file it made, that it is under way (an interrupt that comes before the call is
# honoured by R itself). An interrupt honoured only after the call would let it run to its end,
# leaving its output behind, or for the apply engine, running far beyond the wait below.

test_that("an interrupted text import leaves neither its pair nor the intermediate one", {
  skip_on_os("windows")
  dir <- scratch_dir()
  table <- file.path(dir, "table.txt")
  writeLines(rep(paste(sprintf("%.3f", seq_len(50) / 7), collapse = " "), 200000), table)
  before <- tools::md5sum(table)
  lines <- interrupt_child(dir, character(0),
    "qx('text2tnf_R', c('table.txt', 'out', '', '', 'NA'), c(0L, 0L, 0L, 0L, 0L, 0L, 6L))",
    started = function() file.exists(file.path(dir, "out_tntmp.tni"))
  )
  expect_true("INTERRUPTED" %in% lines)
  expect_equal(list.files(dir), "table.txt")
  expect_equal(tools::md5sum(table), before)
})

test_that("an interrupted transposition removes its destination and keeps the source", {
  skip_on_os("windows")
  dir <- scratch_dir()
  source <- file.path(dir, "src")
  # Sparse on disk: 400 MB of bytes in four blocks of the transposition, made at once.
  expect_true(qx("ini_empty_FileMatrix_R", source, 20000L, 20000L, 7L))
  h <- qx("open_FileMatrix_R", source, 1L, FALSE)
  qx("write_variable_double_FileMatrix_R", 1L, rep(c(1, -2, NaN, 100), 5000), h)
  qx("disconnect_R", h)
  index_before <- tools::md5sum(paste0(source, ".tni"))
  lines <- interrupt_child(dir, character(0), "qx('transpose_R', 'src', 'dst', FALSE)",
    started = function() any(startsWith(list.files(dir), "dst.qxtmp-"))
  )
  expect_true("INTERRUPTED" %in% lines)
  expect_setequal(list.files(dir), c("src.tni", "src.tnd"))
  expect_equal(tools::md5sum(paste0(source, ".tni")), index_before)
  expect_equal(file.size(paste0(source, ".tnd")), 4e8)
  h <- qx("open_FileMatrix_R", source, 1L, TRUE)
  expect_identical(qx("read_variable_double_FileMatrix_R", 1L, h), rep(c(1, -2, NaN, 100), 5000))
  qx("disconnect_R", h)
})

test_that("the apply engine stops between rows and removes the pair of its results", {
  skip_on_os("windows")
  dir <- scratch_dir()
  # Row by row, every element of 20000 x 20000 takes minutes; the interrupt ends it at once.
  expect_true(qx("ini_empty_FileMatrix_R", file.path(dir, "src"), 20000L, 20000L, 7L))
  lines <- interrupt_child(dir, "h <- qx('open_FileMatrix_R', 'src', 64L, TRUE)",
    "qx('iterator', h, 0L, 0L, 'sum', 'sums', 1L, 0L)",
    started = function() any(startsWith(list.files(dir), "sums.qxtmp-"))
  )
  expect_true("INTERRUPTED" %in% lines)
  expect_setequal(list.files(dir), c("src.tni", "src.tnd"))
})

test_that("an interrupt in a progress function that calls the module stops the import cleanly", {
  skip_on_os("windows")
  dir <- scratch_dir()
  writeLines(rep("1 2 3", 2000), file.path(dir, "table.txt"))
  lines <- interrupt_child(dir,
    "x <- qx_create('m', 2, 3); x[2, 3] <- 7",
    paste("quendrix:::qx_run(quendrix:::C_text2tnf_R_External,",
          "c('table.txt', 'out', '', '', 'NA'), c(0L, 0L, 0L, 0L, 0L, 0L, 6L),",
          "function(f) { cat(x[2, 3], '\\n'); file.create('started'); Sys.sleep(0.2) })"),
    started = function() file.exists(file.path(dir, "started")),
    after = c("qx('get_nobs_R', 1L)", "print(tryCatch(x[1, 4], error = function(e) 'ERRORED'))",
              "cat(x[2, 3], '\\n')", "qx_close(x)")
  )
  expect_true("INTERRUPTED" %in% lines)
  expect_false("FINISHED" %in% lines)
  expect_true("Pointer is not EXTPTRSXP" %in% lines)
  expect_true(any(grepl("ERRORED", lines)))
  expect_true(sum(grepl("^7 $", lines)) >= 2)
  expect_setequal(list.files(dir), c("table.txt", "started", "m.tni", "m.tnd"))
})
