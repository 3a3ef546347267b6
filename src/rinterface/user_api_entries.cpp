#include "entry_frame.h"

const R_CallMethodDef userApiEntryPoints[] = {{nullptr, nullptr, 0}};
