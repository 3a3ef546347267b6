/*
 * An empty .Call table: R stops reading at the null name, so rows belong before it.
 */
#include "entry_frame.h"

const R_CallMethodDef safetyEntryPoints[] = {{nullptr, nullptr, 0}};
