# The main job, end to end: import a text table, look at it, compute per-column sums, save a
# subset and export it as text. Runs on a generated table of 2,000 rows and 500 columns.
library(quendrix)
cat("quendrix", as.character(packageVersion("quendrix")), "\n\n")

work <- tempfile("quendrix-demo-")
dir.create(work)
step <- function(what, expr) {
  started <- proc.time()[["elapsed"]]
  value <- expr
  cat(sprintf("%-58s %6.2f s\n", what, proc.time()[["elapsed"]] - started))
  invisible(value)
}

# 1. A table as R writes it: a header of column names, then one line per row with its name.
set.seed(1)
n_rows <- 2000L
n_cols <- 500L
values <- matrix(round(rnorm(n_rows * n_cols, mean = 10, sd = 3), 3), n_rows, n_cols,
                 dimnames = list(sprintf("sample%04d", seq_len(n_rows)),
                                 sprintf("gene%03d", seq_len(n_cols))))
values[sample(length(values), 1000L)] <- NA
table_file <- file.path(work, "expression.txt")
step(sprintf("wrote a text table of %d x %d values", n_rows, n_cols),
     utils::write.table(values, table_file))
cat(sprintf("  %s, %.1f MB\n", table_file, file.size(table_file) / 2^20))

# 2. Import it into a file pair of floats.
x <- step("imported it into a file pair (type float)",
          qx_import_text(table_file, file.path(work, "expression"), type = "float",
                         engine = "whitespace", r_layout = TRUE))
cat(sprintf("  %s.tni / .tnd, %.1f MB of data\n", qx_file(x),
            file.size(paste0(qx_file(x), ".tnd")) / 2^20))

# 3. Look at it.
cat("\n")
print(x, corner = 4L)
cat(sprintf("\nmissing values found in the pair: %d (the table had %d)\n",
            sum(is.na(as.matrix(x))), sum(is.na(values))))

# 4. Per-column sums (missing values propagate, as in R), and the columns without any.
sums <- step("summed every column with the apply engine", qx_apply(x, 2, "sum"))
complete <- names(sums)[!is.na(sums)]
cat(sprintf("  %d columns without missing values; largest sum %.2f in %s\n", length(complete),
            max(sums, na.rm = TRUE), names(which.max(sums))))
difference <- max(abs(sums - colSums(values)), na.rm = TRUE)
cat(sprintf("  largest difference to colSums() of the R matrix: %.3g (float storage)\n",
            difference))

# 5. Save a subset: the 100 first samples and the 20 complete columns with the largest sums.
top <- names(sort(sums[complete], decreasing = TRUE))[1:20]
subset_view <- qx_view(x, 1:100, top)
subset <- step("saved 100 samples x the 20 top complete columns as a pair",
               qx_save(subset_view, file.path(work, "top_genes")))
cat(sprintf("  %s: %d x %d, %s\n", qx_file(subset), nrow(subset), ncol(subset),
            qx_type(subset)))

# 6. Export the subset as a text table and read it back with R.
export_file <- file.path(work, "top_genes.txt")
step("exported the subset as a text table", qx_export_text(subset, export_file))
back <- utils::read.table(export_file, header = TRUE)
cat(sprintf("  %s: %d lines; read back by read.table as %d x %d, equal to the R values: %s\n",
            export_file, length(readLines(export_file)), nrow(back), ncol(back),
            isTRUE(all.equal(as.matrix(back), values[1:100, top], tolerance = 1e-6))))

qx_close(subset)
qx_close(subset_view)
qx_close(x)
cat("\nfiles written in", work, "(a temporary directory):\n")
print(list.files(work))
