#pragma once

#include "../compute/apply_engine.h"
#include "entry_frame.h"

// The apply engine's R entry points (apply.cpp): iterator, in a .Call form that takes
// its extra arguments as parameters and an .External form that takes them as a list, and
// apply_shape_R. The functions, their wrappers, methodConverter and the engine itself belong
// to the core (compute/apply_engine.h).
extern "C" {

// The .External form of iterator: its seven fixed arguments and the extra ones as a list.
SEXP iterator_External(SEXP args);

// c(outCount, outLength) of the function for an input of inputLength values.
SEXP apply_shape_R(SEXP functionName, SEXP inputLength);

}  // extern "C"
