# Runs the R-level tests against the installed package; exits non-zero on any failure.
library(testthat)
library(quendrix)
results <- as.data.frame(test_dir("tests/testthat", reporter = "summary", stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("%d passed, %d failed\n", sum(results$passed), failed))
if (failed > 0) quit(status = 1)
