/*
 * Redirects one imported function of a module by overwriting its slot in the import address table,
 * and puts the saved address back when the hook is destroyed. FindImportSlot locates the slot by
 * the import's DLL name and function name; when it finds none, the hook does nothing.
 */
#include "tests/support/scoped_import_hook.h"

#include <cstring>

namespace testing_support {
namespace {

void WriteSlot(void** slot, void* value) {
  DWORD old = 0;
  // An import table may be read-only once the module is loaded, so the slot is made writable for
  // the write and its earlier protection is restored afterwards.
  VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old);
  *slot = value;
  VirtualProtect(slot, sizeof(void*), old, &old);
}

}  // namespace

void** FindImportSlot(HMODULE module, const char* dllName, const char* functionName) {
  if (module == nullptr) module = GetModuleHandleW(nullptr);
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return nullptr;
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name != 0; ++imp) {
    // DLL names compare ignoring case; function names must match exactly.
    if (_stricmp(reinterpret_cast<const char*>(base + imp->Name), dllName) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
        base + (imp->OriginalFirstThunk != 0 ? imp->OriginalFirstThunk : imp->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // A function imported by ordinal has no name to match, so it is skipped and cannot be hooked
      // by name.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<const char*>(byName->Name), functionName) == 0) {
        return reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
  }
  return nullptr;
}

ScopedImportHook::ScopedImportHook(HMODULE module, const char* dllName, const char* functionName,
                                   void* replacement) {
  slot_ = FindImportSlot(module, dllName, functionName);
  if (slot_ == nullptr) return;
  // Saved before the write so that the destructor can restore it.
  original_ = *slot_;
  WriteSlot(slot_, replacement);
}

ScopedImportHook::~ScopedImportHook() {
  if (slot_ != nullptr) WriteSlot(slot_, original_);
}

}  // namespace testing_support
