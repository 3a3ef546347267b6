# Conditions of the R API say what happened and what to do in the user's names: never a
# temporary file, the module's internal wording only in the condition's reports.

# The first warning or error that expr signals.
condition_of <- function(expr) {
  tryCatch(withCallingHandlers(
    {
      expr
      NULL
    },
    warning = function(w) stop(structure(class = c("caught", "error", "condition"),
                                         list(message = "", call = NULL, caught = w)))
  ), caught = function(e) e$caught, error = function(e) e)
}

test_that("each condition names the user's file and call and says what to do", {
  dir <- scratch_dir()
  at <- function(name) file.path(dir, name)
  m <- as_qx(matrix(c(1.123456789, 2, 3, 4), 2), at("m"), progress = FALSE)
  reader <- qx_open(at("m"))
  qx_close(qx_create(at("cut"), 4, 5))
  writeBin(raw(80), at("cut.tnd"))
  write.table(matrix(1:4, 2), at("tab.tni"))
  file.copy(at("tab.tni"), at("tab.tnd"))
  qx_close(qx_create(at("taken"), 2, 2))
  probs <- as_qx(matrix(c(0.1, 0.2, 0.7, 0.3, 0.3, 0.4), 3), at("probs"), progress = FALSE)
  not_pair <- 1
  cases <- list(
    list(quote(as_qx(matrix(c(1, 2.5), 1), at("ints"), type = "int", progress = FALSE)),
         "quendrix_range_warning", "element type \"int\" of '[^']*ints' (was|were) written as NA"),
    list(quote(qx_save(m, at("floats"), type = "float", progress = FALSE)),
         "quendrix_precision_warning", "of '[^']*floats' were changed to fit its element type"),
    list(quote(dimnames(m) <- list(c(strrep("a", 40), "b"), NULL)),
         "quendrix_name_warning", "longer than 31 characters was cut to its first 31"),
    list(quote(reader[1, 1] <- 3), "quendrix_argument_error",
         "'[^']*m' is read-only: open it for writing with qx_open\\(.*read_only = FALSE\\)"),
    list(quote(qx_open(at("cut"))), "quendrix_error",
         "data file '[^']*cut.tnd' holds 80 bytes, where 4 x 5 elements of type \"double\" need 160"),
    list(quote(qx_open(at("tab"))), "quendrix_error",
         "tab.tni' is not the index file of a matrix pair .*qx_import_text\\(\\)"),
    list(quote(qx_transpose(m, at("taken"))), "quendrix_argument_error",
         "exists already: .*pass overwrite = TRUE"),
    list(quote(qx_apply(m, 2, 42)), "quendrix_argument_error",
         "'fun' must be an R function or one of \"sum\""),
    list(quote(qx_set_read_only(not_pair)), "quendrix_argument_error",
         "'x' must be a matrix on disk"),
    list(quote(qx_cache_size(not_pair) <- 2), "quendrix_argument_error",
         "'x' must be a matrix on disk"),
    list(quote(qx_apply(not_pair, 2, function(b) colSums(b))), "quendrix_argument_error",
         "'x' must be a matrix on disk"),
    list(quote(qx_apply(m, 2, colSums, block_mb = "a")), "quendrix_argument_error",
         "'block_mb' must be a single positive number"),
    list(quote(print(m, corner = NA)), "quendrix_argument_error", "'corner' must be"),
    list(quote(qx_apply(m, 2, "sum", type = "int")), "quendrix_argument_error",
         "'type' is the element type of the pair 'out'")
  )
  for (case in cases) {
    label <- deparse(case[[1L]])
    cond <- condition_of(eval(case[[1L]]))
    expect_s3_class(cond, case[[2L]])
    expect_match(conditionMessage(cond), case[[3L]], info = label)
    expect_no_match(conditionMessage(cond), "qxtmp|Futher|NAMELENGTH|Zaruvu|readonly|unknown type",
                    info = label)
    expect_false(grepl("quendrix::|qx_env|qx_root", deparse(conditionCall(cond))[1L]),
                 info = label)
  }
  # The module's own text stays in the reports.
  cond <- condition_of(qx_save(m, at("floats2"), type = "float", progress = FALSE))
  expect_match(paste(cond$reports$text, collapse = ""), "Futher conversion warnings omitted")
  # Probabilities of a matrix without names come without names.
  expect_identical(qx_apply(probs, 2, "probabilities", progress = FALSE),
                   matrix(c(0.7, 0.2, 0.4, 0.3), 1))
  for (x in list(m, reader, probs)) qx_close(x)
})

test_that("closing a matrix that views still read names the views", {
  dir <- scratch_dir()
  assign("qx_msg_matrix", qx_create(file.path(dir, "m"), 2, 2), envir = globalenv())
  assign("qx_msg_view", qx_view(get("qx_msg_matrix", globalenv()), 1, ), envir = globalenv())
  on.exit(rm("qx_msg_matrix", "qx_msg_view", envir = globalenv()))
  expect_error(qx_close(get("qx_msg_matrix", globalenv())),
               "used by the view 'qx_msg_view': close it first with qx_close\\(qx_msg_view\\)",
               class = "quendrix_error")
  qx_close(get("qx_msg_view", globalenv()))
  expect_true(qx_close(get("qx_msg_matrix", globalenv())))
})
