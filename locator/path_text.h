// What a text from outside the program must be before the locator builds a
// path from it: one text, and for a runtime folder, one that names a single
// place on its own.
#pragma once

#include "locator/wide_string.h"

namespace locator {

// Whether `path` is absolute: a drive root ("X:\...") or a UNC or device
// path ("\\..."). Everything else depends on the process: "rt" and "C:rt" on
// a current directory, "\rt" on the current drive, and "c:/rt" is not a form
// the locator accepts as written.
bool IsAbsolutePath(WideStringView path);

// Registry values and environment variables come with a stored length, but
// every call that takes the text as a path reads it only up to its first NUL.
// NULs at the very end (the terminator, and any padding after it) are
// harmless; a NUL followed by anything else would let the text that was
// checked and the path that is opened differ. So `path` becomes the text up
// to its first NUL, and the result is false when anything other than NULs
// follows that NUL within the stored length.
bool TakePathText(WideStringView stored, WideStringView& path);

}  // namespace locator
