# The README's tour is what a new user runs first, and often twice.
test_that("the README tour runs twice in a row", {
  readme <- normalizePath(file.path("..", "..", "README.md"), mustWork = FALSE)
  skip_if_not(file.exists(readme), "README.md is not beside the tests")
  lines <- readLines(readme)
  start <- which(lines == "```r")[1L]
  end <- which(lines == "```")
  code <- lines[(start + 1L):(end[end > start][1L] - 1L)]
  dir <- tempfile("qx-tour-")
  dir.create(dir)
  old <- setwd(dir)
  on.exit(setwd(old))
  for (run in 1:2) {
    expect_no_error(utils::capture.output(eval(parse(text = code), new.env())))
  }
  expect_false(any(file.exists(c("top.tni", "top.tnd"))))
})
