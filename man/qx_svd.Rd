\name{qx_svd}
\alias{qx_svd}
\title{Partial Singular Value Decomposition of a Matrix on Disk}
\description{The \code{k} largest singular values of a matrix on disk and their singular vectors,
found by an iterative solver (\pkg{RSpectra}'s \code{svds}) that sees the matrix only through
its products with vectors. Each product reads the pair once, in blocks of its own element type,
on \code{threads} threads: the matrix is never held in memory, whatever its size.}
\usage{
qx_svd(x, k = 10, nu = k, nv = k, threads = NULL, tol = 1e-10, maxit = 1000)
}
\arguments{
  \item{x}{a matrix on disk or a view, without missing values (\code{\link{qx_pca}} imputes
    them).}
  \item{k}{the number of singular values, from 1 to \code{min(dim(x))}.}
  \item{nu, nv}{the number of left and right singular vectors, at most \code{k}.}
  \item{threads}{the threads of each product; \code{NULL} for
    \code{getOption("quendrix.threads")}, else the machine's cores (at most 8).}
  \item{tol, maxit}{the solver's convergence tolerance and most restarts. The default tolerance
    agrees with \code{svd()} to about 8 digits; a looser one, such as \code{1e-4}, needs
    fewer products.}
}
\details{When \code{k} is \code{min(dim(x)) - 1} or more, the smaller side of the matrix holds at
most \code{k + 1} vectors: the matrix is then formed from its products with unit vectors and
decomposed with \code{svd()}, and \pkg{RSpectra} is not needed. Otherwise \pkg{RSpectra} must be
installed. For a matrix of one byte per element (\code{"uchar"} genotypes, say) a product reads a
megabyte per thousand by thousand elements, so hundreds of products take seconds.}
\value{A list as \code{svd()} gives: \code{d}, the singular values in decreasing order; \code{u}
(\code{nrow(x)} by \code{nu}) and \code{v} (\code{ncol(x)} by \code{nv}), named by the rows and
columns of \code{x}. Each vector's sign is arbitrary.}
\seealso{\code{\link{qx_pca}}, \code{\link{qx_apply}} for other work over blocks.}
\examples{
m <- matrix(rnorm(2000), 200, 10)
x <- as_qx(m, tempfile("pair"), progress = FALSE)
s <- qx_svd(x, k = 3)
all.equal(s$d, svd(m)$d[1:3])
qx_close(x)
}
