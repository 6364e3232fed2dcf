// Which code keeps this library's image mapped, and how the last of it lets go.
//
// The rule: the image stays mapped exactly while any of its code can still
// run. A host keeps it mapped while it calls in (its own loader reference).
// Beyond that, only what the runtime holds keeps it: every reference the
// runtime holds on an object of the library, and every message the library
// posted to a window of its own that has not been handled yet, counts in one
// share; while the share is above zero it holds one loader reference on the
// image. Nothing the library keeps for itself (requests still out, queued
// callbacks, its own references to its objects) counts.
//
// The share's last count is given back where no instruction of the image runs
// afterwards. A final Release and the window procedure leave the library
// through ImageExit: it calls the body (which gives the count back and says
// whether that was the last), then either returns the body's result or
// restores the stack and jumps to the system's FreeLibrary, which returns
// straight to whoever called. However long the thread is held anywhere on the
// way, the image is still referenced until that jump has left it.
#pragma once

#include <windows.h>

namespace common {

// One more count in the share; the first takes the loader reference. Called
// only by code that runs while the image is kept mapped otherwise (an export,
// or a call the runtime makes on an object it holds).
void EnterRuntimeShare();

// One count less. When it was the last, returns the image to free; the caller
// must free it as its very last act (a body called by ImageExit returns it).
// `returnAddress` is where the thread goes back to once FreeLibrary returns;
// `byRuntime` says the count was the runtime's reference (a Release), not a
// message of the library's own: the unload path uses both to tell an unload
// the runtime's last Release caused from any other.
[[nodiscard]] HMODULE LeaveRuntimeShare(void* returnAddress, bool byRuntime);

// One count less, for code that runs while the image is kept mapped otherwise:
// frees the loader reference at once when it was the last.
void LeaveRuntimeShareNow();

// At unload: true when the unload was caused by the runtime's last Release
// on this thread (possibly inside the runtime's own call or under its
// locks), not by the host's FreeLibrary nor by the library's last message
// handled from the thread's message dispatch.
bool UnloadCausedByRuntimeRelease();

}  // namespace common

// The shared way out described above is image_exit.S: NorvaleImageExit, with
// the Release entry of every object handed to the runtime declared in
// runtime_object.h, and the entry of the window procedure of the library's
// message-only windows (embedding/window_exit.S) here.
extern "C" LRESULT CALLBACK NorvaleWindowProcedureThroughExit(HWND window, UINT message, WPARAM wParam,
                                                              LPARAM lParam);
