# Partial singular value decompositions and principal components of a matrix on disk. The
# iterative solver (RSpectra's svds) sees the matrix only through its products with vectors,
# which the module computes reading the pair once per product, in blocks, on threads: the matrix
# is never held in memory.

# Threads of the products: options(quendrix.threads), else the machine's cores, at most 8.
qx_threads <- function(threads, call) {
  if (is.null(threads)) {
    threads <- getOption("quendrix.threads", min(8L, max(1L, parallel::detectCores(), na.rm = TRUE)))
  }
  check_count(threads, "threads", call, min = 1, max = 1024)
}

# A %*% v (transposed FALSE) or t(A) %*% u, A being x with its elements scaled (see
# product_scaling), v or u a vector or a matrix of vectors.
qx_product_with <- function(x, vectors, transposed, scaling, threads, call) {
  qx_run(C_matrix_product_R, qx_handle(x, call), as.double(vectors), transposed, scaling,
         threads, call = call)
}

# How the module scales each element: NULL for none, or list(along, centre, factor, fill), the
# value of a missing element being `fill` (after centring and scaling).
product_scaling <- function(along, centre, factor, fill) {
  list(as.integer(along), as.double(centre), as.double(factor), as.double(fill))
}

# The top k singular triplets of A (n x p), A given by its products.
partial_svd <- function(times, transposed_times, dims, k, nu, nv, tol, maxit, call) {
  smallest <- min(dims)
  if (k >= smallest - 1L) {
    # RSpectra wants k below min(dim) - 1; there A's smaller side is no larger than k + 1
    # vectors, so A is formed from the products with the unit vectors of that side and its
    # decomposition taken in memory.
    a <- if (dims[2L] <= dims[1L]) times(diag(dims[2L])) else t(transposed_times(diag(dims[1L])))
    s <- svd(a, nu = nu, nv = nv)
    return(list(d = s$d[seq_len(k)], u = s$u, v = s$v, iterations = 0L))
  }
  if (!requireNamespace("RSpectra", quietly = TRUE)) {
    qx_stop(call, "a partial decomposition needs the package RSpectra ",
            "(install.packages(\"RSpectra\"), or Debian's r-cran-rspectra)")
  }
  # The solver wraps the errors of its operators in its own: the module's error is kept and
  # raised as it was.
  failure <- NULL
  keep <- function(product) function(v, args) {
    withCallingHandlers(as.vector(product(v)), error = function(e) failure <<- e)
  }
  s <- tryCatch(
    RSpectra::svds(keep(times), k = k, nu = nu, nv = nv, opts = list(tol = tol, maxitr = maxit),
                   Atrans = keep(transposed_times), dim = dims),
    error = function(e) stop(if (is.null(failure)) e else failure))
  list(d = s$d, u = s$u, v = s$v, iterations = s$niter)
}

check_rank <- function(k, nu, nv, dims, call) {
  top <- min(dims)
  if (top < 1L) qx_stop(call, "the matrix has no rows or no columns to decompose")
  k <- check_count(k, "k", call, min = 1, max = top)
  nu <- check_count(nu, "nu", call, min = 0, max = k)
  nv <- check_count(nv, "nv", call, min = 0, max = k)
  c(k, nu, nv)
}

qx_svd <- function(x, k = 10, nu = k, nv = k, threads = NULL, tol = 1e-10, maxit = 1000) {
  call <- sys.call()
  qx_live_env(x, call)
  dims <- dim(x)
  ranks <- check_rank(k, nu, nv, dims, call)
  threads <- qx_threads(threads, call)
  times <- function(v) qx_product_with(x, v, FALSE, NULL, threads, call)
  transposed_times <- function(u) qx_product_with(x, u, TRUE, NULL, threads, call)
  s <- tryCatch(
    partial_svd(times, transposed_times, dims, ranks[1L], ranks[2L], ranks[3L], tol, maxit, call),
    quendrix_error = function(e) {
      if (qx_has_missing(x, call)) {
        qx_stop(call, "the matrix '", qx_file(x), "' holds missing values, which a singular value ",
                "decomposition cannot use: qx_pca() imputes them by the mean")
      }
      stop(e)
    })
  dn <- dimnames(x)
  if (ranks[2L] > 0L) rownames(s$u) <- dn[[1L]]
  if (ranks[3L] > 0L) rownames(s$v) <- dn[[2L]]
  list(d = s$d, u = s$u, v = s$v)
}

qx_has_missing <- function(x, call) anyNA(x)

qx_pca <- function(x, k = 10, center = TRUE, scale = FALSE, samples = c("columns", "rows"),
                   threads = NULL, tol = 1e-10, maxit = 1000) {
  call <- sys.call()
  qx_live_env(x, call)
  samples <- match.arg(samples)
  center <- check_flag(center, "center", call)
  scale <- check_flag(scale, "scale", call)
  threads <- qx_threads(threads, call)
  dims <- dim(x)
  ranks <- check_rank(k, k, k, dims, call)
  k <- ranks[1L]
  # Samples as columns: each row is a feature (a SNP), centred, scaled and imputed along the rows.
  feature_margin <- if (samples == "columns") 1L else 2L
  n_samples <- dims[3L - feature_margin]
  stats <- qx_statistics(x, feature_margin, TRUE, call)
  means <- stats$mean
  if (any(stats$count == 0)) {
    qx_stop(call, "every ", if (feature_margin == 1L) "row" else "column",
            " needs a value that is not missing: ",
            sum(stats$count == 0), " have none")
  }
  # The variance once the missing values are the mean: their squares around it add nothing.
  # Without centring, scale() divides by the root mean square instead, as prcomp does.
  squares <- ifelse(stats$count > 1, stats$var * (stats$count - 1), 0)
  if (!center) squares <- squares + n_samples * means^2
  variances <- squares / max(1, n_samples - 1)
  if (scale && any(!(variances > 0))) {
    qx_stop(call, "cannot rescale a constant ", if (feature_margin == 1L) "row" else "column",
            " to unit variance (", sum(!(variances > 0)), " of them)")
  }
  centre <- if (center) means else rep(0, length(means))
  factor <- if (scale) 1 / sqrt(variances) else rep(1, length(means))
  scaling <- product_scaling(feature_margin, centre, factor, (means - centre) * factor)
  times <- function(v) qx_product_with(x, v, FALSE, scaling, threads, call)
  transposed_times <- function(u) qx_product_with(x, u, TRUE, scaling, threads, call)
  s <- partial_svd(times, transposed_times, dims, k, k, k, tol, maxit, call)
  # Features along rows: the left vectors are the loadings, the right ones the samples' axes.
  loadings <- if (feature_margin == 1L) s$u else s$v
  axes <- if (feature_margin == 1L) s$v else s$u
  pcs <- paste0("PC", seq_len(k))
  dn <- dimnames(x)
  dimnames(loadings) <- list(dn[[feature_margin]], pcs)
  scores <- sweep(axes, 2L, s$d, `*`)
  dimnames(scores) <- list(dn[[3L - feature_margin]], pcs)
  named <- function(v) {
    names(v) <- dn[[feature_margin]]
    v
  }
  structure(list(sdev = s$d / sqrt(max(1, n_samples - 1)), rotation = loadings,
                 center = if (center) named(centre) else FALSE,
                 scale = if (scale) named(1 / factor) else FALSE, x = scores,
                 samples = samples),
            class = "prcomp")
}
