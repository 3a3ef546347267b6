\name{qx_pca}
\alias{qx_pca}
\title{Principal Components of a Matrix on Disk}
\description{The first \code{k} principal components of the samples of a matrix on disk, missing
values imputed by the mean of their feature on the fly: the centring, scaling and imputing are
done inside each product with the matrix (see \code{\link{qx_svd}}), so that neither the matrix
nor a standardised copy of it is ever made.}
\usage{
qx_pca(x, k = 10, center = TRUE, scale = FALSE, samples = c("columns", "rows"),
       threads = NULL, tol = 1e-10, maxit = 1000)
}
\arguments{
  \item{x}{a matrix on disk or a view.}
  \item{k}{the number of components.}
  \item{center}{subtract each feature's mean (over its values that are not missing).}
  \item{scale}{divide each feature by its standard deviation once imputed (by its root mean
    square when \code{center = FALSE}, as \code{scale()} does); a constant feature is refused.}
  \item{samples}{where the samples are. \code{"columns"} (the default), the layout of genotype
    and expression matrices: features (SNPs, genes) in rows, samples in columns; the result is
    that of \code{prcomp(t(x))}, each row centred, scaled and imputed by its own mean.
    \code{"rows"}: samples in rows, as \code{prcomp(x)} takes them.}
  \item{threads, tol, maxit}{as for \code{\link{qx_svd}}.}
}
\value{An object of class \code{"prcomp"}, as \code{prcomp(..., rank. = k)} gives it:
\code{sdev} (the first \code{k} standard deviations only), \code{rotation} (features by
components), \code{x} (the samples' scores, samples by components), \code{center} and
\code{scale} (per feature, or \code{FALSE}), and \code{samples}. \code{predict()} works on it;
\code{summary()} gives the proportions of the \code{k} components among themselves, not of the
whole variance.}
\seealso{\code{\link{qx_svd}}.}
\examples{
# 500 SNPs (rows) of 40 samples (columns), one byte per genotype, a few missing.
g <- matrix(rbinom(20000, 2, 0.3), 500, 40)
g[sample(20000, 50)] <- NA
x <- as_qx(g, tempfile("geno"), type = "uchar", progress = FALSE)
p <- qx_pca(x, k = 2)
head(p$x)
qx_close(x)
}
