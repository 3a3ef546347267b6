#pragma once

#include "../tools/apply_engine.h"
#include "entry_frame.h"

// The apply engine's R entry point is iterator (apply_engine.cpp). The functions, their
// wrappers, methodConverter and the engine itself belong to the core (tools/apply_engine.h).
