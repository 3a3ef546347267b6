#!/usr/bin/env bash
# Installs the peer packages the benchmarks compare against, when they are missing: Debian's
# builds where Debian has them (as root), the others from CRAN into the library given as $1 when
# CRAN is reachable. A peer that cannot be installed is skipped by the benchmarks with a note.
set -u
lib="${1:?usage: install_peers.sh LIBRARY}"
mkdir -p "$lib"
have() { R_LIBS="$lib" Rscript -e "quit(status = !requireNamespace('$1', quietly = TRUE))" >/dev/null 2>&1; }
debian=()
for p in bigmemory ff data.table; do have "$p" || debian+=("r-cran-$p"); done
if [ ${#debian[@]} -gt 0 ]; then
  if [ "$(id -u)" = "0" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${debian[@]}" >/dev/null 2>&1 ||
      { DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null 2>&1 &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${debian[@]}" >/dev/null 2>&1; } ||
      echo "note: could not install ${debian[*]} with apt-get"
  else
    echo "note: not root, ${debian[*]} not installed (apt-get install ${debian[*]})"
  fi
fi
for p in bigstatsr filematrix; do
  have "$p" && continue
  R_LIBS="$lib" Rscript -e "\
    try(install.packages('$p', lib = '$lib', quiet = TRUE, Ncpus = 2))" >/dev/null 2>&1
  have "$p" || echo "note: $p could not be installed from CRAN; its figures are skipped"
done
exit 0
