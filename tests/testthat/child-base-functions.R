# Run by test-api-base-functions.R in an Rscript of its own, once per load order ("before":
# Matrix and DelayedArray attached before quendrix, "after": after it). Prints one line
# "FAIL <what>: <why>" for every answer that differs from base R's, then "DONE <checks>".
order <- commandArgs(TRUE)[1L]
others <- c("Matrix", if (nzchar(system.file(package = "DelayedArray"))) "DelayedArray")
attach_others <- function() {
  for (p in others) suppressPackageStartupMessages(library(p, character.only = TRUE))
}
if (order == "before") attach_others()
library(quendrix)
bioc_at_load <- intersect(c("MatrixGenerics", "BiocGenerics", "DelayedArray"), loadedNamespaces())
if (order == "after") attach_others()

checks <- 0L
fail <- function(what, why) cat("FAIL", what, ":", why, "\n")
if (order == "after" && length(bioc_at_load)) {
  fail("library(quendrix)", paste("loaded", paste(bioc_at_load, collapse = ", ")))
}
same <- function(got, want) {
  isTRUE(all.equal(got, want, tolerance = 1e-10)) && identical(class(got), class(want)) &&
    identical(typeof(got), typeof(want)) &&
    (!is.double(want) || identical(as.vector(is.nan(got)), as.vector(is.nan(want))))
}
show <- function(v) paste(utils::capture.output(str(v)), collapse = " ")
pair <- function(m, type = NULL) as_qx(m, tempfile("qx-base-"), type = type, progress = FALSE)

# 1. The shared generics answer for every kind of matrix.
m <- matrix(c(2, 0, 0, 1.5, -3, 0, 4, 0, 1, 7, 0, 0, 5, 0, 2, 0, -1, 0, 3, 1), 5, 4)
y <- matrix(1:8 / 4, 4, 2)
z <- matrix(1:10 / 5, 5, 2)
w <- matrix(1:8 / 3, 2, 4)
kinds <- list(base = m, dgCMatrix = Matrix::Matrix(m, sparse = TRUE), quendrix = pair(m))
if ("DelayedArray" %in% others) kinds$DelayedMatrix <- DelayedArray::DelayedArray(m)
forms <- alist(colSums(A), rowSums(A), colMeans(A), rowMeans(A), crossprod(A), tcrossprod(A),
               A %*% y, crossprod(A, z), tcrossprod(A, w), t(z) %*% A, crossprod(z, A))
plain <- function(r) unname(as.matrix(r))
for (kind in names(kinds)) {
  for (f in forms) {
    checks <- checks + 1L
    got <- tryCatch(plain(eval(f, list(A = kinds[[kind]]))), error = conditionMessage)
    want <- plain(eval(f, list(A = m)))
    if (!isTRUE(all.equal(got, want))) fail(paste(kind, deparse(f)), show(got))
  }
}

# MatrixGenerics' statistics, registered when it loaded: before quendrix or after it.
if (isNamespaceLoaded("MatrixGenerics")) {
  for (f in alist(colVars(A), rowSds(A), colRanges(A), rowMins(A), colAnyNAs(A))) {
    checks <- checks + 1L
    f[[1L]] <- call("::", quote(MatrixGenerics), f[[1L]])
    got <- tryCatch(eval(f, list(A = kinds$quendrix)), error = conditionMessage)
    if (!isTRUE(all.equal(got, eval(f, list(A = m))))) fail(deparse(f), show(got))
  }
}

# 2. Base R's functions on a matrix on disk, against the same matrix in memory, NAs included.
named <- matrix(c(1:17 / 4, NA, -7, 3), 4, 5, dimnames = list(paste0("r", 1:4), paste0("c", 1:5)))
counts <- matrix(c(3L, NA, 0L, 7L, 7L, -2L, 5L, 1L, 9L, 3L, 3L, 4L), 3, 4)
fixtures <- list(
  double = list(x = pair(named), m = named),
  int = list(x = pair(counts, type = "int"), m = counts),
  infinite = local({
    m <- matrix(c(1, Inf, -Inf, NA, 2, 3, 0.5, -2, Inf, -Inf), 2, 5)
    list(x = pair(m), m = m)
  }),
  view = local({
    x <- pair(named)
    list(x = qx_view(x, 2:4, c(5, 1, 3)), m = named[2:4, c(5, 1, 3)])
  })
)
table_rows <- alist(
  length(X), names(X), dim(X), dimnames(X), nrow(X), NCOL(X), is.numeric(X), is.array(X),
  is.matrix(X), anyNA(X),
  colSums(X), rowSums(X, na.rm = TRUE), colMeans(X, na.rm = TRUE), rowMeans(X),
  sum(X), sum(X, na.rm = TRUE), min(X, na.rm = TRUE), max(X), range(X, na.rm = TRUE),
  prod(X, na.rm = TRUE), mean(X), mean(X, na.rm = TRUE), mean(X, trim = 0.2, na.rm = TRUE),
  range(X, finite = TRUE), all.equal(as.matrix(X) * 2, X), seq_along(X), proportions(X),
  outer(X, 1:2), any(X > 4), all(X > -10, na.rm = TRUE),
  crossprod(X), tcrossprod(X), X %*% seq_len(ncol(X)), crossprod(X, seq_len(nrow(X))),
  seq_len(nrow(X)) %*% X, crossprod(X, X),
  as.matrix(X), as.vector(X), as.numeric(X), as.integer(X), as.logical(X), as.character(X),
  as.list(X), as.data.frame(X), as.array(X), unlist(X), c(X), c(X, 100), rep(X, 2),
  unique(X), duplicated(X), anyDuplicated(X), rev(X), sort(X), sort(X, decreasing = TRUE),
  order(X), xtfrm(X), X %in% c(3, 7), match(7, X), split(X, seq_len(2)), aperm(X),
  as.matrix(t(X)), is.na(X), is.finite(X), is.infinite(X), is.nan(X), format(X), toString(X),
  nchar(X), all.equal(X, X + 1), isTRUE(all.equal(X, as.matrix(X))),
  median(X), median(X, na.rm = TRUE), quantile(X, na.rm = TRUE), fivenum(X),
  IQR(X, na.rm = TRUE), mad(X, na.rm = TRUE), diag(X), head(X, 2), head(X, c(2, 2)),
  head(X, c(-1, NA)), X[c(2, 7)], X[X > 2], X[cbind(2:1, 3:2)], tail(X, 2), tail(X, c(2, 2)), tail(X, -3), X[[2, 3]], X[[5]],
  cbind(X, 1), rbind(X, X), cbind(seq_len(nrow(X)), X), rbind(X, v = seq_len(ncol(X))),
  X + 1, 1 - X, -X, X * X, X / 2, X %/% 2, X %% 3, X^2, X > 2, X == X, X != 3, !X, X & TRUE,
  which(X > 1), abs(X), sqrt(abs(X)), log(abs(X) + 1), exp(X / 10), round(X / 3, 2),
  signif(X * 1.234, 2), floor(X / 2), cumsum(X), Re(X), Mod(X),
  cor(X), cov(X), cor(X, use = "pairwise.complete.obs"), cov(X, use = "complete.obs"),
  cor(X, method = "spearman", use = "pairwise.complete.obs"),
  sweep(X, 2, seq_len(ncol(X))), scale(X), apply(X, 2, mean), apply(X, 1, max, na.rm = TRUE),
  sapply(X, function(v) v * 2), vapply(X, function(v) v + 1, 1), lapply(X, identity)[1:3],
  max.col(abs(X) > 2, "first"), union(X, 1), setdiff(X, 3), rowsum(X, c(1, 2, 1)[seq_len(nrow(X))]),
  weighted.mean(X, seq_len(length(X)), na.rm = TRUE), tabulate(abs(X) + 1),
  paste(X), summary(X), drop(X), kronecker(X, diag(2)), solve(crossprod(X, X + 1) + diag(ncol(X)))
)
for (name in names(fixtures)) {
  fx <- fixtures[[name]]
  for (f in table_rows) {
    checks <- checks + 1L
    want <- suppressWarnings(tryCatch(eval(f, list(X = fx$m)), error = function(e) e))
    if (inherits(want, "error")) next
    got <- suppressWarnings(tryCatch(eval(f, list(X = fx$x)), error = function(e) e))
    if (inherits(got, "error")) {
      fail(paste(name, deparse(f)), conditionMessage(got))
    } else if (!same(got, want)) {
      fail(paste(name, deparse(f)), paste(show(got), "instead of", show(want)))
    }
  }
}
cat("DONE", checks, "\n")
