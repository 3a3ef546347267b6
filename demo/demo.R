# The main job: a short real session with the package (filled in as the entry points arrive).
library(quendrix)
cat("quendrix", as.character(packageVersion("quendrix")), "loaded\n")
