#pragma once

// Long operations ask at block boundaries whether the user wants them stopped (Ctrl-C in R). The
// R interface installs the question; without it nothing is ever interrupted.
//
// An interrupted operation unwinds with `Interrupted`, not with the error exit: it is no failure
// of its own, and the R interface raises R's interrupt once every C++ frame is gone. Code that
// removes half-made output on failure must catch both (catch (...) and rethrow).
struct Interrupted {};

using InterruptQuery = bool (*)();

// Installs the question (null: never interrupted) and returns the one it replaces.
InterruptQuery setInterruptQuery(InterruptQuery query);

// Throws Interrupted when an interrupt is pending. Cheap enough to call once per block: the
// question itself is asked at most every few milliseconds.
void checkInterrupt();
