#include "entry_frame.h"

const R_CallMethodDef handleEntryPoints[] = {{nullptr, nullptr, 0}};
