io_dir <- function() {
  dir <- tempfile("qx-io-")
  dir.create(dir)
  dir
}

io_matrix <- matrix(c(1.5, 2, NA, 4, 5, 6.25), 3, 2, dimnames = list(c("r1", "r2", "r3"),
                                                                    c("a", "b")))

test_that("an R matrix goes to a new pair and comes back unchanged", {
  dir <- io_dir()
  x <- as_qx(io_matrix, file.path(dir, "m"), progress = FALSE)
  expect_identical(qx_type(x), "double")
  expect_identical(as.matrix(x), io_matrix)
  qx_close(x)
  ints <- matrix(c(1L, NA, 3L, 4L), 2)
  y <- as_qx(ints, file.path(dir, "i"), progress = FALSE)
  expect_identical(qx_type(y), "int")
  expect_identical(as.matrix(y), ints)
  expect_identical(dim(as_qx(1:3, file.path(dir, "v"), type = "char", progress = FALSE)),
                   c(3L, 1L))
  expect_error(as_qx(io_matrix, file.path(dir, "m")), "exists already")
  expect_error(as_qx(letters, file.path(dir, "l")), "'x' must be a numeric")
  expect_error(as_qx(data.frame(a = 1), file.path(dir, "d")), "'x' must be a numeric")
  expect_false(file.exists(file.path(dir, "l.tni")))
  qx_close(y)
})

test_that("a selection is saved as a new pair, from a matrix or a view", {
  dir <- io_dir()
  x <- as_qx(io_matrix, file.path(dir, "m"), progress = FALSE)
  s <- qx_save(x, file.path(dir, "s"), c(3, 1), "b")
  expect_identical(as.matrix(s), io_matrix[c(3, 1), "b", drop = FALSE])
  expect_true(qx_is_read_only(s))
  v <- qx_view(x, 2:3, 2:1)
  w <- qx_save(v, file.path(dir, "w.tni"))
  expect_identical(as.matrix(w), io_matrix[2:3, 2:1])
  expect_true(file.exists(file.path(dir, "w.tnd")))
  expect_error(qx_save(x, file.path(dir, "s")), "exists already")
  expect_error(qx_save(x, file.path(dir, "t"), 4), "subscript out of bounds")
  expect_false(file.exists(file.path(dir, "t.tni")))
  qx_close(v)
  for (o in list(s, w, x)) qx_close(o)
})

test_that("a saved pair has the default window, filled when first used", {
  dir <- io_dir()
  m <- matrix(runif(3000 * 100), 3000, 100)
  x <- as_qx(m, file.path(dir, "m"), progress = FALSE)
  s <- qx_save(x, file.path(dir, "s"), , 100:1)
  o <- qx_open(file.path(dir, "s"))
  expect_identical(qx_cache_size(s), qx_cache_size(o))
  expect_gt(qx_cache_size(s), 1)
  # Text export reads through the window.
  qx_export_text(s, file.path(dir, "s.txt"), digits = 17, progress = FALSE)
  back <- unname(as.matrix(read.table(file.path(dir, "s.txt"), header = TRUE, row.names = 1)))
  expect_identical(back, m[, 100:1])
  for (obj in list(o, s, x)) qx_close(obj)
})

test_that("text export writes rows or columns as lines", {
  dir <- io_dir()
  x <- as_qx(io_matrix, file.path(dir, "m"), progress = FALSE)
  rows <- file.path(dir, "rows.txt")
  qx_export_text(x, rows, na = "NA")
  expect_identical(readLines(rows), c("a b", "r1 1.5 4", "r2 2 5", "r3 NA 6.25"))
  back <- read.table(rows, header = TRUE)
  expect_identical(as.matrix(back), io_matrix)
  cols <- file.path(dir, "cols.txt")
  qx_export_text(x, cols, lines = "columns", line_names = FALSE, header = FALSE, na = "-")
  expect_identical(readLines(cols), c("1.5 2 -", "4 5 6.25"))
  expect_false(any(grepl("qxtmp", list.files(dir))))
  for (lines in c("rows", "columns")) {
    whole <- file.path(dir, paste0(lines, "-whole.txt"))
    runs <- file.path(dir, paste0(lines, "-runs.txt"))
    qx_export_text(x, whole, lines = lines, progress = FALSE)
    capture.output(qx_export_text(x, runs, lines = lines, progress = TRUE))
    expect_identical(readLines(runs), readLines(whole), info = lines)
  }
  expect_error(qx_export_text(x, rows, lines = "diagonal"), "'arg' should be one of")
  expect_error(qx_export_text(x, rows, header = 1), "'header' must be TRUE or FALSE")
  qx_close(x)
})

test_that("text import reads R's write.table layout and removes the intermediate pair", {
  dir <- io_dir()
  table <- file.path(dir, "t.txt")
  write.table(io_matrix, table)
  x <- qx_import_text(table, file.path(dir, "m"), engine = "whitespace", r_layout = TRUE)
  expect_identical(as.matrix(x), io_matrix)
  expect_false(any(grepl("_tntmp", list.files(dir))))
  qx_close(x)
  expect_error(qx_import_text(table, file.path(dir, "m"), engine = "whitespace", r_layout = TRUE),
               "exists already")
  y <- qx_import_text(table, file.path(dir, "m"), engine = "whitespace", r_layout = TRUE,
                      overwrite = TRUE,
                      keep_intermediate = TRUE, type = "float")
  expect_true(file.exists(file.path(dir, "m_tntmp.tni")))
  expect_identical(qx_type(y), "float")
  qx_close(y)
})

test_that("text import takes the layout options and reports the module's failures", {
  dir <- io_dir()
  table <- file.path(dir, "t.txt")
  writeLines(c("id skip x y", "p 0 1 2", "q 0 3 4", "s 0 5 6"), table)
  x <- qx_import_text(table, file.path(dir, "m"), engine = "whitespace", col_names_line = 1,
                      row_names_column = 1,
                      skip_columns = 2, type = "int")
  expect_identical(dim(x), c(3L, 2L))
  expect_identical(dimnames(x), list(c("p", "q", "s"), c("x", "y")))
  expect_identical(x[, "y"], c(p = 2L, q = 4L, s = 6L))
  z <- qx_import_text(table, file.path(dir, "z"), engine = "whitespace", col_names_line = 1,
                      row_names_column = 1,
                      skip_columns = 2, lines_are = "columns")
  expect_identical(dim(z), c(2L, 3L))
  for (o in list(x, z)) qx_close(o)
  err <- tryCatch(qx_import_text(table, file.path(dir, "bad"), engine = "whitespace",
                                 row_names_column = 2,
                                 skip_columns = 1), error = conditionMessage)
  expect_match(err, "rncol > skipcols")
  # The closing summary names the entry point: it stays out of the message.
  expect_false(grepl("failed in text2tnf_R|Options in effect", err))
  expect_false(any(grepl("^bad", list.files(dir))))
  expect_error(qx_import_text(file.path(dir, "none.txt"), file.path(dir, "n")), "does not exist")
  expect_warning(w <- qx_import_text(table, file.path(dir, "w"), engine = "whitespace",
                                     skip_lines = 1,
                                     row_names_file = file.path(dir, "none")),
                 class = "quendrix_names_file_warning")
  expect_null(rownames(w))
  qx_close(w)
  expect_error(qx_import_text(table, file.path(dir, "n"), engine = "whitespace", skip_lines = -1),
               "'skip_lines'")
  # The module's own layout options take its own import, whose progress verbose shows.
  expect_output(qx_close(qx_import_text(table, file.path(dir, "v"), engine = "whitespace",
                                        skip_lines = 0,
                                        verbose = TRUE)),
                "text2tnf finished")
  expect_output(qx_close(qx_import_text(table, file.path(dir, "v2"), verbose = TRUE)),
                "read 3 rows and 3 columns; a header line; row names")
})

test_that("a pair is transposed on disk", {
  dir <- io_dir()
  x <- as_qx(io_matrix, file.path(dir, "m"), progress = FALSE)
  qx_set_read_only(x, TRUE)
  t1 <- qx_transpose(x)
  expect_identical(qx_file(t1), paste0(qx_file(x), "_transposed"))
  expect_identical(as.matrix(t1), t(io_matrix))
  t2 <- qx_transpose(file.path(dir, "m.tnd"), file.path(dir, "t2"))
  expect_identical(as.matrix(t2), t(io_matrix))
  qx_close(t2)
  expect_error(qx_transpose(x, file.path(dir, "t2")), "exists already.*overwrite = TRUE")
  t3 <- qx_transpose(x, file.path(dir, "t2"), overwrite = TRUE)
  qx_close(t3)
  v <- qx_view(x, 1, 1)
  expect_error(qx_transpose(v), "save it with qx_save")
  expect_error(qx_transpose(file.path(dir, "nothing")), "does not exist")
  qx_close(v)
  # A writable object is transposed as it is and stays writable.
  qx_set_read_only(x, FALSE)
  t4 <- qx_transpose(x, file.path(dir, "t4"))
  expect_identical(as.matrix(t4), t(io_matrix))
  expect_false(qx_is_read_only(x))
  x[1, 1] <- 42
  expect_equal(x[1, 1], 42)
  qx_close(t4)
  expect_error(qx_transpose(file.path(dir, "m"), file.path(dir, "t5")),
               "open for writing in this session: transpose the object", class = "quendrix_error")
  for (o in list(t1, x)) qx_close(o)
})

test_that("selected words of a text file are read as a character matrix", {
  dir <- io_dir()
  text <- file.path(dir, "w.txt")
  writeLines(c("id x y", "a 1 2", "", "b 3"), text)
  expect_identical(qx_read_text_columns(text, c(1, 3)),
                   matrix(c("id", "y", "a", "2", "", "", "b", "3"), ncol = 2, byrow = TRUE))
  expect_identical(dim(qx_read_text_columns(text, integer(0))), c(0L, 0L))
  expect_error(qx_read_text_columns(text, 0), "'columns' must be whole numbers from 1")
  expect_error(qx_read_text_columns(file.path(dir, "none"), 1), "can not open file")
})

test_that("the thread count of text import and export changes nothing but the time", {
  dir <- io_dir()
  m <- matrix(c(seq_len(2999) / 7, NA), 1500, 2)
  x <- as_qx(m, file.path(dir, "m"), progress = FALSE)
  for (lines in c("rows", "columns")) {
    files <- file.path(dir, paste0(lines, c(1, 4), ".txt"))
    qx_export_text(x, files[1], lines = lines, threads = 1, progress = FALSE)
    qx_export_text(x, files[2], lines = lines, threads = 4, progress = FALSE)
    expect_identical(readLines(files[1]), readLines(files[2]), info = lines)
  }
  table <- file.path(dir, "rows1.txt")
  one <- qx_import_text(table, file.path(dir, "i1"), engine = "whitespace", r_layout = TRUE,
                        threads = 1)
  four <- qx_import_text(table, file.path(dir, "i4"), engine = "whitespace", r_layout = TRUE,
                         threads = 4)
  expect_identical(as.matrix(one), as.matrix(four))
  expect_false(any(grepl("_tntmp", list.files(dir))))
  expect_error(qx_export_text(x, files[1], threads = 0), "'threads'")
  for (o in list(one, four, x)) qx_close(o)
})

test_that("pairs R makes and fills appear under their name only when whole", {
  dir <- io_dir()
  base <- file.path(dir, "m")
  seen <- NULL
  expect_error(quendrix:::new_pair(base, 2L, 2L, 6L, FALSE, NULL, function(x) {
    seen <<- file.exists(paste0(base, c(".tni", ".tnd")))
    x[1, 1] <- 5
    stop("filling failed")
  }), "filling failed")
  expect_identical(seen, c(FALSE, FALSE))
  expect_length(list.files(dir), 0L)
  x <- as_qx(matrix(1:6 + 0.5, 2), base, progress = FALSE)
  expect_identical(list.files(dir), c("m.tnd", "m.tni"))
  expect_identical(x[2, 3], 6.5)
  qx_close(x)
})
