.onUnload <- function(libpath) {
  library.dynam.unload("quendrix", libpath)
}
