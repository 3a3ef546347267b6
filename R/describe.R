# Descriptions that let other engines read a pair where it lies. The data file is one contiguous
# array of elements, column after column, in the machine's byte order (little-endian), without a
# header: a small file naming it, its element type, shape and missing-value marker is all that
# Zarr (through fsspec's reference file system) or HDF5 (through external storage) needs.

# Zarr's and HDF5's names of the element types, in the order of their codes 1 to 8, and their
# missing-value markers.
describe_types <- data.frame(
  zarr = c("<u2", "<i2", "<u4", "<i4", "<f4", "<f8", "|i1", "|u1"),
  fill = c("65535", "32767", "4294967295", "2147483647", "\"NaN\"", "\"NaN\"", "127", "255"),
  stringsAsFactors = FALSE
)

json_string <- function(x) {
  x <- enc2utf8(as.character(x))
  x <- gsub("\\", "\\\\", x, fixed = TRUE)
  x <- gsub("\"", "\\\"", x, fixed = TRUE)
  x <- gsub("\n", "\\n", x, fixed = TRUE)
  x <- gsub("\r", "\\r", x, fixed = TRUE)
  x <- gsub("\t", "\\t", x, fixed = TRUE)
  # Any other control character as \u00XX.
  codes <- function(s) {
    chars <- strsplit(s, "", useBytes = FALSE)[[1L]]
    low <- vapply(chars, function(ch) utf8ToInt(ch)[1L] < 32L, logical(1))
    chars[low] <- sprintf("\\u%04x", vapply(chars[low], utf8ToInt, integer(1)))
    paste(chars, collapse = "")
  }
  odd <- grepl("[\001-\037]", x, useBytes = TRUE)
  x[odd] <- vapply(x[odd], codes, character(1))
  paste0("\"", x, "\"")
}

json_list <- function(items) paste0("[", paste(items, collapse = ", "), "]")

json_object <- function(keys, values) {
  paste0("{", paste(json_string(keys), values, sep = ": ", collapse = ", "), "}")
}

base64 <- function(bytes) {
  alphabet <- c(LETTERS, letters, 0:9, "+", "/")
  n <- length(bytes)
  if (n == 0L) return("")
  pad <- (3L - n %% 3L) %% 3L
  v <- as.integer(c(bytes, as.raw(rep(0L, pad))))
  m <- matrix(v, nrow = 3L)
  w <- m[1L, ] * 65536L + m[2L, ] * 256L + m[3L, ]
  idx <- rbind(w %/% 262144L, (w %/% 4096L) %% 64L, (w %/% 64L) %% 64L, w %% 64L)
  chars <- alphabet[as.vector(idx) + 1L]
  if (pad > 0L) chars[(length(chars) - pad + 1L):length(chars)] <- "="
  paste(chars, collapse = "")
}

# A Zarr array of the names, inline in the description: fixed-width UTF-32 text, as Zarr stores
# unicode strings.
zarr_names <- function(key, names, dimension) {
  width <- max(1L, nchar(names, type = "chars"))
  bytes <- unlist(lapply(enc2utf8(names), function(s) {
    b <- iconv(s, "UTF-8", "UTF-32LE", toRaw = TRUE)[[1L]]
    c(b, as.raw(rep(0L, 4L * width - length(b))))
  }))
  zarray <- paste0("{\"zarr_format\": 2, \"shape\": [", length(names), "], \"chunks\": [",
                   max(1L, length(names)), "], \"dtype\": \"<U", width, "\", ",
                   "\"compressor\": null, \"fill_value\": null, \"filters\": null, ",
                   "\"order\": \"C\"}")
  refs <- c(json_string(zarray), json_string(json_object("_ARRAY_DIMENSIONS",
                                                          json_list(json_string(dimension)))))
  keys <- paste0(key, c("/.zarray", "/.zattrs"))
  if (length(names)) {
    keys <- c(keys, paste0(key, "/0"))
    refs <- c(refs, json_string(paste0("base64:", base64(bytes))))
  }
  list(keys = keys, refs = refs)
}

# fsspec's reference file system description (version 1) of a Zarr v2 group: the array "x",
# rows by columns, one chunk per column pointing into the data file, with coordinate arrays
# "row" and "column" holding the names.
zarr_description <- function(data_file, dims, code, dn) {
  type <- describe_types[code, ]
  width <- c(2L, 2L, 4L, 4L, 4L, 8L, 1L, 1L)[code]
  zarray <- paste0("{\"zarr_format\": 2, \"shape\": [", dims[1L], ", ", dims[2L], "], ",
                   "\"chunks\": [", max(1L, dims[1L]), ", 1], \"dtype\": \"", type$zarr, "\", ",
                   "\"compressor\": null, \"fill_value\": ", type$fill, ", \"filters\": null, ",
                   "\"order\": \"F\", \"dimension_separator\": \".\"}")
  zattrs <- json_object(c("_ARRAY_DIMENSIONS", "quendrix_type"),
                        c(json_list(json_string(c("row", "column"))),
                          json_string(type_name(code))))
  column_bytes <- as.double(dims[1L]) * width
  chunks <- if (dims[1L] > 0L && dims[2L] > 0L) {
    paste0("[", json_string(data_file), ", ",
           format((seq_len(dims[2L]) - 1) * column_bytes, scientific = FALSE, trim = TRUE), ", ",
           format(column_bytes, scientific = FALSE, trim = TRUE), "]")
  }
  rows <- zarr_names("row", dn[[1L]], "row")
  cols <- zarr_names("column", dn[[2L]], "column")
  keys <- c(".zgroup", ".zattrs", "x/.zarray", "x/.zattrs", rows$keys, cols$keys,
            if (length(chunks)) paste0("x/0.", seq_len(dims[2L]) - 1L))
  refs <- c(json_string("{\"zarr_format\": 2}"), json_string("{}"), json_string(zarray),
            json_string(zattrs), rows$refs, cols$refs, chunks)
  c("{\"version\": 1, \"refs\": {",
    paste0("  ", json_string(keys), ": ", refs, c(rep(",", length(keys) - 1L), "")),
    "}}")
}

qx_describe <- function(x, format = c("zarr", "hdf5"), file = NULL, overwrite = FALSE) {
  call <- sys.call()
  env <- qx_live_env(x, call)
  format <- match.arg(format)
  overwrite <- check_flag(overwrite, "overwrite", call)
  if (env$kind == "view") {
    qx_stop(call, "a view has no data file of its own to describe: save it as a pair with ",
            "qx_save() first")
  }
  qx_handle(x, call)
  base <- env$file
  data_file <- qx_pair(base, call)[3L]
  suffix <- if (format == "zarr") ".zarr.json" else ".h5"
  file <- if (is.null(file)) paste0(base, suffix) else
    normalizePath(path.expand(check_string(file, "file", call)), mustWork = FALSE)
  if (file.exists(file) && !overwrite) {
    qx_stop(call, "the file '", file, "' exists: give overwrite = TRUE to replace it")
  }
  dims <- dim(x)
  code <- match(qx_type(x), qx_types$name)
  dn <- dimnames(x)
  dn <- lapply(1:2, function(k) if (is.null(dn[[k]])) as.character(seq_len(dims[k])) else dn[[k]])
  lines <- if (format == "zarr") {
    zarr_description(data_file, dims, code, dn)
  } else {
    hdf5_description(data_file, dims, code, dn, call)
  }
  # Written beside its place and renamed into it when whole.
  partial <- paste0(file, ".", Sys.getpid(), ".part")
  on.exit(unlink(partial), add = TRUE)
  if (is.raw(lines)) writeBin(lines, partial) else writeLines(lines, partial, useBytes = TRUE)
  if (!file.rename(partial, file)) {
    qx_stop(call, "cannot write the description '", file, "'")
  }
  invisible(file)
}

hdf5_description <- function(data_file, dims, code, dn, call) {
  qx_run(C_describe_hdf5_R, data_file, as.integer(dims), as.integer(code), call = call)
}
