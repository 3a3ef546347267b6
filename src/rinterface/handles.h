#pragma once

#include <memory>
#include <string>

#include "../storage/abstract_matrix.h"
#include "../views/filtered_matrix.h"
#include "entry_frame.h"

// Every handle this module makes goes through these functions, so that ownership covers it:
// a handle owns its object through a shared owner, and a view shares the owner of the matrix it
// reads through. Call them inside guarded(). `trace` is the line printed with the new object's
// address when options(quendrix.trace = TRUE).

// A new handle tagged AbstractMatrix that owns the matrix.
SEXP makeMatrixHandle(std::unique_ptr<AbstractMatrix> matrix, const char* trace);

// A new handle tagged FilteredMatrix of a view over `nested`, a pair opened for the view alone
// and closed with it.
SEXP makeOwningViewHandle(std::unique_ptr<AbstractMatrix> nested);

// A new view handle over the object behind the live handle `source` (identity maps). `source`
// becomes the protected value, so the R object stays reachable with the view.
SEXP makeViewOfHandle(SEXP source, const char* trace);

// A new view handle with the maps of `view`, the view behind `source`, reading through the same
// nested matrix.
SEXP makeViewCopyHandle(SEXP source, FilteredMatrix* view, const char* trace);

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
