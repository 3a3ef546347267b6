# Defaults that keep surprises away: a sparse new pair, progress off the script's output.

test_that("qx_create makes a sparse data file unless asked to reserve its room", {
  skip_on_os("windows")
  dir <- scratch_dir()
  # Blocks the data file takes on the disk, in bytes.
  on_disk <- function(f) {
    blocks <- suppressWarnings(system2("stat", c("-c", "%b*%B", shQuote(f)), stdout = TRUE))
    if (!length(blocks) || !is.null(attr(blocks, "status"))) skip("stat cannot tell blocks")
    eval(parse(text = blocks))
  }
  sparse <- qx_create(file.path(dir, "sparse"), 2000, 2000)
  reserved <- qx_create(file.path(dir, "reserved"), 2000, 2000, reserve = TRUE)
  expect_equal(file.size(file.path(dir, c("sparse.tnd", "reserved.tnd"))), rep(3.2e7, 2))
  expect_lt(on_disk(file.path(dir, "sparse.tnd")), 1e6)
  expect_gte(on_disk(file.path(dir, "reserved.tnd")), 3.2e7)
  sparse[2000, 2000] <- 5
  expect_identical(sparse[c(1, 2000), 2000], c(0, 5))
  expect_error(qx_create(file.path(dir, "x"), 2, 2, reserve = NA), "'reserve' must be TRUE or FALSE")
  for (x in list(sparse, reserved)) qx_close(x)
})

test_that("the text progress bar draws on standard error, never on the output", {
  out <- character(0)
  err <- capture.output(type = "message", out <- capture.output({
    bar <- quendrix:::qx_progress(TRUE, 4L, progressr = FALSE)
    for (k in 1:4) bar$tick()
    bar$done()
  }))
  expect_identical(out, character(0))
  expect_match(paste(err, collapse = ""), "100%")
})
