# Draws the figure of ratios against the peers from the tables of the last `make bench` and puts
# it, with the figures it shows, beside the vignette, which ships both so that building it never
# runs the benchmarks.
# Run by `make bench`:  Rscript bench/figure.R results.csv vignettes
args <- commandArgs(trailingOnly = TRUE)
results <- if (length(args) >= 1) args[1] else file.path("build", "bench-results.csv")
out_dir <- if (length(args) >= 2) args[2] else "vignettes"

rows <- utils::read.csv(results, stringsAsFactors = FALSE)
# Rows measured against Quendrix's own figures, or with no peer present, are not comparisons
# with a peer.
peer_row <- !grepl("^(our |the |Quendrix|\\(no peer)", rows$peer) & is.finite(rows$peer_time)
rows <- rows[peer_row, ]
if (!nrow(rows)) stop("no row of ", results, " has a peer's figure")

shown <- data.frame(work = rows$work, peer = rows$peer,
                    peer_s = signif(rows$peer_time, 3), entry_s = signif(rows$entry, 3),
                    api_s = signif(rows$api, 3), ratio_entry = round(rows$ratio_entry, 2),
                    ratio_api = round(rows$ratio_api, 2), stringsAsFactors = FALSE)
utils::write.csv(shown, file.path(out_dir, "bench-ratios.csv"), row.names = FALSE)

# One line per work, bottom to top in the order measured; ratios on a log scale, so that twice
# as fast and twice as slow lie equally far from 1.
n <- nrow(rows)
y <- rev(seq_len(n))
ratios <- c(rows$ratio_entry, rows$ratio_api)
range_x <- range(c(0.25, 4, ratios[is.finite(ratios)]))
png(file.path(out_dir, "bench-ratios.png"), width = 1000, height = 160 + 26 * n, res = 100)
op <- par(mar = c(4.2, 25, 2.5, 1), mgp = c(2.4, 0.7, 0))
plot(NA, xlim = range_x, ylim = c(0.5, n + 0.5), log = "x", xaxt = "n", yaxt = "n", bty = "n",
     xlab = "peer's time / Quendrix's time (above 1: Quendrix faster)", ylab = "")
ticks <- 2^(floor(log2(range_x[1])):ceiling(log2(range_x[2])))
axis(1, at = ticks, labels = format(ticks, drop0trailing = TRUE))
rect(1, 0.3, range_x[2] * 2, n + 0.7, col = "#EEF5EE", border = NA)
abline(h = y, col = "grey90")
abline(v = 1, lty = 2, col = "grey40")
segments(pmin(rows$ratio_entry, rows$ratio_api, na.rm = TRUE), y,
         pmax(rows$ratio_entry, rows$ratio_api, na.rm = TRUE), y, col = "grey60")
points(rows$ratio_entry, y, pch = 19, col = "#1B6E3A")
points(rows$ratio_api, y, pch = 21, bg = "white", col = "#1F4E9A", lwd = 1.5)
axis(2, at = y, labels = sprintf("%s  (%s)", rows$work, rows$peer), las = 1, tick = FALSE,
     cex.axis = 0.8)
legend("top", inset = c(0, -0.09), xpd = TRUE, horiz = TRUE, bty = "n", cex = 0.85,
       pch = c(19, 21), col = c("#1B6E3A", "#1F4E9A"), pt.bg = "white",
       legend = c("entry point (.Call)", "R API"))
par(op)
invisible(dev.off())
cat(sprintf("figure of %d ratios written to %s\n", n, file.path(out_dir, "bench-ratios.png")))
