/*
 * Supplies a routine table holding just its terminator, which registers nothing.
 */
#include "entry_frame.h"

const R_CallMethodDef conversionEntryPoints[] = {{nullptr, nullptr, 0}};
