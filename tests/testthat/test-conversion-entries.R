in_scratch <- function(code) code(scratch_dir())

# The whole pair as an R matrix with one row per observation, names included.
read_pair <- function(base) {
  h <- qx("open_FileMatrix_R", base, 64L, TRUE)
  stopifnot(!is.null(h))
  on.exit(qx("disconnect_R", h))
  nvars <- qx("get_nvars_R", h)
  m <- vapply(seq_len(nvars), function(v) qx("read_variable_double_FileMatrix_R", v, h),
              numeric(qx("get_nobs_R", h)))
  m <- matrix(m, ncol = nvars)
  dimnames(m) <- list(qx("get_all_obsnames_R", h), qx("get_all_varnames_R", h))
  m
}

element_type <- function(base) {
  con <- file(paste0(base, ".tni"), "rb")
  on.exit(close(con))
  readBin(con, "integer", size = 2, signed = FALSE)
}

import <- function(infile, outfile, numbers, nan = "NA") {
  qx("text2tnf_R", c(infile, outfile, "", "", nan), numbers)
}

test_that("text2tnf_R imports the R layout and echoes its options", {
  in_scratch(function(dir) {
    infile <- file.path(dir, "t.txt")
    writeLines(c("a b c", "r1 1 2 3", "r2 4 5 NA"), infile)
    out <- file.path(dir, "t")
    res <- console(import(infile, out, c(0L, 0L, 0L, 0L, 0L, 1L, 65536L + 6L)))
    expect_true(res$value)
    expect_match(res$text, "Options in effect:", fixed = TRUE)
    expect_match(res$text, "--cnrow     = ON, using line 1 of", fixed = TRUE)
    expect_equal(element_type(out), 6L)
    expect_equal(read_pair(out),
                 matrix(c(1, 4, 2, 5, 3, NaN), 2, dimnames = list(c("r1", "r2"), c("a", "b", "c"))))
  })
})

test_that("text2tnf_R takes doubles for its integer options and lines as variables", {
  in_scratch(function(dir) {
    infile <- file.path(dir, "plain.txt")
    writeLines(c("1 2 3 4", "5 6 7 8", "9 10 11 12"), infile)
    out <- file.path(dir, "plain")
    expect_true(console(import(infile, out, c(0, 0, 0, 0, 1, 0, 4)))$value)
    back <- read_pair(out)
    expect_equal(dim(back), c(4L, 3L))
    expect_equal(unname(back[, 2]), c(5, 6, 7, 8))
    expect_false(file.exists(file.path(dir, "plain_tntmp.tni")))
  })
})

test_that("a matrix written by write.table comes back equal, names included", {
  m <- matrix(c(1.5, -2, 3.25, 4, NA, 6e-3, 7, 8), nrow = 4,
              dimnames = list(paste0("row", 1:4), c("alpha", "beta")))
  for (sep in c(" ", "\t")) {
    in_scratch(function(dir) {
      infile <- file.path(dir, "written.txt")
      write.table(m, infile, quote = FALSE, sep = sep)
      out <- file.path(dir, "written")
      expect_true(console(import(infile, out, c(0L, 0L, 0L, 0L, 0L, 1L, 6L)))$value)
      expect_equal(read_pair(out), m, info = sep)
    })
  }
})

test_that("text2tnf_R refuses short or mistyped option vectors before creating anything", {
  in_scratch(function(dir) {
    infile <- file.path(dir, "t.txt")
    writeLines(c("1 2", "3 4"), infile)
    out <- file.path(dir, "t")
    cases <- list(
      list(c(infile, out, "", ""), c(0L, 0L, 0L, 0L, 0L, 0L, 6L),
           "argument 'character options' must have at least 5"),
      list(c(infile, out, "", "", "NA"), c(0L, 0L, 0L, 0L, 0L, 0L),
           "argument 'integer options' must have at least 7"),
      list(c(infile, out, "", "", "NA"), as.character(c(0, 0, 0, 0, 0, 0, 6)),
           "argument 'integer options'"),
      list(list(infile, out, "", "", "NA"), c(0L, 0L, 0L, 0L, 0L, 0L, 6L),
           "argument 'character options'"),
      list(c(infile, out, "", "", NA), c(0L, 0L, 0L, 0L, 0L, 0L, 6L),
           "argument 'character options'"),
      list(c(infile, out, "", "", "NA"), c(0L, 0L, NA, 0L, 0L, 0L, 6L),
           "argument 'integer options'")
    )
    for (case in cases) {
      res <- console(qx("text2tnf_R", case[[1]], case[[2]]))
      expect_null(res$value)
      expect_match(res$text, paste0("ERROR in Zaruvu:", case[[3]]), fixed = TRUE)
    }
    expect_length(list.files(dir), 1)
  })
})

test_that("a failing import reports text2tnf's message and then its own", {
  in_scratch(function(dir) {
    missing <- file.path(dir, "absent.txt")
    res <- console(import(missing, file.path(dir, "t"), c(0L, 0L, 0L, 0L, 0L, 0L, 6L)))
    expect_null(res$value)
    expect_match(res$text, paste0("Can not open file '", missing, "' for reading\n\n",
                                  "ERROR in Zaruvu:failed in text2tnf_R$"), fixed = FALSE)
  })
})

test_that("transpose_R writes the transposed pair under the default or a given name", {
  in_scratch(function(dir) {
    base <- file.path(dir, "m")
    qx("ini_empty_FileMatrix_R", base, 3L, 4L, 6L)
    h <- qx("open_FileMatrix_R", base, 64L, FALSE)
    for (v in 1:3) qx("write_variable_double_FileMatrix_R", v, 10 * v + 1:4, h)
    qx("set_all_varnames_R", h, c("a", "b", "c"))
    qx("set_all_obsnames_R", h, c("w", "x", "y", "z"))
    qx("disconnect_R", h)

    expect_true(qx("transpose_R", base, "", FALSE))
    expect_equal(read_pair(paste0(base, "_transposed")), t(read_pair(base)))
    again <- console(qx("transpose_R", base, "", FALSE))
    expect_null(again$value)
    expect_match(again$text, "File already exists: .*\nERROR in Zaruvu:failed in transpose_R$")
    expect_true(qx("transpose_R", base, paste0(base, "_transposed"), TRUE))

    open <- qx("open_FileMatrix_R", base, 64L, TRUE)
    on.exit(qx("disconnect_R", open))
    busy <- console(qx("transpose_R", paste0(base, "_transposed"), base, TRUE))
    expect_null(busy$value)
    expect_match(busy$text, "ERROR in Zaruvu:failed in transpose_R$")
    expect_identical(qx("get_nvars_R", open), 3L)

    for (args in list(list(1, "", FALSE), list(base, NA_character_, FALSE), list(base, "", NA))) {
      res <- console(do.call(qx, c("transpose_R", args)))
      expect_null(res$value)
      expect_match(res$text, "^ERROR in Zaruvu:argument")
    }
  })
})

test_that("extract_text_file_column_cpp returns the requested words line after line", {
  in_scratch(function(dir) {
    path <- file.path(dir, "words.txt")
    writeLines(c("id x y", "a 1 2"), path)
    expect_identical(qx("extract_text_file_column_cpp", path, c(0L, 2L)), c("id", "y", "a", "2"))
    expect_identical(qx("extract_text_file_column_cpp", path, c(2, 0, 2)),
                     c("y", "id", "y", "2", "a", "2"))
    expect_identical(qx("extract_text_file_column_cpp", path, integer(0)), character(0))

    ragged <- file.path(dir, "ragged.txt")
    writeLines(c("p q", "", " \tr s t u v\r"), ragged)
    expect_identical(qx("extract_text_file_column_cpp", ragged, c(4L, 0L)),
                     c("q", "p", "", "", "v", "r"))
    cat("last line without end", file = ragged)
    expect_identical(qx("extract_text_file_column_cpp", ragged, 3L), "end")

    # R takes no text with a NUL inside: the word ends there, and R raises no error.
    nul <- file.path(dir, "nul.txt")
    writeBin(c(charToRaw("id x"), as.raw(0), charToRaw("y z\n")), nul)
    expect_identical(qx("extract_text_file_column_cpp", nul, 0:2), c("id", "x", "z"))
  })
})

test_that("extract_text_file_column_cpp refuses what it cannot read", {
  in_scratch(function(dir) {
    path <- file.path(dir, "words.txt")
    writeLines("a b", path)
    missing <- file.path(dir, "absent.txt")
    res <- console(qx("extract_text_file_column_cpp", missing, 0L))
    expect_null(res$value)
    expect_identical(res$text, paste0("ERROR in Zaruvu:can not open file '", missing, "'\n"))
    for (case in list(list(path, c(1L, -1L)), list(path, "1"), list(path, TRUE),
                      list(path, NA_integer_), list(1, 0L))) {
      res <- console(do.call(qx, c("extract_text_file_column_cpp", case)))
      expect_null(res$value)
      expect_match(res$text, "^ERROR in Zaruvu:argument")
    }
  })
})

test_that("the .External forms take a progress function last and ignore its errors", {
  in_scratch(function(dir) {
    ext <- function(name, ...) .External(paste0(name, "_External"), ..., PACKAGE = "quendrix")
    table <- file.path(dir, "t.txt")
    writeLines(c("1 2 3", "4 5 6"), table)
    a <- file.path(dir, "a")
    strings <- c(table, a, "", "", "NA")
    numbers <- c(0L, 0L, 0L, 0L, 1L, 0L, 6L)
    seen <- numeric(0)
    expect_true(ext("text2tnf_R", strings, numbers, function(f) seen <<- c(seen, f)))
    expect_identical(seen, 1)
    boom <- function(f) stop("boom")
    for (progress in list(NULL, boom)) {
      expect_true(ext("transpose_R", a, file.path(dir, "b"), TRUE, progress))
      expect_equal(read_pair(file.path(dir, "b")), t(read_pair(a)))
      expect_true(ext("text2tnf_R", strings, numbers, progress))
    }
    expect_true(ext("transpose_R", a, file.path(dir, "c"), FALSE))
    delimited <- ext("import_delimited_R", c(table, file.path(dir, "d")),
                     c(6L, -1L, 34L, 46L, -1L, -1L, 0L), "NA", boom)
    expect_identical(delimited[[1L]][1:2], c(2, 3))

    refusals <- list(list(a, file.path(dir, "e"), FALSE, 5), list(a), list(a, a, a, a, a))
    for (args in refusals) {
      res <- console(do.call(ext, c("transpose_R", args)))
      expect_null(res$value)
      expect_match(res$text, "^ERROR in Zaruvu:(argument 'progress' must be a function|transpose_R takes 3)")
    }
  })
})

test_that("transpose_R copies a pair of three blocks element by element", {
  in_scratch(function(dir) {
    base <- file.path(dir, "tall")
    nobs <- 25000L
    qx("ini_empty_FileMatrix_R", base, 3L, nobs, 6L)
    h <- qx("open_FileMatrix_R", base, 64L, FALSE)
    source <- matrix(as.double(seq_len(3 * nobs)), ncol = 3)
    for (v in 1:3) qx("write_variable_double_FileMatrix_R", v, source[, v], h)
    qx("disconnect_R", h)
    expect_true(qx("transpose_R", base, paste0(base, "_t"), FALSE))
    wide <- qx("open_FileMatrix_R", paste0(base, "_t"), 64L, TRUE)
    on.exit(qx("disconnect_R", wide))
    expect_identical(qx("get_nvars_R", wide), nobs)
    expect_identical(qx("get_nobs_R", wide), 3L)
    back <- numeric(3 * nobs)
    expect_true(qx("assignDoubleMatrix", wide, 1:3, seq_len(nobs), back, 1L))
    expect_identical(back, as.vector(t(source)))
  })
})

test_that("set_text_threads_R gives back the count it replaces and refuses counts below 1", {
  before <- qx("set_text_threads_R", 3L)
  on.exit(qx("set_text_threads_R", before))
  expect_true(is.integer(before) && before >= 1L)
  expect_identical(qx("set_text_threads_R", 2), 3L)
  for (bad in list(0L, -2L, NA_integer_, "2", NULL)) {
    res <- console(qx("set_text_threads_R", bad))
    expect_null(res$value)
    expect_match(res$text, "^ERROR in Zaruvu:argument 'threads'")
  }
  expect_identical(qx("set_text_threads_R", 1L), 2L)
})

test_that("an import and its export give the same bytes on one thread and on several", {
  in_scratch(function(dir) {
    before <- qx("set_text_threads_R", 1L)
    on.exit(qx("set_text_threads_R", before))
    infile <- file.path(dir, "t.txt")
    set.seed(5)
    words <- c(format(round(rnorm(3000) * 1e3, 3)), "NA", "x1", "-0", "1e-9", "0x1p3")
    lines <- vapply(seq_len(700), function(i) {
      paste(c(paste0("r", i), sample(words, 6)), collapse = " ")
    }, "")
    writeLines(c(paste("c", 1:6), lines), infile)
    files <- function(n) {
      qx("set_text_threads_R", n)
      out <- file.path(dir, paste0("m", n))
      expect_true(console(import(infile, out, c(1L, 1L, 1L, 1L, 0L, 0L, 6L)))$value)
      h <- qx("open_FileMatrix_R", out, 64L, TRUE)
      on.exit(qx("disconnect_R", h))
      text <- paste0(out, ".txt")
      expect_true(qx("saveAsText", h, text, c(TRUE, TRUE, FALSE), "NA"))
      lapply(c(paste0(out, c(".tni", ".tnd")), text), function(f) readBin(f, "raw", file.size(f)))
    }
    expect_identical(files(4L), files(1L))
  })
})

test_that("an eighth integer option of 0 leaves no intermediate pair, the same final pair", {
  in_scratch(function(dir) {
    infile <- file.path(dir, "t.txt")
    writeLines(c("a b", "r1 1 2", "r2 3 4"), infile)
    kept <- file.path(dir, "kept")
    alone <- file.path(dir, "alone")
    expect_true(console(import(infile, kept, c(0L, 0L, 0L, 0L, 0L, 1L, 6L, 1L)))$value)
    expect_true(console(import(infile, alone, c(0L, 0L, 0L, 0L, 0L, 1L, 6L, 0L)))$value)
    expect_true(file.exists(paste0(kept, "_tntmp.tni")))
    expect_false(any(file.exists(paste0(alone, "_tntmp", c(".tni", ".tnd")))))
    expect_identical(read_pair(alone), read_pair(kept))
  })
})
