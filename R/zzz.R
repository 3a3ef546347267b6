.onLoad <- function(libname, pkgname) {
  register_delayed_array(asNamespace(pkgname))
  register_matrix_generics()
}

# colSums, rowSums, colMeans, rowMeans, %*% and crossprod share base R's names but hand every
# other object to base R unchanged: attaching need not report them as masking base R's. R's
# namespaces cannot export the marker that says so, so it goes into the attached package here.
.onAttach <- function(libname, pkgname) {
  assign(".conflicts.OK", TRUE, envir = as.environment(paste0("package:", pkgname)))
}

.onUnload <- function(libpath) {
  library.dynam.unload("quendrix", libpath)
}
