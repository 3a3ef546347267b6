# Loading loads nothing beyond base R's packages: the DelayedArray classes and methods are made
# when DelayedArray loads, or now if it is loaded already (then into the namespace, which is not
# sealed yet), or when a function of ours first needs them.
.onLoad <- function(libname, pkgname) {
  if (isNamespaceLoaded("DelayedArray")) {
    register_delayed_array(asNamespace(pkgname))
  } else {
    setHook(packageEvent("DelayedArray", "onLoad"), delayed_array_hook)
  }
  register_matrix_generics()
}

delayed_array_hook <- function(...) {
  if (isNamespaceLoaded("quendrix")) register_delayed_array()
}

.onUnload <- function(libpath) {
  hooks <- getHook(packageEvent("DelayedArray", "onLoad"))
  kept <- Filter(function(h) !identical(h, delayed_array_hook), hooks)
  setHook(packageEvent("DelayedArray", "onLoad"), NULL, "replace")
  for (h in kept) setHook(packageEvent("DelayedArray", "onLoad"), h)
  library.dynam.unload("quendrix", libpath)
}
