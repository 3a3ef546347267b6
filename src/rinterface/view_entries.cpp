/*
 * Defines a table of entry points that holds only its terminating null record.
 */
#include "entry_frame.h"

const R_CallMethodDef viewEntryPoints[] = {{nullptr, nullptr, 0}};
