# What the module reports reaches R users as conditions of their own classes, whatever its
# wording, and never as console text.

reports_dir <- function(env = parent.frame()) scratch_dir(env)

test_that("each kind of report raises its own condition class", {
  dir <- reports_dir()
  x <- qx_create(file.path(dir, "m"), 2, 2, type = "int")
  f <- qx_create(file.path(dir, "f"), 2, 2, type = "float")
  table <- file.path(dir, "t.txt")
  writeLines(c("1 2", "3 4"), table)
  cases <- list(
    list(quote(x[1, 1] <- 1.5), "quendrix_range_warning", "warning"),
    list(quote(f[1, 1] <- 0.1), "quendrix_precision_warning", "warning"),
    list(quote(colnames(x) <- c(strrep("a", 40), "b")), "quendrix_name_warning", "warning"),
    list(quote(qx_import_text(table, file.path(dir, "w"), engine = "whitespace",
                              row_names_file = file.path(dir, "no"))),
         "quendrix_names_file_warning", "warning"),
    list(quote(qx_open(file.path(dir, "m"), read_only = FALSE)), "quendrix_error", "error"),
    list(quote(qx_import_text(table, file.path(dir, "bad"), engine = "whitespace",
                              row_names_column = 2, skip_columns = 1)),
         "quendrix_error", "error"),
    list(quote(qx_create(file.path(dir, "m2"), -1, 1)), "quendrix_argument_error", "error")
  )
  for (case in cases) {
    cond <- tryCatch(eval(case[[1]]), condition = identity)
    expect_s3_class(cond, case[[2]])
    expect_s3_class(cond, case[[3]])
    expect_true(nzchar(conditionMessage(cond)))
  }
  qx_close(f)
  qx_close(x)
})

test_that("errors name the user's call and keep the module's own reports", {
  dir <- reports_dir()
  base <- file.path(dir, "m")
  x <- qx_create(base, 2, 2)
  err <- tryCatch(qx_create(base, 1, 1), error = identity)
  expect_identical(conditionCall(err)[[1]], as.name("qx_create"))
  table <- file.path(dir, "t.txt")
  writeLines(c("1 2", "3 4"), table)
  err <- tryCatch(qx_import_text(table, file.path(dir, "bad"), engine = "whitespace",
                                 row_names_column = 2, skip_columns = 1),
                  error = identity)
  expect_match(conditionMessage(err), "cannot import")
  expect_false(grepl("text2tnf_R", conditionMessage(err), fixed = TRUE))
  expect_true("failure" %in% err$reports$kind)
  expect_true(any(grepl("failed in text2tnf_R", err$reports$text, fixed = TRUE)))
  # Nothing of it went to the console.
  expect_silent(try(qx_import_text(table, file.path(dir, "bad"), engine = "whitespace",
                                   row_names_column = 2, skip_columns = 1),
                    silent = TRUE))
  qx_close(x)
})

test_that("names in bytes the locale cannot decode are written and reported", {
  dir <- reports_dir()
  odd <- paste0(strrep("g", 30), rawToChar(as.raw(c(0xff, 0xfe))), "tail")
  table <- file.path(dir, "t.txt")
  writeLines(c(paste("a", odd), "1 2", "3 4"), table, useBytes = TRUE)
  expect_warning(x <- qx_import_text(table, file.path(dir, "m"), engine = "whitespace",
                                        col_names_line = 1),
                 class = "quendrix_name_warning")
  expect_identical(dim(x), c(2L, 2L))
  expect_identical(nchar(colnames(x)[2], type = "bytes"), 31L)
  qx_close(x)
  y <- qx_open(file.path(dir, "m"), read_only = FALSE)
  expect_warning(colnames(y) <- c("a", odd), class = "quendrix_name_warning")
  expect_identical(charToRaw(colnames(y)[2]), charToRaw(odd)[1:31])
  qx_close(y)
})

test_that("a call made from inside another, left by a restart, leaves every report where it goes", {
  dir <- reports_dir()
  x <- qx_create(file.path(dir, "m"), 2, 3)
  x[2, 3] <- 7
  table <- file.path(dir, "t.txt")
  writeLines(rep("1 2 3", 2000), table)
  out <- file.path(dir, "out")
  seen <- NULL
  # The progress function reads x[2, 3] through the R API (a call of the module inside the
  # import's), then leaves the import by a restart established outside it; the import runs
  # through the R API's own way in.
  left <- withRestarts(
    quendrix:::qx_run(quendrix:::C_text2tnf_R_External, c(table, out, "", "", "NA"),
                      c(0L, 0L, 0L, 0L, 0L, 0L, 6L),
                      function(fraction) {
                        seen <<- x[2, 3]
                        invokeRestart("leave")
                      }),
    leave = function() "left")
  expect_identical(left, "left")
  expect_identical(seen, 7)
  expect_false(any(file.exists(paste0(out, c(".tni", ".tnd", "_tntmp.tni", "_tntmp.tnd")))))
  # Direct entry points print again, and the R API still raises what the module reports.
  expect_output(.Call("get_nobs_R", 1L, PACKAGE = "quendrix"), "Pointer is not EXTPTRSXP")
  expect_warning(colnames(x) <- c(strrep("a", 40), "b", "c"), class = "quendrix_name_warning")
  expect_identical(dim(x), c(2L, 3L))
  qx_close(x)
})
