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
  expect_error(qx_import_text(at("ragged.txt"), at("ragged")), "Line 2 .* has 1 field, not 2")
  expect_false(file.exists(at("ragged.tni")))
  expect_error(qx_import_text(at("plain.txt"), at("p2"), sep = "ab"), "'sep' must be a single")
  expect_error(qx_import_text(at("plain.txt"), at("p2"), header = NA), "'header' must be TRUE")
})

# Values of each element type: its range ends, NA, and for the floating types the extremes of
# their exponents (denormals included), -0 and fractions without a short binary form.
round_trip_values <- list(
  uchar = c(0, 254, NA, 7), char = c(-128, 126, NA, -1), ushort = c(0, 65534, NA, 1),
  short = c(-32768, 32766, NA, -2), uint = c(0, 4294967294, NA, 3),
  int = c(-2147483647, 2147483646, NA, 0),
  float = c(3.4028234663852886e38, -1.401298464324817e-45, 1.1754943508222875e-38, -0, 0.1, 1 / 3,
            NA, Inf, -Inf, 1e-7),
  double = c(1e-300, 1e300, -0, 5e-324, 2.2250738585072009e-308, .Machine$double.xmax,
             -.Machine$double.xmax, 0.1, 1 / 3, NA, Inf, -Inf)
)

as_double <- function(m) {
  storage.mode(m) <- "double"
  m
}

# -0 and 0 differ here, as they do in the file.
expect_same_values <- function(got, want, info) {
  expect_true(identical(as_double(got), as_double(want), num.eq = FALSE), info = info)
}

test_that("exported tables read back exactly through read.table, fread and qx_import_text", {
  dir <- tempfile("qx-export-")
  dir.create(dir)
  at <- function(name) file.path(dir, name)
  have_fread <- requireNamespace("data.table", quietly = TRUE)
  # fread keeps the escapes of a quote inside a name, and a doubled one upsets its reading of a
  # comma-separated file: it reads a copy whose names hold no quote.
  names_of <- function(n, quotes) {
    list(c("r 1", if (quotes) "q\"t" else "qt"),
         c("a b", "x,y", "\u00e9t\u00e9", "#c", "p;q", "u|v")[seq_len(n)])
  }
  for (type in names(round_trip_values)) {
    values <- round_trip_values[[type]]
    m <- matrix(values, 2, dimnames = names_of(length(values) / 2, TRUE))
    x <- suppressWarnings(as_qx(m, at(type), type = type, progress = FALSE))
    want <- as.matrix(x)
    # A float is written as the double it widens to: every value R sees comes back.
    expect_false(anyNA(want[!is.na(m)]), info = type)
    for (sep in c(" ", ",")) {
      text <- at(paste0(type, if (sep == ",") ".csv" else ".txt"))
      qx_export_text(x, text, sep = sep, progress = FALSE)
      info <- paste(type, "sep", encodeString(sep, quote = "'"))
      # write.table's layout after blanks, write.csv's after commas.
      back <- if (sep == " ") {
        read.table(text, header = TRUE, check.names = FALSE, encoding = "UTF-8")
      } else {
        read.csv(text, row.names = 1, check.names = FALSE, encoding = "UTF-8")
      }
      expect_same_values(as.matrix(back), want, info)
      expect_identical(dimnames(as.matrix(back)), dimnames(want), info = info)
      y <- qx_import_text(text, at(paste0("back-", basename(text))), type = type)
      expect_same_values(as.matrix(y), want, info)
      expect_identical(dimnames(y), dimnames(want), info = info)
      qx_close(y)
      if (have_fread) {
        dimnames(x) <- names_of(ncol(x), FALSE)
        qx_export_text(x, text, sep = sep, progress = FALSE)
        dimnames(x) <- dimnames(want)
        # A header one name short of the lines (write.table's layout) it warns of.
        read <- suppressWarnings(data.table::fread(text, data.table = FALSE, encoding = "UTF-8",
                                                   integer64 = "double"))
        got <- as.matrix(read[-1L])
        expect_same_values(unname(got), unname(want), info)
        expect_identical(list(read[[1L]], colnames(got)), names_of(ncol(x), FALSE), info = info)
      }
    }
    qx_close(x)
  }
  if (!have_fread) skip("data.table is not installed")
})

test_that("an unnamed matrix comes back unnamed; digits = writes fewer digits", {
  dir <- tempfile("qx-export-")
  dir.create(dir)
  m <- matrix(c(1 / 3, 2, -1e-12, 5e-8, 1e300, 6), 2)
  x <- as_qx(m, file.path(dir, "m"), progress = FALSE)
  text <- file.path(dir, "m.txt")
  qx_export_text(x, text, progress = FALSE)
  y <- qx_import_text(text, file.path(dir, "y"))
  expect_identical(as.matrix(y), m)
  qx_close(y)
  qx_export_text(x, text, digits = 3, lines = "columns", progress = FALSE)
  expect_identical(readLines(text), c("1 2", "1 0.333 2", "2 -1e-12 5e-08", "3 1e+300 6"))
  expect_error(qx_export_text(x, text, digits = 18), "'digits' must be a single whole number")
  expect_error(qx_export_text(x, text, sep = "1"), "'sep' must be one character")
  qx_close(x)
})
