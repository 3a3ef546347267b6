# Writes never wrap: a value the element type cannot store is written as NA, with one warning
# per call that counts them.
types_matrix <- function(type, nrow = 2, ncol = 2) {
  qx_create(tempfile("qx-types-"), nrow, ncol, type = type)
}

# In each case the first two values do not fit the type and the last two do.
test_that("values outside a type's range are stored as NA and counted, never wrapped", {
  cases <- list(
    list("short", c(70000, 32767, -32768, 5)), list("ushort", c(-1, 65535, 65534, 0)),
    list("char", c(300, 127, -128, 126)), list("uchar", c(255, 256, 254, 0)),
    list("uint", c(2^32, 2^32 - 1, 2^32 - 2, 1)), list("int", c(2.5, 2^31 - 1, -2^31, 7)),
    list("float", c(1e39, -1e39, 0.5, -Inf))
  )
  for (case in cases) {
    type <- case[[1L]]
    values <- case[[2L]]
    x <- types_matrix(type)
    w <- expect_warning(x[, ] <- values, class = "quendrix_range_warning")
    expect_match(conditionMessage(w), paste0("^2 values outside the range of the element type \"",
                                             type, "\""), info = type)
    expect_equal(as.vector(x[, ]), c(NA, NA, values[3:4]), info = type)
    # A second call warns again, each time.
    expect_warning(x[1, 1] <- values[1], "^1 value outside", class = "quendrix_range_warning")
    expect_silent(x[1, 1] <- values[3])
    qx_close(x)
  }
})

test_that("as_qx warns once per call with the first offending value and where it lies", {
  m <- matrix(c(1, 2, 300, 4, 500, 6), 2, 3)
  file <- tempfile("qx-types-")
  w <- expect_warning(x <- as_qx(m, file, type = "uchar", progress = FALSE),
                      class = "quendrix_range_warning")
  expect_match(conditionMessage(w), "2 values .*the first: 300 at \\[1, 2\\]")
  expect_identical(as.matrix(x), matrix(c(1L, 2L, NA, 4L, NA, 6L), 2, 3))
  qx_close(x)
})
