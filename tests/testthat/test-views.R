# Filtered views through their handles: making, narrowing and releasing them, who closes what,
# and the matrix entry points working through a view.

# A DOUBLE pair whose element (variable v, observation o) is 10 * v + o, with names v1.. and o1..
filled_pair <- function(dir, name = "m", nvars = 5L, nobs = 7L) {
  base <- file.path(dir, name)
  stopifnot(isTRUE(qx("ini_empty_FileMatrix_R", base, nvars, nobs, 6L)))
  h <- qx("open_FileMatrix_R", base, 16L, FALSE)
  for (v in seq_len(nvars)) qx("write_variable_double_FileMatrix_R", v, 10 * v + seq_len(nobs), h)
  qx("set_all_varnames_R", h, paste0("v", seq_len(nvars)))
  qx("set_all_obsnames_R", h, paste0("o", seq_len(nobs)))
  qx("disconnect_R", h)
  base
}

dims <- function(h) c(qx("get_nvars_R", h), qx("get_nobs_R", h))

writable_again <- function(base) {
  h <- qx("open_FileMatrix_R", base, 16L, FALSE)
  if (is.null(h)) return(FALSE)
  qx("disconnect_R", h)
  TRUE
}

test_that("a view over a matrix has its dimensions and is narrowed relative to the matrix", {
  dir <- scratch_dir()
  m <- qx("open_FileMatrix_R", filled_pair(dir), 16L, FALSE)
  v <- qx("create_FilteredMatrixFromAbstractMatrix_R", m)
  expect_equal(dims(v), c(5L, 7L))

  expect_identical(qx("setFilteredArea_R", v, c(3L, 1L), 2L), v)
  expect_equal(dims(v), c(2L, 1L))
  expect_equal(qx("read_variable_double_FileMatrix_R", 1L, v), 32)
  expect_equal(qx("read_variable_double_FileMatrix_R", 2L, v), 12)
  expect_equal(qx("get_all_varnames_R", v), c("v3", "v1"))

  # A second selection replaces the first; repetitions are kept.
  qx("setFilteredArea_R", v, c(5L, 5L, 2L), c(7L, 1L))
  expect_equal(dims(v), c(3L, 2L))
  expect_equal(qx("read_variable_double_FileMatrix_R", 3L, v), c(27, 21))
  qx("setFilteredArea_R", v, integer(0), 1:7)
  expect_null(qx("get_nvars_R", v))

  qx("disconnectFiltered_R", v)
  qx("disconnect_R", m)
})

test_that("setFilteredArea_R refuses bad numbers and leaves the view unchanged", {
  dir <- scratch_dir()
  m <- qx("open_FileMatrix_R", filled_pair(dir), 16L, TRUE)
  v <- qx("create_FilteredMatrixFromAbstractMatrix_R", m)
  qx("setFilteredArea_R", v, c(2L, 4L), 1:3)
  cases <- list(
    list(c(1L, 6L), 1L, "ERROR in Zaruvu:variable number 6 is outside 1 to 5"),
    list(0L, 1L, "ERROR in Zaruvu:variable number 0 is outside 1 to 5"),
    list(1L, c(3L, 8L), "ERROR in Zaruvu:observation number 8 is outside 1 to 7"),
    list(c(1L, NA), 1L, "ERROR in Zaruvu:argument 'variable numbers'"),
    list(1L, "2", "ERROR in Zaruvu:argument 'observation numbers'")
  )
  for (case in cases) {
    r <- console(qx("setFilteredArea_R", v, case[[1]], case[[2]]))
    expect_null(r$value)
    expect_match(r$text, case[[3]], fixed = TRUE)
    expect_equal(dims(v), c(2L, 3L))
  }
  expect_equal(qx("read_variable_double_FileMatrix_R", 2L, v), c(41, 42, 43))

  # A matrix handle has no maps: it is refused, never treated as a view.
  for (name in c("setFilteredArea_R", "create_FilteredMatrixFromFilteredMatrix_R")) {
    r <- console(if (name == "setFilteredArea_R") qx(name, m, 1L, 1L) else qx(name, m))
    expect_null(r$value)
    expect_match(r$text, paste0("^ERROR in Zaruvu:", name, " needs a view handle"))
  }
  expect_equal(dims(m), c(5L, 7L))
  r <- console(qx("setFilteredArea_R", 42L, 1L, 1L))
  expect_equal(r$text, "Pointer is not EXTPTRSXP")
  qx("disconnectFiltered_R", v)
  qx("disconnect_R", m)
})

test_that("a view over a view that was narrowed since refuses what is gone", {
  dir <- scratch_dir()
  m <- qx("open_FileMatrix_R", filled_pair(dir), 16L, TRUE)
  inner <- qx("create_FilteredMatrixFromAbstractMatrix_R", m)
  outer <- qx("create_FilteredMatrixFromAbstractMatrix_R", inner)
  qx("setFilteredArea_R", outer, c(5L, 1L), c(7L, 2L))
  expect_equal(qx("read_variable_double_FileMatrix_R", 1L, outer), c(57, 52))
  qx("setFilteredArea_R", inner, 1:2, 1:3)
  for (v in 1:2) {
    r <- console(qx("read_variable_double_FileMatrix_R", v, outer))
    expect_null(r$value)
    expect_match(r$text, "observation map entry 6 is out of range", fixed = TRUE)
  }
  r <- console(qx("get_all_varnames_R", outer))
  expect_match(r$text, "ERROR in Zaruvu:something went terribly wrong in get_all_varnames_R$")
  qx("disconnectFiltered_R", outer)
  qx("disconnectFiltered_R", inner)
  qx("disconnect_R", m)
})

test_that("names of a view over a narrowed view are kept up to the first that is gone", {
  dir <- scratch_dir()
  cases <- list(
    list(vars = 5L, obs = 5L, keep_vars = c(1L, 2L, 4L), keep_obs = c(2L, 3L)),
    # past the first run of 4,096 names, so that the failing run is not the first one
    list(vars = 4200L, obs = 3L, keep_vars = 1:4100, keep_obs = 1:3)
  )
  for (case in cases) {
    base <- file.path(dir, paste0("m", case$vars))
    qx("ini_empty_FileMatrix_R", base, case$vars, case$obs, 6L)
    h <- qx("open_FileMatrix_R", base, 1L, FALSE)
    inner <- qx("create_FilteredMatrixFromAbstractMatrix_R", h)
    outer <- qx("create_FilteredMatrixFromAbstractMatrix_R", inner)
    qx("setFilteredArea_R", inner, case$keep_vars, case$keep_obs)
    for (axis in list(list("get_all_varnames_R", case$vars, case$keep_vars),
                      list("get_all_obsnames_R", case$obs, case$keep_obs))) {
      r <- console(qx(axis[[1]], outer))
      expected <- character(axis[[2]])
      expected[seq_along(axis[[3]])] <- as.character(axis[[3]])
      expect_identical(r$value, expected)
      if (length(axis[[3]]) < axis[[2]]) {
        expect_match(r$text, paste0("ERROR in Zaruvu:something went terribly wrong in ",
                                    axis[[1]], "$"))
        # the failure is told once
        expect_length(gregexpr("ERROR in Zaruvu:", r$text, fixed = TRUE)[[1]], 1L)
      }
    }
    qx("disconnectFiltered_R", outer)
    qx("disconnectFiltered_R", inner)
    qx("disconnect_R", h)
  }
})

test_that("a copy of a view is independent of its source", {
  dir <- scratch_dir()
  m <- qx("open_FileMatrix_R", filled_pair(dir), 16L, TRUE)
  v <- qx("create_FilteredMatrixFromAbstractMatrix_R", m)
  qx("setFilteredArea_R", v, c(4L, 2L), 1:3)
  copy <- qx("create_FilteredMatrixFromFilteredMatrix_R", v)
  expect_equal(dims(copy), c(2L, 3L))
  expect_equal(qx("read_variable_double_FileMatrix_R", 1L, copy), c(41, 42, 43))
  qx("setFilteredArea_R", copy, 1L, 7L)
  expect_equal(dims(copy), c(1L, 1L))
  expect_equal(dims(v), c(2L, 3L))
  # The copy reads the source's matrix, not the source: the source may go first.
  qx("disconnectFiltered_R", v)
  expect_equal(qx("read_variable_double_FileMatrix_R", 1L, copy), 17)
  qx("disconnectFiltered_R", copy)
  qx("disconnect_R", m)
})

test_that("a matrix used by live views cannot be disconnected", {
  dir <- scratch_dir()
  base <- filled_pair(dir)
  m <- qx("open_FileMatrix_R", base, 16L, FALSE)
  v <- qx("create_FilteredMatrixFromAbstractMatrix_R", m)
  vv <- qx("create_FilteredMatrixFromAbstractMatrix_R", v)
  for (disconnect in c("disconnect_R", "disconnectFiltered_R", "disconnectFilteredAndAbstract_R")) {
    r <- console(qx(disconnect, m))
    expect_null(r$value)
    expect_equal(
      r$text,
      "ERROR in Zaruvu:the matrix is still used by 1 live view(s): disconnect them first"
    )
    expect_match(console(qx(disconnect, v))$text, "still used by 1 live view")
  }
  expect_false(qx("externalptr_is_null", m))
  expect_equal(qx("read_variable_double_FileMatrix_R", 2L, vv), 20 + 1:7)

  # A view made from a handle does not own that handle's matrix, whichever disconnect is used.
  expect_null(qx("disconnectFilteredAndAbstract_R", vv))
  expect_true(qx("externalptr_is_null", vv))
  expect_null(qx("disconnect_R", v))
  expect_equal(dims(m), c(5L, 7L))
  expect_false(writable_again(base))
  expect_null(qx("disconnect_R", m))
  expect_true(writable_again(base))
})

test_that("a view opened from a file closes its matrix, whichever disconnect is used", {
  dir <- scratch_dir()
  base <- filled_pair(dir)
  for (disconnect in c("disconnectFilteredAndAbstract_R", "disconnectFiltered_R", "disconnect_R")) {
    o <- qx("open_FilteredMatrix_R", base, 16L, FALSE)
    expect_equal(dims(o), c(5L, 7L))
    expect_false(writable_again(base))
    expect_null(qx(disconnect, o))
    expect_true(qx("externalptr_is_null", o), info = disconnect)
    expect_true(writable_again(base), info = disconnect)
    expect_equal(console(qx(disconnect, o))$text, "")
  }

  # A copy reads through the opened matrix: the owner waits for it.
  o <- qx("open_FilteredMatrix_R", base, 16L, FALSE)
  copy <- qx("create_FilteredMatrixFromFilteredMatrix_R", o)
  r <- console(qx("disconnectFilteredAndAbstract_R", o))
  expect_null(r$value)
  expect_equal(r$text, paste0(
    "ERROR in Zaruvu:the matrix of this view is still used by 1 other live view(s): ",
    "disconnect them first"
  ))
  expect_equal(qx("read_variable_double_FileMatrix_R", 5L, o), 50 + 1:7)
  qx("disconnectFiltered_R", copy)
  qx("disconnectFilteredAndAbstract_R", o)
  expect_true(writable_again(base))
  expect_null(console(qx("open_FilteredMatrix_R", file.path(dir, "none"), 16L, TRUE))$value)
})

test_that("a view keeps the matrix it was made from alive through garbage collection", {
  dir <- scratch_dir()
  base <- filled_pair(dir)
  m <- qx("open_FileMatrix_R", base, 16L, FALSE)
  v <- qx("create_FilteredMatrixFromAbstractMatrix_R", m)
  copy <- qx("create_FilteredMatrixFromFilteredMatrix_R", v)
  rm(m, v)
  invisible(gc())
  expect_equal(qx("read_variable_double_FileMatrix_R", 3L, copy), 30 + 1:7)
  expect_false(writable_again(base))
  rm(copy)
  invisible(gc())
  expect_true(writable_again(base))
})

test_that("the matrix entry points work through a view", {
  dir <- scratch_dir()
  base <- filled_pair(dir)
  m <- qx("open_FileMatrix_R", base, 16L, FALSE)
  v <- qx("create_FilteredMatrixFromAbstractMatrix_R", m)
  qx("setFilteredArea_R", v, c(4L, 2L), c(6L, 1L, 3L))

  expect_true(qx("set_cachesizeMb_R", v, 8L))
  expect_equal(qx("get_cachesizeMb_R", v), qx("get_cachesizeMb_R", m))
  expect_true(qx("set_all_varnames_R", v, c("four", "two")))
  expect_true(qx("set_all_obsnames_R", v, c("six", "one", "three")))
  expect_equal(qx("get_all_varnames_R", m), c("v1", "two", "v3", "four", "v5"))
  expect_equal(qx("get_all_obsnames_R", m)[c(1, 3, 6)], c("one", "three", "six"))

  expect_true(qx("write_variable_double_FileMatrix_R", 1L, c(-6, -1, -3), v))
  expect_equal(qx("read_variable_double_FileMatrix_R", 4L, m), c(-1, 42, -3, 44, 45, -6, 47))
  r <- console(qx("write_variable_double_FileMatrix_R", 3L, c(1, 2, 3), v))
  expect_equal(r$text, "ERROR in Zaruvu:nvar (2) out of range!")

  # A view of the view with 120 observations: one listed observation is read and written
  # element by element, more go through whole variables.
  w <- qx("create_FilteredMatrixFromAbstractMatrix_R", v)
  qx("setFilteredArea_R", w, c(2L, 1L), rep(1:3, 40))
  for (obs in list(2L, c(3L, 1L, 2L))) {
    out <- numeric(length(obs) * 2)
    expect_true(qx("assignDoubleMatrix", w, obs, c(1L, 2L), out, 1L))
    at <- (obs - 1) %% 3 + 1
    expect_equal(out, c(c(26, 21, 23)[at], c(-6, -1, -3)[at]))
  }
  expect_true(qx("assignDoubleMatrix", w, 2L, 1L, 99, 0L))
  expect_equal(qx("read_variable_double_FileMatrix_R", 2L, m)[1], 99)
  expect_true(qx("assignDoubleMatrix", v, 1:3, 2L, c(7, 8, 9), 0L))
  expect_equal(qx("read_variable_double_FileMatrix_R", 2L, m), c(8, 22, 9, 24, 25, 7, 27))
  qx("disconnectFiltered_R", w)

  saved <- file.path(dir, "saved")
  expect_true(qx("save_R", saved, c(1L, 2L, 0L, 2L, 0L), v))
  s <- qx("open_FileMatrix_R", saved, 16L, TRUE)
  expect_equal(dims(s), c(1L, 2L))
  expect_equal(qx("read_variable_double_FileMatrix_R", 1L, s), c(-3, -6))
  expect_equal(qx("get_all_varnames_R", s), "four")
  qx("disconnect_R", s)

  for (variablesAsLines in c(TRUE, FALSE)) {
    text <- file.path(dir, paste0("view", variablesAsLines, ".txt"))
    expect_true(qx("saveAsText", v, text, c(TRUE, TRUE, variablesAsLines), "NA"))
    lines <- readLines(text)
    expect_length(lines, if (variablesAsLines) 3L else 4L)
  }
  expect_length(list.files(dir, pattern = "qxtmp"), 0L)

  expect_true(qx("setReadOnly_R", v, TRUE))
  expect_null(console(qx("write_variable_double_FileMatrix_R", 1L, c(0, 0, 0), v))$value)
  expect_true(qx("setReadOnly_R", v, FALSE))
  qx("disconnectFiltered_R", v)
  qx("disconnect_R", m)
})

test_that("no sequence of releases and collections reaches freed memory", {
  dir <- scratch_dir()
  base <- filled_pair(dir, nvars = 3L, nobs = 4L)
  child <- run_child(c(
    "qx <- function(name, ...) .Call(name, ..., PACKAGE = 'quendrix')",
    "set.seed(7)",
    "releases <- c('disconnect_R', 'disconnectFiltered_R', 'disconnectFilteredAndAbstract_R')",
    sprintf("base <- '%s'", base),
    "for (round in 1:40) {",
    "  hs <- list(qx('open_FileMatrix_R', base, 1L, TRUE), qx('open_FilteredMatrix_R', base, 1L, TRUE))",
    "  for (step in 1:12) {",
    "    pick <- hs[[sample(length(hs), 1)]]",
    "    action <- sample(6, 1)",
    "    if (action == 1) hs[[length(hs) + 1]] <- qx('create_FilteredMatrixFromAbstractMatrix_R', pick)",
    "    if (action == 2) hs[[length(hs) + 1]] <- qx('create_FilteredMatrixFromFilteredMatrix_R', pick)",
    "    if (action == 3) invisible(capture.output(qx(sample(releases, 1), pick)))",
    "    if (action == 4) invisible(capture.output(qx('setFilteredArea_R', pick, 3:1, c(4L, 4L))))",
    "    if (action == 5) { hs[[sample(length(hs), 1)]] <- NULL; invisible(gc()) }",
    "    if (action == 6) for (h in hs) invisible(capture.output(qx('get_all_varnames_R', h),",
    "      qx('read_variable_double_FileMatrix_R', 1L, h)))",
    "    hs <- Filter(Negate(is.null), hs)",
    "    if (length(hs) == 0) break",
    "  }",
    "  if (round %% 2 == 0) { rm(hs); invisible(gc()) }",
    "}",
    "cat('survived\\n')"
  ))
  expect_equal(child$status, 0L)
  expect_equal(tail(child$out, 1), "survived")
})
