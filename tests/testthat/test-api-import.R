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
  expect_error(qx_export_text(x, text, na = ""), "'na' must be a word without the separator")
  qx_export_text(x, text, na = "", sep = ",", progress = FALSE)
  qx_close(x)
})

# Small tables as they come, each read by qx_import_text and by R's own reader of that layout.
import_fixtures <- list(
  comments = list(lines = c("# written by hand", "a b # two columns", "1 2", "  # none here",
                            "3 4#x"),
                  peer = function(f) read.table(f, header = TRUE)),
  skip = list(lines = c("produced 2026-12-26", "by a pipeline", "a,b", "1,2", "3,4"),
              args = list(skip = 2), peer = function(f) read.csv(f, skip = 2)),
  fill = list(lines = c("a b c", "x 1 2 3", "y 4", "z 5 6"), args = list(fill = TRUE),
              peer = function(f) read.table(f, header = TRUE, fill = TRUE)),
  fill_widest_later = list(lines = c("1 2", "3 4 5", "6"), args = list(fill = TRUE, header = FALSE),
                           peer = function(f) unname(as.matrix(read.table(f, fill = TRUE,
                                                                          header = FALSE)))),
  numeric_header = list(lines = c("2001 2002 2003", "a 1 2 3", "b 4 5 6"),
                        peer = function(f) fread_with_names(f)),
  numeric_first_line = list(lines = c("0 2001 2002", "a 1 2", "b 4 5"),
                            peer = function(f) fread_with_names(f, header = FALSE)),
  escaped_quotes = list(writer = function(f) {
    write.table(matrix(1:4, 2, dimnames = list(c("r \"1\"", "r2"), c("say \"hi\"", "b"))), f)
  }, peer = function(f) read.table(f, header = TRUE, check.names = FALSE)),
  doubled_quotes = list(writer = function(f) {
    write.csv(matrix(1:4, 2, dimnames = list(c("r \"1\"", "r2"), c("say \"hi\"", "b"))), f)
  }, peer = function(f) read.csv(f, row.names = 1, check.names = FALSE))
)

# fread's reading of a table whose first column holds the row names.
fread_with_names <- function(f, ...) {
  read <- suppressWarnings(data.table::fread(f, data.table = FALSE, ...))
  m <- as.matrix(read[-1L])
  rownames(m) <- read[[1L]]
  if (identical(colnames(m), paste0("V", seq_len(ncol(m)) + 1L))) colnames(m) <- NULL
  m
}

compressed_writers <- list(gz = gzfile, bz2 = bzfile, xz = xzfile)

test_that("the tables users have import as R's readers read them", {
  dir <- tempfile("qx-import-")
  dir.create(dir)
  at <- function(name) file.path(dir, name)
  have_fread <- requireNamespace("data.table", quietly = TRUE)
  for (name in names(import_fixtures)) {
    case <- import_fixtures[[name]]
    if (!have_fread && grepl("numeric", name)) next
    text <- at(paste0(name, ".txt"))
    if (is.null(case$writer)) writeLines(case$lines, text) else case$writer(text)
    want <- as_double(as.matrix(case$peer(text)))
    x <- do.call(qx_import_text, c(list(text, at(name)), case$args))
    expect_identical(as.matrix(x), want, info = name)
    qx_close(x)
  }
  m <- matrix(c(1.5, 2, NA, 4), 2, dimnames = list(c("a", "b"), c("x", "y")))
  for (kind in names(compressed_writers)) {
    text <- at(paste0("m.csv.", kind))
    con <- compressed_writers[[kind]](text, "w")
    write.csv(m, con)
    close(con)
    x <- qx_import_text(text, at(kind))
    expect_identical(as.matrix(x), m, info = kind)
    qx_close(x)
  }
  write.csv(m, at("m.csv"))
  writeLines("1 2", at("other.txt"))
  old <- setwd(dir)
  on.exit(setwd(old))
  zipped <- utils::zip("one.zip", "m.csv", flags = "-q") == 0 &&
    utils::zip("two.zip", c("m.csv", "other.txt"), flags = "-q") == 0
  setwd(old)
  if (zipped) {
    x <- qx_import_text(at("one.zip"), at("zip"))
    expect_identical(as.matrix(x), m)
    qx_close(x)
    expect_error(qx_import_text(at("two.zip"), at("two")),
                 "holds 2 files \\(m.csv, other.txt\\), not one: unzip the table")
  }
  if (!have_fread) skip("data.table is not installed")
})

test_that("ragged, binary and misaddressed input is refused with what to do", {
  dir <- tempfile("qx-import-")
  dir.create(dir)
  at <- function(name) file.path(dir, name)
  # With a header the line is named too, and the first data line may be the short one.
  writeLines(c("x y", "r1", "r2 1 2", "r3 3 4"), at("ragged.txt"))
  expect_error(qx_import_text(at("ragged.txt"), at("r")),
               "Line 2 of .* has 1 field, not 3 as the table's other lines \\(fill = TRUE pads")
  writeLines(c("a,b", "1,2,3", "4,5,6", "7,8"), at("long.csv"))
  expect_error(qx_import_text(at("long.csv"), at("l")), "Line 4 of .* has 2 fields, not 3")
  expect_false(any(file.exists(at(c("r.tni", "l.tni")))))
  writeBin(as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0)), at("image.png"))
  expect_error(qx_import_text(at("image.png"), at("p")),
               "is not a text table: it starts with the bytes 89 50 4e 47 0d 0a 1a 0a")
  con <- gzfile(at("binary.gz"), "wb")
  writeBin(as.raw(c(0, 1, 2)), con)
  close(con)
  expect_error(qx_import_text(at("binary.gz"), at("b")), "\\(gzip-compressed\\): it starts with")
  # One reader at a time: the other's arguments are refused, not silently obeyed.
  write.csv(matrix(1:4, 2), at("w.csv"))
  expect_error(qx_import_text(at("w.csv"), at("n"), na = "NA"),
               "'na' belongs to engine = \"whitespace\", but .*give 'na.strings' instead",
               class = "quendrix_argument_error")
  expect_error(qx_import_text(at("w.csv"), at("n"), engine = "whitespace", sep = ","),
               "'sep' belongs to engine = \"delimited\"")
  expect_error(qx_import_text(at("w.csv"), at("n"), engine = "columns"), "'arg' should be one of")
  expect_length(list.files(dir, pattern = "^n\\."), 0L)
})
