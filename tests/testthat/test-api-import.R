# Text import reads the tables R users have, as their writers lay them out.
import_matrix <- function() {
  set.seed(11)
  m <- matrix(round(rnorm(500, 10, 4), 3), 50, 10,
              dimnames = list(paste("sample", 1:50), paste0("gene ", letters[1:10])))
  m[c(3, 77, 420)] <- NA
  m
}

test_that("write.table, write.csv, fwrite, tab-separated and gzip tables import as the matrix", {
  m <- import_matrix()
  dir <- tempfile("qx-import-")
  dir.create(dir)
  at <- function(name) file.path(dir, name)
  writers <- list(
    table = function(f) write.table(m, f),
    tab = function(f) write.table(m, f, sep = "\t"),
    csv = function(f) write.csv(m, f),
    csv_unquoted = function(f) write.csv(m, f, quote = FALSE, na = ""),
    gz = function(f) {
      con <- gzfile(f, "w")
      write.csv(m, con)
      close(con)
    }
  )
  if (requireNamespace("data.table", quietly = TRUE)) {
    writers$fwrite <- function(f) data.table::fwrite(as.data.frame(m), f, row.names = TRUE)
  }
  for (name in names(writers)) {
    writers[[name]](at(name))
    x <- qx_import_text(at(name), at(paste0("m_", name)))
    expect_identical(as.matrix(x), m, info = name)
    qx_close(x)
  }
  if (!requireNamespace("data.table", quietly = TRUE)) skip("data.table is not installed")
})

test_that("options as read.table users give them: sep, dec, na.strings, header and types", {
  dir <- tempfile("qx-import-")
  dir.create(dir)
  at <- function(name) file.path(dir, name)
  writeLines(c("a;b", "1,5;-", "2;3,25"), at("dec.txt"))
  x <- qx_import_text(at("dec.txt"), at("dec"), sep = ";", dec = ",", na.strings = "-")
  expect_identical(as.matrix(x), matrix(c(1.5, 2, NA, 3.25), 2, dimnames = list(NULL, c("a", "b"))))
  qx_close(x)
  writeLines(c("1 2", "3 4"), at("plain.txt"))
  y <- qx_import_text(at("plain.txt"), at("plain"), type = "int")
  expect_identical(as.matrix(y), matrix(c(1L, 3L, 2L, 4L), 2))
  qx_close(y)
  writeLines(c("10 20", "3 4"), at("numbers.txt"))
  z <- qx_import_text(at("numbers.txt"), at("plain_h"), header = TRUE, row_names = FALSE)
  expect_identical(colnames(z), c("10", "20"))
  expect_identical(dim(z), c(1L, 2L))
  qx_close(z)
  writeLines(c("x y", "r1 big 2", "r2 1000000 -3"), at("words.txt"))
  w <- expect_warning(s <- qx_import_text(at("words.txt"), at("words"), type = "short"),
                      class = "quendrix_import_warning")
  expect_match(conditionMessage(w), "2 fields .* became NA \\(the first: line 2, field 2, \"big\"\\)")
  expect_identical(as.matrix(s), matrix(c(NA, NA, 2L, -3L), 2,
                                        dimnames = list(c("r1", "r2"), c("x", "y"))))
  qx_close(s)
  expect_error(qx_import_text(at("plain.txt"), at("plain")), "exists already")
  writeLines(c("1 2", "3"), at("ragged.txt"))
  expect_error(qx_import_text(at("ragged.txt"), at("ragged")), "Line 2 .* has 1 fields, not 2")
  expect_false(file.exists(at("ragged.tni")))
  expect_error(qx_import_text(at("plain.txt"), at("p2"), sep = "ab"), "'sep' must be a single")
  expect_error(qx_import_text(at("plain.txt"), at("p2"), header = NA), "'header' must be TRUE")
})
