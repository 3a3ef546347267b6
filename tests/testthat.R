library(testthat)
library(quendrix)

test_check("quendrix")
