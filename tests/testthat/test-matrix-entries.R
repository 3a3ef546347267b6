# Runs `code` with a fresh DOUBLE pair of `nvars` x `nobs` open for writing; `code` gets the
# handle and the pair's base name. Every file lives in a directory of its own.
with_matrix <- function(nvars, nobs, code, type = 6L) {
  dir <- tempfile("qx-matrix-")
  dir.create(dir)
  base <- file.path(dir, "m")
  stopifnot(isTRUE(qx("ini_empty_FileMatrix_R", base, as.integer(nvars), as.integer(nobs), type)))
  handle <- qx("open_FileMatrix_R", base, 64L, FALSE)
  on.exit({
    if (!is.null(handle)) qx("disconnect_R", handle)
    unlink(dir, recursive = TRUE)
  })
  code(handle, base)
}

# Fills variable v with 100 * v + (1, 2, ...) so that every element tells where it lives.
fill <- function(handle, nvars, nobs) {
  for (v in seq_len(nvars)) {
    stopifnot(isTRUE(qx("write_variable_double_FileMatrix_R", v, 100 * v + seq_len(nobs), handle)))
  }
}

test_that("counts and cache size come back as integers", {
  with_matrix(3, 5, function(h, base) {
    expect_identical(qx("get_nvars_R", h), 3L)
    expect_identical(qx("get_nobs_R", h), 5L)
    expect_type(qx("get_cachesizeMb_R", h), "integer")
    expect_true(qx("set_cachesizeMb_R", h, 1L))
    expect_type(qx("get_cachesizeMb_R", h), "integer")
  })
  with_matrix(2, 0, function(h, base) {
    expect_null(qx("get_nobs_R", h))
    expect_identical(qx("get_nvars_R", h), 2L)
  })
})

test_that("columns are written and read as doubles, missing values included", {
  with_matrix(3, 4, function(h, base) {
    expect_true(qx("write_variable_double_FileMatrix_R", 2L, c(1.5, NA, -3, 1e10), h))
    expect_equal(qx("read_variable_double_FileMatrix_R", 2L, h), c(1.5, NaN, -3, 1e10))
    expect_true(qx("write_variable_double_FileMatrix_R", 1, 4:1, h))
    expect_equal(qx("read_variable_double_FileMatrix_R", 1, h), c(4, 3, 2, 1))
    expect_true(qx("write_variable_double_FileMatrix_R", 3L, c(7, 8, 9, 10, 11), h))
    expect_equal(qx("read_variable_double_FileMatrix_R", 3L, h), c(7, 8, 9, 10))
  })
})

test_that("variable numbers outside the matrix are refused", {
  with_matrix(3, 4, function(h, base) {
    for (v in c(0L, 4L)) {
      res <- console(qx("read_variable_double_FileMatrix_R", v, h))
      expect_null(res$value)
      expect_true(nzchar(res$text), info = v)
    }
    zero <- console(qx("write_variable_double_FileMatrix_R", 0L, 1:4, h))
    expect_null(zero$value)
    expect_equal(zero$text, "ERROR in Zaruvu:nvar (4294967295) out of range!")
    above <- console(qx("write_variable_double_FileMatrix_R", 4L, 1:4, h))
    expect_null(above$value)
    expect_equal(above$text, "ERROR in Zaruvu:nvar (3) out of range!")
  })
})

test_that("names are set and read in matrix order, long ones cut with a warning", {
  with_matrix(3, 2, function(h, base) {
    long <- strrep("n", 40)
    expect_true(qx("set_all_obsnames_R", h, c("first", "second")))
    set <- console(qx("set_all_varnames_R", h, c("a", long, "c", "ignored")))
    expect_true(set$value)
    expect_match(set$text, "Overflow of FixedChar", fixed = TRUE)
    expect_identical(qx("get_all_varnames_R", h), c("a", strrep("n", 31), "c"))
    expect_identical(qx("get_all_obsnames_R", h), c("first", "second"))
  })
})

test_that("names of listed rows and columns are read alone, numbers checked first", {
  with_matrix(3, 4, function(h, base) {
    qx("set_all_varnames_R", h, c("a", "b", "c"))
    expect_identical(qx("get_varnames_R", h, c(3L, 1L, 3L)), c("c", "a", "c"))
    expect_identical(qx("get_obsnames_R", h, c(4, 2)), c("4", "2"))
    expect_identical(qx("get_obsnames_R", h, integer(0)), character(0))
    out <- console(qx("get_varnames_R", h, c(1L, 4L)))
    expect_null(out$value)
    expect_equal(out$text, "ERROR in Zaruvu:variable number 4 is outside 1 to 3")
    expect_null(console(qx("get_obsnames_R", h, "1"))$value)
  })
})

test_that("names written through a handle reach the index file when it is released", {
  with_matrix(2, 2, function(h, base) {
    qx("set_all_varnames_R", h, c("x", "y"))
    qx("disconnect_R", h)
    again <- qx("open_FileMatrix_R", base, 64L, TRUE)
    on.exit(qx("disconnect_R", again))
    expect_identical(qx("get_all_varnames_R", again), c("x", "y"))
  })
})

test_that("assignDoubleMatrix reads in R matrix order in both access modes", {
  with_matrix(3, 1000, function(h, base) {
    fill(h, 3, 1000)
    out <- numeric(6)
    expect_true(qx("assignDoubleMatrix", h, c(1L, 2L), 1:3, out, 1L))
    expect_equal(out, c(101, 102, 201, 202, 301, 302))
    # 9 of 1000 observations are read element by element, 10 through whole columns.
    for (q in c(9L, 10L)) {
      obs <- rev(seq(5L, by = 97L, length.out = q))
      got <- numeric(2 * q)
      expect_true(qx("assignDoubleMatrix", h, obs, c(3L, 1L), got, TRUE))
      expect_equal(got, c(300 + obs, 100 + obs), info = q)
    }
  })
})

test_that("assignDoubleMatrix writes only the listed elements in both access modes", {
  with_matrix(2, 1000, function(h, base) {
    fill(h, 2, 1000)
    for (obs in list(c(7L, 3L), 11:30)) {
      values <- -seq_len(2 * length(obs))
      expect_true(qx("assignDoubleMatrix", h, obs, 2:1, values, 0L))
      col2 <- qx("read_variable_double_FileMatrix_R", 2L, h)
      col1 <- qx("read_variable_double_FileMatrix_R", 1L, h)
      expect_equal(col2[obs], values[seq_along(obs)])
      expect_equal(col1[obs], values[-seq_along(obs)])
      expect_equal(col2[-obs], 200 + seq_len(1000)[-obs])
      expect_equal(col1[-obs], 100 + seq_len(1000)[-obs])
      fill(h, 2, 1000)
    }
  })
})

test_that("assignDoubleMatrix refuses an unknown number before touching anything", {
  with_matrix(2, 100, function(h, base) {
    fill(h, 2, 100)
    cases <- list(
      list(obs = c(1L, 101L), vars = 1:2, says = "observation number 101"),
      list(obs = c(1L, 2L), vars = c(1L, 3L), says = "variable number 3"),
      list(obs = c(0L, 2L), vars = 1L, says = "observation number 0"),
      list(obs = 1:50, vars = c(2L, -1L), says = "variable number -1")
    )
    for (case in cases) {
      n <- length(case$obs) * length(case$vars)
      for (direction in c(0L, 1L)) {
        values <- rep(-1, n)
        res <- console(qx("assignDoubleMatrix", h, case$obs, case$vars, values, direction))
        expect_null(res$value)
        expect_match(res$text, paste0("^ERROR in Zaruvu:.*", case$says), info = case$says)
        expect_equal(values, rep(-1, n))
      }
    }
    expect_equal(qx("read_variable_double_FileMatrix_R", 1L, h), 100 + 1:100)
    expect_equal(qx("read_variable_double_FileMatrix_R", 2L, h), 200 + 1:100)
  })
})

test_that("save_R saves the listed variables and observations in the order given", {
  with_matrix(4, 6, function(h, base) {
    fill(h, 4, 6)
    qx("set_all_varnames_R", h, c("a", "b", "c", "d"))
    qx("set_all_obsnames_R", h, paste0("o", 1:6))
    target <- paste0(base, "_part")
    expect_true(qx("save_R", target, c(2L, 1L, 3L, 0L, 5L), h))
    part <- qx("open_FileMatrix_R", target, 64L, TRUE)
    on.exit(qx("disconnect_R", part))
    expect_identical(qx("get_nvars_R", part), 2L)
    expect_identical(qx("get_nobs_R", part), 1L)
    expect_identical(qx("get_all_varnames_R", part), c("d", "a"))
    expect_identical(qx("get_all_obsnames_R", part), "o6")
    expect_equal(qx("read_variable_double_FileMatrix_R", 1L, part), 406)
    expect_equal(qx("read_variable_double_FileMatrix_R", 2L, part), 106)
    for (case in list(list(c(1L, 1L, 4L, 0L), "variable position 4 is outside 0 to 3"),
                      list(c(1L, 2L, 0L, 0L, -1L), "observation position -1 is outside 0 to 5"))) {
      bad <- console(qx("save_R", paste0(base, "_bad"), case[[1]], h))
      expect_null(bad$value)
      expect_equal(bad$text, paste0("ERROR in Zaruvu:", case[[2]]))
      expect_false(file.exists(paste0(base, "_bad.tni")))
    }
    again <- console(qx("save_R", target, c(1L, 1L, 0L, 0L), h))
    expect_null(again$value)
    expect_match(again$text, paste0("ERROR in Zaruvu:can not save data to file ", target, "$"))
  })
})

test_that("saveAsText writes variables or observations as lines and leaves no temporary pair", {
  with_matrix(2, 3, function(h, base) {
    qx("write_variable_double_FileMatrix_R", 1L, c(1.5, NA, 3), h)
    qx("write_variable_double_FileMatrix_R", 2L, c(4, 5, -6), h)
    qx("set_all_varnames_R", h, c("a", "b"))
    qx("set_all_obsnames_R", h, c("x", "y", "z"))
    text <- paste0(base, ".txt")
    expect_true(qx("saveAsText", h, text, c(TRUE, TRUE, TRUE), "NA"))
    expect_identical(readLines(text), c(
      "x y z ", "a 1.500000 NA 3.000000 ", "b 4.000000 5.000000 -6.000000 "))
    expect_true(qx("saveAsText", h, text, c(TRUE, TRUE, FALSE), "-"))
    expect_identical(readLines(text), c(
      "a b ", "x 1.500000 4.000000 ", "y - 5.000000 ", "z 3.000000 -6.000000 "))
    expect_true(qx("saveAsText", h, text, c(FALSE, FALSE, FALSE), "NA"))
    expect_length(readLines(text), 3)
    expect_length(list.files(dirname(base), pattern = "qxtmp"), 0)
  })
})

test_that("saveAsText with observations as lines leaves no scratch pair on failure", {
  with_matrix(2, 3, function(h, base) {
    # Lines of observations go through scratch pairs beside the text file: a folder that does
    # not exist stops the first of them.
    text <- file.path(dirname(base), "missing", "m.txt")
    res <- console(qx("saveAsText", h, text, c(TRUE, TRUE, FALSE), "NA"))
    expect_null(res$value)
    expect_match(res$text, paste0("ERROR in Zaruvu:can not save data to file ", text, "$"))
    recorded <- record_reports(qx("saveAsText", h, text, c(TRUE, TRUE, FALSE), "NA"))
    expect_identical(recorded[[2]][recorded[[3]] == paste("can not save data to file", text)],
                     "failure")
    expect_length(list.files(dirname(base), pattern = "qxtmp"), 0)
    expect_identical(qx("get_nvars_R", h), 2L)
  })
})

test_that("a matrix switches between read-only and writable", {
  with_matrix(2, 3, function(h, base) {
    qx("disconnect_R", h)
    ro <- qx("open_FileMatrix_R", base, 64L, TRUE)
    on.exit(qx("disconnect_R", ro), add = TRUE)
    expect_null(console(qx("write_variable_double_FileMatrix_R", 1L, 1:3, ro))$value)
    expect_true(qx("setReadOnly_R", ro, FALSE))
    expect_true(qx("write_variable_double_FileMatrix_R", 1L, 1:3, ro))
    other <- qx("open_FileMatrix_R", base, 64L, TRUE)
    on.exit(qx("disconnect_R", other), add = TRUE)
    # A second writer of the same pair is refused, and the refused matrix stays readable.
    expect_null(console(qx("setReadOnly_R", other, 0L))$value)
    expect_equal(qx("read_variable_double_FileMatrix_R", 1L, other), c(1, 2, 3))
    expect_true(qx("setReadOnly_R", ro, TRUE))
    expect_true(qx("setReadOnly_R", other, FALSE))
    expect_equal(qx("read_variable_double_FileMatrix_R", 1L, other), c(1, 2, 3))
  })
})

test_that("wrong types, NAs and short vectors give a message and NULL, and R goes on", {
  with_matrix(3, 4, function(h, base) {
    fresh <- function() numeric(6)
    cases <- list(
      list("get_nobs_R", list(1L), "Pointer is not EXTPTRSXP"),
      list("get_all_varnames_R", list("m"), "Pointer is not EXTPTRSXP"),
      list("set_cachesizeMb_R", list(h, "big"), "argument 'cache size'"),
      list("set_cachesizeMb_R", list(h, NA_integer_), "argument 'cache size'"),
      list("setReadOnly_R", list(h, NA), "argument 'read-only flag'"),
      list("setReadOnly_R", list(h, "yes"), "argument 'read-only flag'"),
      list("set_all_varnames_R", list(h, 1:3), "argument 'names'"),
      list("set_all_varnames_R", list(h, c("a", "b")), "argument 'names' must have at least 3"),
      list("set_all_obsnames_R", list(h, c("a", NA, "c", "d")), "argument 'names'"),
      list("read_variable_double_FileMatrix_R", list("1", h), "argument 'variable'"),
      list("read_variable_double_FileMatrix_R", list(NA_real_, h), "argument 'variable'"),
      list("read_variable_double_FileMatrix_R", list(integer(0), h), "argument 'variable'"),
      list("write_variable_double_FileMatrix_R", list(1L, "1", h), "argument 'values'"),
      list("write_variable_double_FileMatrix_R", list(1L, c(1, 2, 3), h),
           "argument 'values' must have at least 4"),
      list("assignDoubleMatrix", list(h, c("1", "2"), 1:3, fresh(), 1L), "argument 'observations'"),
      list("assignDoubleMatrix", list(h, 1:2, c(1L, NA), fresh(), 1L), "argument 'variables'"),
      list("assignDoubleMatrix", list(h, 1:2, 1:3, numeric(5), 1L),
           "argument 'values' must have at least 6"),
      list("assignDoubleMatrix", list(h, 1:2, 1:3, numeric(5), 0L),
           "argument 'values' must have at least 6"),
      list("assignDoubleMatrix", list(h, 1:2, 1:3, integer(6), 1L), "argument 'values'"),
      list("assignDoubleMatrix", list(h, 1:2, 1:3, fresh(), NA), "argument 'direction'"),
      list("save_R", list(1, c(0L, 0L), h), "argument 'new file name'"),
      list("save_R", list(paste0(base, "_s"), 3L, h), "argument 'layout'"),
      list("save_R", list(paste0(base, "_s"), c(2L, 1L, 0L, 1L), h),
           "argument 'layout' must have at least 5"),
      list("save_R", list(paste0(base, "_s"), c(-1L, 0L), h), "argument 'layout'"),
      list("saveAsText", list(h, paste0(base, ".txt"), c(TRUE, TRUE), "NA"),
           "argument 'flags' must have at least 3"),
      list("saveAsText", list(h, NA_character_, c(TRUE, TRUE, TRUE), "NA"),
           "argument 'text file name'"),
      list("saveAsText", list(h, paste0(base, ".txt"), c(TRUE, TRUE, TRUE), NULL),
           "argument 'nanString'")
    )
    for (case in cases) {
      res <- console(do.call(.Call, c(list(case[[1]]), case[[2]], list(PACKAGE = "quendrix"))))
      expect_null(res$value, info = case[[3]])
      expect_match(res$text, case[[3]], fixed = TRUE, info = case[[1]])
    }
    expect_false(file.exists(paste0(base, "_s.tni")))
    expect_identical(qx("get_all_varnames_R", h), c("1", "2", "3"))
    expect_identical(qx("get_nobs_R", h), 4L)
  })
})

test_that("a released handle gives pointer is NULL", {
  with_matrix(2, 2, function(h, base) {
    qx("disconnect_R", h)
    for (call in list(
      quote(qx("get_nvars_R", h)),
      quote(qx("get_all_obsnames_R", h)),
      quote(qx("read_variable_double_FileMatrix_R", 1L, h)),
      quote(qx("assignDoubleMatrix", h, 1L, 1L, numeric(1), 1L)),
      quote(qx("saveAsText", h, paste0(base, ".txt"), c(TRUE, TRUE, TRUE), "NA"))
    )) {
      res <- console(eval(call))
      expect_null(res$value)
      expect_equal(res$text, "ERROR in Zaruvu:pointer is NULL")
    }
  })
})

test_that("CPP_dqrls is R's least-squares fit", {
  x <- cbind(1, c(1, 2, 3, 4, 5))
  y <- c(3.1, 4.9, 7.2, 8.8, 11.1)
  n <- nrow(x)
  p <- ncol(x)
  fit <- .C("CPP_dqrls", qr = x, n = n, p = p, y = y, ny = 1L, tol = 1e-7,
            coefficients = double(p), residuals = y, effects = y, rank = integer(1),
            pivot = seq_len(p), qraux = double(p), work = double(2 * p), PACKAGE = "quendrix")
  expect_equal(fit$rank, 2L)
  expect_equal(fit$coefficients, unname(qr.coef(qr(x), y)))
  expect_equal(fit$residuals, unname(qr.resid(qr(x), y)))
})

# Edge values of every element type (code, values), its missing value among them as NA.
type_edges <- list(
  list(1L, c(0, 1, 65534, NA, 32768)), list(2L, c(0, -1, -32768, 32766, NA)),
  list(3L, c(0, 1, 4294967294, NA, 2147483648)), list(4L, c(0, -1, -2147483648, 2147483646, NA)),
  list(5L, c(0, -0.5, NA, Inf, -Inf, 3.4e38)), list(6L, c(0, -0, NA, Inf, -Inf, 4.9e-324, 1e308)),
  list(7L, c(0, -1, -128, 126, NA)), list(8L, c(0, 1, 128, 254, NA)))

# The rows gathered (few of them), the rows read through whole columns (many), a row at a time and
# the block read of the R API all give what whole columns give, on a pair and on a view of it.
test_that("scattered and whole-column reads agree on every type, views included", {
  nobs <- 40L
  nvars <- 6L
  for (edge in type_edges) {
    with_matrix(nvars, nobs, type = edge[[1]], function(h, base) {
      for (v in seq_len(nvars)) {
        qx("write_variable_double_FileMatrix_R", v, rep_len(edge[[2]], nobs + v)[-seq_len(v)], h)
      }
      view <- qx("create_FilteredMatrixFromAbstractMatrix_R", h)
      on.exit(qx("disconnectFiltered_R", view))
      expect_identical(qx("setFilteredArea_R", view, c(6L, 1L, 6L), c(40L, 3L, 3L, 8L, 1L)), view)
      for (m in list(h, view)) {
        nv <- qx("get_nvars_R", m)
        full <- sapply(seq_len(nv), function(v) qx("read_variable_double_FileMatrix_R", v, m))
        n <- nrow(full)
        for (rows in list(c(n, 1L, 2L, 2L), seq_len(n), rev(seq_len(n)))) {
          cols <- c(nv, 1L, nv)
          out <- double(length(rows) * length(cols))
          expect_true(qx("assignDoubleMatrix", m, rows, cols, out, TRUE))
          expect_identical(out, as.vector(full[rows, cols]), info = edge[[1]])
          block <- qx("read_block_R", m, rows, cols, FALSE, NULL, NULL)
          expected <- full[rows, cols, drop = FALSE]
          expected[is.nan(expected)] <- NA
          expect_identical(block, expected, info = edge[[1]])
        }
        one <- double(nv)
        expect_true(qx("assignDoubleMatrix", m, n, seq_len(nv), one, TRUE))
        expect_identical(one, full[n, ])
      }
    })
  }
})
