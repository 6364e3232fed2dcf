#include <windows.h>

#include "common/image_lifetime.h"
#include "embedding/default_view.h"
#include "embedding/thread_context.h"

// The image's entry point, called by the loader directly. The library uses
// none of the C runtime's start-up services (it has no static constructors
// and no exit-time destructors, and no thread-local storage of the
// compiler's), so it is linked without them: their code was most of the
// image's fixed size.
//
// All setup is lazy. At unload the views of the unloading thread are let go
// of unless the runtime's last Release caused it, and the library's windows
// are made harmless. A non-null `reserved` means the process is exiting:
// the runtime may be gone already, and nothing is touched.
extern "C" BOOL WINAPI NorvaleDllEntry(HINSTANCE, DWORD reason, LPVOID reserved) {
  // A thread that ends says so to its record, so that other threads learn
  // it without asking the system.
  if (reason == DLL_THREAD_DETACH) embedding::ThreadContext::ThreadEnding();
  if (reason != DLL_PROCESS_DETACH || reserved != nullptr) return TRUE;
  embedding::ReleaseViewsAtUnload(!common::UnloadCausedByRuntimeRelease());
  embedding::SilenceWindowsAtUnload();
  return TRUE;
}
