# Views select rows and columns of a matrix (or of another view) without copying: reading and
# writing go through to the file pair. A view keeps the object it was made from, which keeps that
# matrix open while the view lives and lets a restored view rebuild its selection.

qx_view <- function(x, i, j) {
  call <- sys.call()
  qx_env(x, call)
  sel <- resolve_both(x, i, j, call)
  if (anyNA(sel$rows) || anyNA(sel$cols)) qx_stop(call, "a view cannot select NA rows or columns")
  view <- new_qx_object("view", parent = x, rows = sel$rows, cols = sel$cols)
  qx_handle(view, call)
  view
}
