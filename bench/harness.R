# Shared by the benchmark scripts: timing, peers, and the table of ratios. Each script is run in
# a process of its own by `make bench`, which installs the peers first (bench/install_peers.sh).

peer_available <- function(pkg) {
  ok <- requireNamespace(pkg, quietly = TRUE)
  if (!ok) cat(sprintf("note: %s is not installed; its figures are skipped\n", pkg))
  ok
}

# Seconds: the minimum over `rounds` of one evaluation of each expression, the expressions taken
# in turn within a round so that they meet the same state of the machine.
time_interleaved <- function(exprs, rounds = 3L, env = parent.frame()) {
  best <- rep(Inf, length(exprs))
  for (r in seq_len(rounds)) {
    for (k in seq_along(exprs)) {
      gc()
      best[k] <- min(best[k], system.time(eval(exprs[[k]], env))[["elapsed"]])
    }
  }
  setNames(best, names(exprs))
}

# One row of a table: Quendrix's figures (entry point, R API; NA where there is none) beside the
# best peer's. Ratio = peer time / Quendrix time: above 1, Quendrix is faster.
bench_row <- function(work, entry, api, peer_name, peer_time) {
  data.frame(work = work, entry = entry, api = api, peer = peer_name, peer_time = peer_time,
             ratio_entry = peer_time / entry, ratio_api = peer_time / api,
             stringsAsFactors = FALSE)
}

# Every table printed is also appended to the file QUENDRIX_BENCH_RESULTS names (make bench sets
# it), from which bench/figure.R draws the figure of ratios that the vignette shows.
record_bench <- function(title, rows) {
  file <- Sys.getenv("QUENDRIX_BENCH_RESULTS")
  if (!nzchar(file)) return(invisible())
  rows <- cbind(script = basename(bench_script()), table = title, rows, stringsAsFactors = FALSE)
  utils::write.table(rows, file, sep = ",", qmethod = "double", row.names = FALSE,
                     col.names = !file.exists(file), append = file.exists(file))
}

bench_script <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) sub("^--file=", "", arg[1]) else "interactive"
}

print_bench <- function(title, rows) {
  record_bench(title, rows)
  cat(title, "\n", sep = "")
  cat(sprintf("%-34s %9s %9s  %-26s %9s %13s\n", "work", "entry s", "R API s", "best peer",
              "peer s", "ratio (e / R)"))
  f <- function(x, d = 3) if (is.na(x)) "-" else formatC(x, format = "f", digits = d)
  for (i in seq_len(nrow(rows))) {
    r <- rows[i, ]
    cat(sprintf("%-34s %9s %9s  %-26s %9s %13s\n", r$work, f(r$entry), f(r$api), r$peer,
                f(r$peer_time), paste(f(r$ratio_entry, 2), "/", f(r$ratio_api, 2))))
  }
  cat("\n")
}

# A scratch directory for a script's pairs and tables, inside R's session directory, which R
# removes when the script ends.
bench_dir <- function() {
  dir <- tempfile("quendrix-bench")
  dir.create(dir)
  dir
}

# An entry point of the module, called directly.
q <- function(name, ...) .Call(name, ..., PACKAGE = "quendrix")

# The observations and variables a script was asked for on its command line, or the defaults.
bench_size <- function(nobs = 20000L, nvars = 2000L) {
  args <- as.integer(commandArgs(trailingOnly = TRUE))
  c(nobs = if (length(args) >= 1) args[1] else nobs,
    nvars = if (length(args) >= 2) args[2] else nvars)
}

# A DOUBLE pair `base` of nobs x nvars values, column j being column(j) (uniform values by
# default), written column by column through the entry points.
bench_pair <- function(base, nobs, nvars, column = function(j) runif(nobs)) {
  stopifnot(isTRUE(q("ini_empty_FileMatrix_R", base, nvars, nobs, 6L)))
  w <- q("open_FileMatrix_R", base, 64L, FALSE)
  for (j in seq_len(nvars)) {
    q("write_variable_double_FileMatrix_R", j, column(j), w)
  }
  invisible(q("disconnect_R", w))
}
