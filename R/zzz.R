.onLoad <- function(libname, pkgname) {
  register_delayed_array(asNamespace(pkgname))
}

.onUnload <- function(libpath) {
  library.dynam.unload("quendrix", libpath)
}
