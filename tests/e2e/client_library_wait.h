// Waiting, after a destroy, for the stand-in client library to go, so that
// a layout's files can be removed or reused.
#pragma once

#include <windows.h>

#include <string>

#include "tests/stand_in_runtime/stand_in_control.h"

namespace testing_support {

// Dispatches until the client library at `path` is unloaded, or until it
// holds no reference on itself any more. It lets go of itself shortly after
// its last object; what still holds it after that (the built DLL keeps a
// client library that said it could not unload yet for the rest of the
// process) does not let go by waiting, so the wait ends there rather than at
// the timeout. True when the library is unloaded.
inline bool WaitForClientLibraryToGo(const std::wstring& path, DWORD timeoutMs = 3000) {
  StandInPumpUntil(
      [&] {
        // A reference of our own while the journal is read, so that the
        // library cannot go in the middle of the call.
        HMODULE module = nullptr;
        if (!GetModuleHandleExW(0, path.c_str(), &module)) return true;
        const auto read = reinterpret_cast<StandInReadJournalFn>(
            reinterpret_cast<void*>(GetProcAddress(module, "StandIn_ReadJournal")));
        StandInJournal journal{};
        if (read != nullptr) read(&journal);
        FreeLibrary(module);
        return read == nullptr || (!journal.selfReferenceHeld && journal.selfReferencesOutstanding == 0);
      },
      timeoutMs);
  return GetModuleHandleW(path.c_str()) == nullptr;
}

}  // namespace testing_support
