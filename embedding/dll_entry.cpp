#include <windows.h>

#include "embedding/embedding_state.h"

// The image's entry point, called by the loader directly. The library uses
// none of the C runtime's start-up services (it has no static constructors
// and no exit-time destructors, and no thread-local storage), so it is
// linked without them: their code was most of the image's fixed size.
//
// All setup is lazy. At unload the view and controller still held are let go
// where that is safe; a non-null `reserved` means the process is exiting.
extern "C" BOOL WINAPI NorvaleDllEntry(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH) embedding::ReleaseAtUnload(embedding::State(), reserved != nullptr);
  return TRUE;
}
