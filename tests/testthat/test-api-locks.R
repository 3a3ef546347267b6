# Replacing or removing a pair while another process, or an object of this session, has it open.

# Every call of the R API that replaces or removes the pair `f`; `src` is a 2 x 2 pair and `txt`
# a text table of its own.
replacing_calls <- list(
  as_qx = function(f, src, txt) as_qx(matrix(9, 2, 2), f, overwrite = TRUE, progress = FALSE),
  qx_create = function(f, src, txt) qx_create(f, 2, 2, overwrite = TRUE),
  qx_import_text = function(f, src, txt) {
    qx_import_text(txt, f, overwrite = TRUE, progress = FALSE)
  },
  `qx_import_text(engine = "whitespace")` = function(f, src, txt) {
    qx_import_text(txt, f, engine = "whitespace", r_layout = TRUE, overwrite = TRUE,
                   progress = FALSE)
  },
  qx_save = function(f, src, txt) qx_save(src, f, overwrite = TRUE, progress = FALSE),
  `qx_save(type =)` = function(f, src, txt) {
    qx_save(src, f, type = "float", overwrite = TRUE, progress = FALSE)
  },
  qx_transpose = function(f, src, txt) qx_transpose(src, f, overwrite = TRUE, progress = FALSE),
  `qx_apply(out =)` = function(f, src, txt) {
    qx_apply(src, 2, "sum", out = f, overwrite = TRUE, progress = FALSE)
  },
  qx_remove = function(f, src, txt) qx_remove(f)
)

test_that("a pair open in another process is neither replaced nor removed, and keeps its writes", {
  skip_on_os("windows")
  dir <- scratch_dir()
  src <- as_qx(matrix(1:4 + 0, 2, 2), file.path(dir, "src"), progress = FALSE)
  on.exit(qx_close(src), add = TRUE)
  txt <- file.path(dir, "t.txt")
  write.table(matrix(5:8, 2, 2), txt)
  for (read_only in c(TRUE, FALSE)) {
    files <- file.path(dir, paste0(if (read_only) "r" else "w", seq_along(replacing_calls)))
    for (f in files) qx_close(as_qx(matrix(0, 2, 2), f, progress = FALSE))
    # The child writes into the writable pairs after this session has tried to replace them.
    child <- hold_in_child(
      sprintf("held <- lapply(%s, qx_open, read_only = %s)", paste(deparse(files), collapse = ""),
              read_only),
      after = c(if (!read_only) "for (x in held) x[1, 1] <- 42", "for (x in held) qx_close(x)")
    )
    for (k in seq_along(replacing_calls)) {
      label <- paste(names(replacing_calls)[k], if (read_only) "(reader)" else "(writer)")
      expect_error(replacing_calls[[k]](files[k], src, txt), "open in another process",
                   class = "quendrix_error", info = label)
      expect_true(all(file.exists(paste0(files[k], c(".tni", ".tnd")))), info = label)
    }
    finish_child(child)
    for (k in seq_along(replacing_calls)) {
      label <- paste(names(replacing_calls)[k], if (read_only) "(reader)" else "(writer)")
      x <- qx_open(files[k])
      expect_equal(x[1, 1], if (read_only) 0 else 42, info = label)
      qx_close(x)
      # Allowed once the other process has closed it.
      y <- replacing_calls[[k]](files[k], src, txt)
      if (inherits(y, "qx_matrix")) qx_close(y) else expect_false(file.exists(paste0(files[k], ".tni")))
    }
  }
})

test_that("a pair open in this session is refused naming the objects that hold it", {
  dir <- scratch_dir()
  f <- file.path(dir, "m")
  assign("held_matrix", qx_create(f, 2, 2), envir = globalenv())
  on.exit(rm("held_matrix", envir = globalenv()), add = TRUE)
  on.exit(qx_close(get("held_matrix", envir = globalenv())), add = TRUE, after = FALSE)
  expect_error(qx_remove(f), "by 'held_matrix': close it with qx_close\\(held_matrix\\)",
               class = "quendrix_argument_error")
  expect_error(qx_transpose(qx_create(file.path(dir, "s"), 2, 2), f, overwrite = TRUE),
               "open for writing in this session by 'held_matrix'")
})
