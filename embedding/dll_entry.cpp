#include <windows.h>

#include "embedding/embedding_state.h"

// All setup is lazy. At unload the view and controller still held are let go
// where that is safe; a non-null `reserved` means the process is exiting.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH) embedding::ReleaseAtUnload(embedding::State(), reserved != nullptr);
  return TRUE;
}
