#pragma once

#include <memory>
#include <string>

#include "../storage/abstract_matrix.h"
#include "../views/filtered_matrix.h"
#include "entry_frame.h"

// Every handle this module makes goes through these two functions, so that the bookkeeping of
// who views what (and who closes what) covers it. Call them inside guarded(); an R allocation
// failure deletes the objects passed and resumes as an R error once C++ frames are gone.

// A new handle tagged AbstractMatrix that owns the matrix.
SEXP makeMatrixHandle(std::unique_ptr<AbstractMatrix> matrix);

// A new handle tagged FilteredMatrix that owns the view. `ownedNested`, when given, is the view's
// nested matrix, opened for this view and closed with it. `keepAlive` (R's NULL or the handle
// the view was made from) becomes the protected value: the matrix the view reads through then
// stays reachable as long as the view's handle is.
SEXP makeViewHandle(std::unique_ptr<FilteredMatrix> view,
                    std::unique_ptr<AbstractMatrix> ownedNested, SEXP keepAlive);

// The body of every disconnect entry point: releases what the handle owns (the view, and its
// nested matrix when the view owns it). Refuses with "ERROR in Zaruvu:" + a message, leaving
// everything usable, while live views still read through an object it would delete. R's NULL
// or a released handle: nothing to do.
SEXP disconnectHandle(SEXP handle);

// Before the library is unloaded: runs the finalizer of every handle R has not collected yet, so
// open matrices are written out and closed, live handles read as released from then on, and no
// finalizer of this library is left for R to call.
void releaseAllHandles();

// The body of the entry points that open a file pair: checks the file name (argument 1), cache
// size in megabytes (2) and read-only flag (3), opens the pair and hands the matrix to `wrap`,
// which makes the handle.
SEXP openFilePairHandle(SEXP fileName, SEXP cacheSizeMb, SEXP readOnly,
                        SEXP (*wrap)(std::unique_ptr<AbstractMatrix> matrix));
