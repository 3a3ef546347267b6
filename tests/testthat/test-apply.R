# .Call("iterator", data, 0L, 0L, fun, output, margin, count, extra 1, ..., extra count): the
# elements of `extra` are the extra arguments. A count above the number given is never passed to
# .Call, which cannot tell the routine how many arguments it has: .External can.
call_iterator <- function(data, fun, output = "R", margin = 2L, extra = list(),
                          count = length(extra)) {
  do.call(.Call, c(list("iterator", data, 0L, 0L, fun, output, margin, count), as.list(extra),
                   list(PACKAGE = "quendrix")))
}

external_iterator <- function(data, fun, count, ..., output = "R", margin = 2L) {
  .External("iterator_External", data, 0L, 0L, fun, output, margin, count, ...,
            PACKAGE = "quendrix")
}

# A matrix pair of doubles with the given columns (a matrix: observations x variables).
make_pair <- function(dir, name, values) {
  base <- file.path(dir, name)
  .Call("ini_empty_FileMatrix_R", base, ncol(values), nrow(values), 6L, PACKAGE = "quendrix")
  handle <- .Call("open_FileMatrix_R", base, 64L, FALSE, PACKAGE = "quendrix")
  for (v in seq_len(ncol(values))) {
    .Call("write_variable_double_FileMatrix_R", v, values[, v], handle, PACKAGE = "quendrix")
  }
  handle
}

read_pair <- function(base) {
  handle <- .Call("open_FileMatrix_R", base, 64L, TRUE, PACKAGE = "quendrix")
  on.exit(.Call("disconnect_R", handle, PACKAGE = "quendrix"))
  nvars <- .Call("get_nvars_R", handle, PACKAGE = "quendrix")
  cols <- lapply(seq_len(nvars), function(v) {
    .Call("read_variable_double_FileMatrix_R", v, handle, PACKAGE = "quendrix")
  })
  do.call(cbind, cols)
}

header_type <- function(base) {
  con <- file(paste0(base, ".tni"), "rb")
  on.exit(close(con))
  readBin(con, "integer", n = 1, size = 2, signed = FALSE)
}

with_dir <- function(code) {
  dir <- tempfile("apply")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  code(dir)
}

disconnect <- function(handle) invisible(.Call("disconnect_R", handle, PACKAGE = "quendrix"))

probs <- c(0.2, 0.3, 0.5, 0.0, 0.05, 0.0, 0.08, 0.0, 0.02)

test_that("the five functions give the worked results along either margin", {
  with_dir(function(dir) {
    small <- make_pair(dir, "small", cbind(c(1, 2, 3), c(4, 5, 6.5)))
    on.exit(disconnect(small), add = TRUE)
    expect_equal(call_iterator(small, "sum", margin = 2L), c(6, 15.5))
    expect_equal(call_iterator(small, "sum", margin = 1L), c(5, 7, 9.5))
    expect_equal(call_iterator(small, "prod", margin = 2L), c(6, 130))
    expect_equal(call_iterator(small, "prod", margin = 1L), c(4, 10, 19.5))
    expect_equal(call_iterator(small, "sumpower", extra = list(2.9)), c(14, 16 + 25 + 42.25))
    expect_equal(call_iterator(small, "sumpower", extra = 0), c(3, 3))
    expect_equal(call_iterator(small, "sumpower", margin = 1L, extra = 0L), c(2, 2, 2))
    expect_equal(call_iterator(small, "sumpower", extra = -1), c(1 + 1 / 2 + 1 / 3,
                                                                1 / 4 + 1 / 5 + 1 / 6.5))
    expect_equal(call_iterator(small, "sumpower", extra = -2.5), c(1 + 1 / 4 + 1 / 9,
                                                                  1 / 16 + 1 / 25 + 1 / 42.25))
    expect_equal(call_iterator(small, "sumpower", extra = 3), c(36, 64 + 125 + 6.5^3))

    # Three individuals in a column of nine, plus a tenth value that makes no whole triple.
    geno <- make_pair(dir, "geno", cbind(c(probs, 0.7), c(rep(c(0, 1, 0), 3), 0.4)))
    on.exit(disconnect(geno), add = TRUE)
    dose <- "quendrix_impute_prob_2_quendrix_mach_dose"
    prob <- "quendrix_impute_prob_2_quendrix_mach_prob"
    expect_equal(call_iterator(geno, dose), c(1.3, NaN, 0.04, 1, 1, 1))
    expect_equal(call_iterator(geno, prob),
                 c(0.5, NaN, 0.02, 0.3, NaN, 0, 0, 0, 0, 1, 1, 1))

    # Margin 1 over a row of six: two individuals, one row per observation.
    rows <- make_pair(dir, "rows", rbind(c(0.2, 0.3, 0.5, 0, 0, 0), c(0, 1, 0, 1, 0, 0)))
    on.exit(disconnect(rows), add = TRUE)
    expect_equal(call_iterator(rows, prob, margin = 1L), c(0.5, NaN, 0.3, NaN, 0, 0, 1, 0))
    expect_equal(call_iterator(rows, dose, margin = 1L), c(1.3, NaN, 1, 0))
  })
})

test_that("a product with a missing value is missing", {
  with_dir(function(dir) {
    h <- make_pair(dir, "nan", cbind(c(2, NaN, 3), c(1, 2, 3)))
    on.exit(disconnect(h))
    expect_identical(is.nan(call_iterator(h, "prod")), c(TRUE, FALSE))
  })
})

test_that("iterator takes seven fixed arguments and then as many extra ones as argument 7 says", {
  with_dir(function(dir) {
    h <- make_pair(dir, "m", cbind(c(1, 2, 3), c(4, 5, 6)))
    on.exit(disconnect(h))
    expect_equal(.Call("iterator", h, 0L, 0L, "sum", "R", 2L, 0L, PACKAGE = "quendrix"),
                 c(6, 15))
    expect_equal(.Call("iterator", h, 0L, 0L, "sumpower", "R", 2L, 1L, 3, PACKAGE = "quendrix"),
                 c(36, 405))
    # With a count of 0 an eighth argument is not read, whatever it is.
    expect_equal(.Call("iterator", h, 0L, 0L, "sum", "R", 1L, 0L, "unread", PACKAGE = "quendrix"),
                 c(5, 7, 9))
    # Only the first element of each extra argument counts; a list stands for its first entry.
    expect_equal(call_iterator(h, "sumpower", extra = list(c(2, 99), 7)), c(14, 77))
    expect_equal(call_iterator(h, "sumpower", extra = list(list(2))), c(14, 77))
    expect_equal(external_iterator(h, "sumpower", 2L, 3, 99), c(36, 405))
    expect_equal(external_iterator(h, "sum", 0L, margin = 1L), c(5, 7, 9))
    out <- file.path(dir, "ext")
    expect_identical(external_iterator(h, "sumpower", 1L, 2, output = out), 2)
    expect_equal(as.vector(read_pair(out)), c(14, 77), tolerance = 1e-6)
  })
})

test_that("columns without observations give a product of 1 and a sum of 0", {
  with_dir(function(dir) {
    base <- file.path(dir, "empty")
    .Call("ini_empty_FileMatrix_R", base, 2L, 0L, 6L, PACKAGE = "quendrix")
    h <- .Call("open_FileMatrix_R", base, 64L, TRUE, PACKAGE = "quendrix")
    on.exit(disconnect(h))
    expect_identical(call_iterator(h, "prod"), c(1, 1))
    expect_identical(call_iterator(h, "sum"), c(0, 0))
    expect_identical(call_iterator(h, "sum", margin = 1L), double(0))
  })
})

test_that("a view handle is iterated through its maps", {
  with_dir(function(dir) {
    h <- make_pair(dir, "m", cbind(c(1, 2, 3), c(4, 5, 6), c(7, 8, 9)))
    view <- .Call("create_FilteredMatrixFromAbstractMatrix_R", h, PACKAGE = "quendrix")
    .Call("setFilteredArea_R", view, c(3L, 1L), c(1L, 3L), PACKAGE = "quendrix")
    expect_equal(call_iterator(view, "sum"), c(16, 4))
    expect_equal(call_iterator(view, "sum", margin = 1L), c(8, 12))
    .Call("disconnectFiltered_R", view, PACKAGE = "quendrix")
    disconnect(h)
  })
})

test_that("file output writes one FLOAT variable per output vector and refuses a second run", {
  with_dir(function(dir) {
    geno <- make_pair(dir, "geno", cbind(probs[1:6], probs[4:9], rev(probs[1:6])))
    on.exit(disconnect(geno))
    out <- file.path(dir, "probs_out")
    prob <- "quendrix_impute_prob_2_quendrix_mach_prob"
    expected_r <- call_iterator(geno, prob)
    expect_identical(call_iterator(geno, prob, output = out), 6)
    expect_identical(header_type(out), 5L)
    written <- read_pair(out)
    expect_identical(dim(written), c(2L, 6L))
    expect_equal(as.vector(written), expected_r, tolerance = 1e-6)

    sums <- file.path(dir, "sums_out")
    expect_identical(call_iterator(geno, "sum", output = sums, margin = 1L), 6)
    expect_equal(as.vector(read_pair(sums)), rowSums(cbind(probs[1:6], probs[4:9],
                                                           rev(probs[1:6]))), tolerance = 1e-6)

    before <- tools::md5sum(paste0(out, c(".tni", ".tnd")))
    console <- capture.output(again <- call_iterator(geno, prob, output = out))
    expect_null(again)
    expect_match(paste(console, collapse = "\n"),
                 "ERROR in Zaruvu:Failed in iterator - call - initializeEmptyFile$")
    expect_identical(tools::md5sum(paste0(out, c(".tni", ".tnd"))), before)
    # Recorded as the R API records it, the closing summary is a failure, the reason an error.
    recorded <- record_reports(external_iterator(geno, prob, 0L, output = out))
    expect_null(recorded[[1]])
    expect_identical(recorded[[2]], c("error", "failure"))
    expect_identical(recorded[[3]][2], "Failed in iterator - call - initializeEmptyFile")
  })
})

test_that("only the exact text R returns to R; other texts name a file pair", {
  with_dir(function(dir) {
    h <- make_pair(dir, "m", cbind(c(1, 2), c(3, 4)))
    on.exit(disconnect(h))
    old <- setwd(dir)
    on.exit(setwd(old), add = TRUE)
    for (name in c("Rx", "r")) {
      expect_identical(call_iterator(h, "sum", output = name), 2)
      expect_true(all(file.exists(paste0(name, c(".tni", ".tnd")))))
      expect_equal(as.vector(read_pair(name)), c(3, 7))
    }
  })
})

test_that("each refused call reports its reason, returns NULL and creates no file", {
  with_dir(function(dir) {
    h <- make_pair(dir, "m", cbind(c(1, 2), c(3, 4)))
    gone <- make_pair(dir, "gone", cbind(c(1, 2)))
    disconnect(gone)
    out <- file.path(dir, "out")
    cases <- list(
      list(quote(call_iterator(gone, "sum", out)), "Pointer to data is NULL\n"),
      list(quote(call_iterator(1:4, "sum", out)), "Incorrect data type\n"),
      list(quote(call_iterator("packed", "sum", out)), "packed data are not supported"),
      list(quote(call_iterator(h, "mean", out)), "No (valid) function supplied\n"),
      list(quote(call_iterator(h, "Sum", out)), "No (valid) function supplied\n"),
      list(quote(call_iterator(h, "sum", out, margin = 3L)), "No (valid) margin supplied\n"),
      list(quote(call_iterator(h, "sum", out, margin = 0L)), "No (valid) margin supplied\n"),
      list(quote(call_iterator(h, "sumpower", out)), "sumpower needs the power"),
      list(quote(call_iterator(h, "sumpower", out, extra = 2, count = 0L)),
           "sumpower needs the power"),
      list(quote(call_iterator(h, "sumpower", out, extra = NaN)), "sumpower needs a power"),
      list(quote(call_iterator(h, "sumpower", out, extra = 3e9)), "sumpower needs a power"),
      list(quote(call_iterator(h, "sum", out, count = -1L)),
           "the number of extra arguments (-1) must not be negative\n"),
      list(quote(call_iterator(h, "sum", out, count = 59L)),
           "the number of extra arguments (59) is more than the 58 that .Call can pass\n"),
      list(quote(external_iterator(h, "sum", 2L, 5, output = out)),
           "the number of extra arguments (2) differs from the 1 extra arguments given\n"),
      list(quote(external_iterator(h, "sumpower", 0L, 5, output = out)),
           "the number of extra arguments (0) differs from the 1 extra arguments given\n"),
      list(quote(.External("iterator_External", h, 0L, 0L, "sum", out, 2L, PACKAGE = "quendrix")),
           "iterator takes 7 arguments followed by the extra arguments, not 6\n"),
      list(quote(call_iterator(h, "sum", out, extra = list("a"))),
           "argument 'extra argument 1' must be"),
      list(quote(call_iterator(h, 1, out)), "argument 'function name'"),
      list(quote(call_iterator(h, "sum", out, margin = "a")), "argument 'margin'"),
      list(quote(call_iterator(h, "sum", out, margin = NA_integer_)), "argument 'margin'")
    )
    for (case in cases) {
      console <- paste(capture.output(result <- eval(case[[1]])), collapse = "\n")
      expect_null(result)
      # A report quoted whole ends its line; others are checked by their opening words.
      report <- paste0("ERROR in Zaruvu:", case[[2]])
      if (endsWith(report, "\n")) {
        expect_identical(console, sub("\n$", "", report))
      } else {
        expect_true(startsWith(console, report), info = console)
      }
      expect_false(any(file.exists(paste0(out, c(".tni", ".tnd")))), info = case[[2]])
    }
    disconnect(h)
  })
})

test_that("an output pair open in this process is not replaced", {
  with_dir(function(dir) {
    h <- make_pair(dir, "m", cbind(c(1, 2), c(3, 4)))
    on.exit(disconnect(h))
    base <- file.path(dir, "m")
    before <- tools::md5sum(paste0(base, c(".tni", ".tnd")))
    console <- paste(capture.output(result <- call_iterator(h, "sum", output = base)),
                     collapse = "\n")
    expect_null(result)
    expect_match(console, "is open")
    expect_match(console, "ERROR in Zaruvu:Failed in iterator - call - initializeEmptyFile$")
    expect_identical(tools::md5sum(paste0(base, c(".tni", ".tnd"))), before)
  })
})

test_that("apply_shape_R gives the output vectors of a function and their length", {
  dose <- "quendrix_impute_prob_2_quendrix_mach_dose"
  prob <- "quendrix_impute_prob_2_quendrix_mach_prob"
  shapes <- list(list("sum", 7L, c(1L, 1L)), list("prod", 0L, c(1L, 1L)),
                 list("sumpower", 7L, c(1L, 1L)), list(dose, 7L, c(1L, 2L)),
                 list(prob, 9, c(2L, 3L)), list(prob, 2L, c(2L, 0L)))
  for (case in shapes) {
    expect_identical(qx("apply_shape_R", case[[1]], case[[2]]), case[[3]], info = case[[1]])
  }
  for (case in list(list("mean", 3L, "No (valid) function supplied"),
                    list("sum", -1L, "argument 'input length' must be zero or more, not -1"))) {
    res <- console(qx("apply_shape_R", case[[1]], case[[2]]))
    expect_null(res$value)
    expect_identical(res$text, paste0("ERROR in Zaruvu:", case[[3]]))
  }
})

# Rows come from blocks of rows (here several blocks and a short last one, with a 1 MB cache): the
# sums of the rows equal those of the R matrix, missing values and every type included.
test_that("row sums from blocks of rows equal the sums of each row", {
  dir <- tempfile("qx-rows-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  nvars <- 70L
  nobs <- 5000L
  for (type in c(2L, 5L, 6L)) {
    base <- file.path(dir, paste0("t", type))
    .Call("ini_empty_FileMatrix_R", base, nvars, nobs, type, PACKAGE = "quendrix")
    h <- .Call("open_FileMatrix_R", base, 1L, FALSE, PACKAGE = "quendrix")
    values <- matrix(round(runif(nvars * nobs, -100, 100)), nobs, nvars)
    values[sample.int(length(values), 50)] <- NA
    for (v in seq_len(nvars)) {
      .Call("write_variable_double_FileMatrix_R", v, values[, v], h, PACKAGE = "quendrix")
    }
    expect_equal(call_iterator(h, "sum", margin = 1L), rowSums(values), info = type)
    expect_equal(call_iterator(h, "sumpower", margin = 1L, extra = list(2)),
                 rowSums(values^2), info = type)
    .Call("disconnect_R", h, PACKAGE = "quendrix")
  }
})
