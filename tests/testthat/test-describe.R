# Descriptions that other engines read the pair through, in place: Python's zarr, fsspec and
# dask for the Zarr reference description, h5py and HDF5Array for the HDF5 one.

# Debian's Python, with the modules given, or "" when there is none.
python_with <- function(modules) {
  for (python in unique(c("/usr/bin/python3", Sys.which("python3")))) {
    if (!nzchar(python) || !file.exists(python)) next
    status <- suppressWarnings(system2(python, c("-c", shQuote(paste("import", modules))),
                                       stdout = FALSE, stderr = FALSE))
    if (identical(status, 0L)) return(python)
  }
  ""
}

# Every element type, with missing values in two columns and names that JSON must escape.
describe_source <- function() {
  m <- matrix(c(1:20, 100, 0, 7, 3), 6, 4,
              dimnames = list(paste0("r", 1:6), c("a", "b \"q\"", "\u00e7", "d\\e")))
  m[2, 1] <- NA
  m[6, 3] <- NA
  m
}

describe_types <- c("ushort", "short", "uint", "int", "float", "double", "char", "uchar")

test_that("zarr and dask read the described pair in place: column sums and missing values equal quendrix's", {
  python <- python_with("zarr, fsspec, dask.array")
  skip_if(!nzchar(python), "Python with zarr, fsspec and dask is missing")
  dir <- scratch_dir()
  m <- describe_source()
  for (type in describe_types) {
    x <- as_qx(m, file.path(dir, type), type = type, progress = FALSE)
    file <- qx_describe(x, "zarr")
    expect_equal(file, file.path(normalizePath(dir), paste0(type, ".zarr.json")))
    expect_error(qx_describe(x, "zarr"), "exists", class = "quendrix_argument_error")
    qx_close(x)
  }
  script <- file.path(dir, "read.py")
  writeLines(c(
    "import sys, fsspec, zarr, dask.array as da, numpy as np",
    "for name in sys.argv[2:]:",
    "    m = fsspec.get_mapper('reference://', fo=sys.argv[1] + '/' + name + '.zarr.json')",
    "    g = zarr.open_group(m, mode='r')",
    "    a = da.from_zarr(m, component='x')",
    "    fill = g['x'].fill_value",
    "    missing = da.isnan(a) if a.dtype.kind == 'f' else a == fill",
    "    sums = da.where(missing, 0, a).astype('f8').sum(axis=0).compute()",
    "    print(name, ' '.join(repr(float(s)) for s in sums),",
    "          ' '.join(str(int(c)) for c in missing.sum(axis=0).compute()),",
    "          '|'.join(g['row'][:]), '|'.join(g['column'][:]), sep=';')"), script)
  out <- system2(python, c(script, dir, describe_types), stdout = TRUE, stderr = TRUE)
  expect_length(out, length(describe_types))
  for (line in out) {
    f <- strsplit(line, ";", fixed = TRUE)[[1L]]
    expect_equal(as.numeric(strsplit(f[2L], " ")[[1L]]), unname(colSums(m, na.rm = TRUE)),
                 info = line)
    expect_equal(as.integer(strsplit(f[3L], " ")[[1L]]), unname(colSums(is.na(m))), info = line)
    expect_equal(strsplit(f[4L], "|", fixed = TRUE)[[1L]], rownames(m), info = line)
    expect_equal(strsplit(f[5L], "|", fixed = TRUE)[[1L]], enc2native(colnames(m)), info = line)
  }
})

test_that("h5py and HDF5Array read the HDF5 description in place", {
  dir <- scratch_dir()
  m <- describe_source()
  files <- character(0)
  for (type in describe_types) {
    x <- as_qx(m, file.path(dir, type), type = type, progress = FALSE)
    files[type] <- qx_describe(x, "hdf5")
    expect_lt(file.size(files[type]), 2048)
    qx_close(x)
  }
  python <- python_with("h5py, numpy")
  if (nzchar(python)) {
    script <- file.path(dir, "read.py")
    # HDF5's order is slowest first: the pair's columns are the dataset's rows.
    writeLines(c(
      "import sys, h5py, numpy as np",
      "for path in sys.argv[1:]:",
      "    d = h5py.File(path, 'r')['x']",
      "    a = d[:]",
      "    missing = np.isnan(a) if a.dtype.kind == 'f' else a == d.fillvalue",
      "    sums = np.where(missing, 0, a).astype('f8').sum(axis=1)",
      "    print(' '.join(repr(float(s)) for s in sums), ' '.join(str(int(c)) for c in missing.sum(axis=1)), sep=';')"),
      script)
    out <- system2(python, c(script, files), stdout = TRUE, stderr = TRUE)
    expect_length(out, length(files))
    for (line in out) {
      f <- strsplit(line, ";", fixed = TRUE)[[1L]]
      expect_equal(as.numeric(strsplit(f[1L], " ")[[1L]]), unname(colSums(m, na.rm = TRUE)),
                   info = line)
      expect_equal(as.integer(strsplit(f[2L], " ")[[1L]]), unname(colSums(is.na(m))),
                   info = line)
    }
  }
  skip_if_not_installed("HDF5Array")
  for (type in describe_types) {
    a <- as.matrix(HDF5Array::HDF5Array(files[[type]], "x"))
    # Bytes come as R's raw vectors.
    if (is.raw(a)) storage.mode(a) <- "integer"
    # The integer types' marker is a value of the type, which HDF5Array gives as it is; R's
    # integers stop below the unsigned 32-bit marker, which it gives as their largest.
    marker <- c(ushort = 65535, short = 32767, uint = 2147483647, int = 2147483647, char = 127,
                uchar = 255)[type]
    if (!is.na(marker)) a[a == marker] <- NA
    expect_equal(unname(a), unname(m), info = type)
  }
  if (!nzchar(python)) skip("Python with h5py is missing")
})

test_that("a view is refused: it has no data file of its own", {
  dir <- scratch_dir()
  x <- as_qx(describe_source(), file.path(dir, "m"), progress = FALSE)
  on.exit(qx_close(x))
  v <- qx_view(x, 1:2, )
  on.exit(qx_close(v), add = TRUE, after = FALSE)
  expect_error(qx_describe(v), "qx_save", class = "quendrix_argument_error")
})
