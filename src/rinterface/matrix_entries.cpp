/*
 * Two routine tables with no entries, for .Call and .C; each holds just its null terminator.
 */
#include "entry_frame.h"

const R_CallMethodDef matrixEntryPoints[] = {{nullptr, nullptr, 0}};

const R_CMethodDef cEntryPoints[] = {{nullptr, nullptr, 0, nullptr}};
