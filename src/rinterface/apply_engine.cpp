#include "entry_frame.h"

const R_CallMethodDef applyEntryPoints[] = {{nullptr, nullptr, 0}};
