/*
 * A .Call table that registers nothing, its sole row being the null terminator R requires.
 */
#include "entry_frame.h"

const R_CallMethodDef speedEntryPoints[] = {{nullptr, nullptr, 0}};
