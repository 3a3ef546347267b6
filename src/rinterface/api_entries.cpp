#include "entry_frame.h"

const R_ExternalMethodDef apiExternalEntryPoints[] = {{nullptr, nullptr, 0}};
