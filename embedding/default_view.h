// The default view of the first exports, and what the library does with its
// views at unload.
#pragma once

#include "embedding/view.h"

namespace embedding {

struct ThreadContext;

// The default view's record (never destroyed), and the record of the thread
// that owns it (null when none).
View& DefaultView();
ThreadContext* DefaultViewOwner();

// Every live handle view, for the unload.
void ForEachHandleView(void (*visit)(View&, void*), void* argument);

// The views of the unloading thread are let go of when the host's
// FreeLibrary caused the unload (`byHost`): each view before its controller,
// without host code. Anything else stays as it is: another thread's objects
// belong to its apartment, and an unload the runtime's last release caused
// may run inside the runtime's own call or under its locks. The apartment is
// never uninitialised here.
void ReleaseViewsAtUnload(bool byHost);

// The library's windows at unload: the unloading thread's own is destroyed,
// another thread's made inert (its procedure the system's), so that no
// window outlives the image's code; the thread-local slot is given back.
void SilenceWindowsAtUnload();

}  // namespace embedding
