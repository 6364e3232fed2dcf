/*
 * Finds the import address table slot of one function a module imports by walking that module's
 * import descriptors, and ImportPatch swaps that slot for a replacement and writes the recorded
 * original back when the patch is destroyed. Every write goes through WriteSlot, which lifts the
 * page protection only around the one pointer and then checks that the value landed.
 */
#include "common/import_patch.h"

#include <cstring>

namespace common {
namespace {

// The address table lives in read-only memory once the loader is done.
bool WriteSlot(void** slot, void* value) {
  DWORD previous = 0;
  // The old protection is kept so it can be put back after the write; if it cannot be lifted,
  // nothing is written and the patch stays inactive.
  if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &previous)) return false;
  *slot = value;
  VirtualProtect(slot, sizeof(void*), previous, &previous);
  // Reading back confirms the slot now holds the new pointer; a false result leaves slot_ null in
  // the constructor.
  return *slot == value;
}

}  // namespace

void** FindImportSlot(HMODULE module, const char* dllName, const char* functionName) {
  if (module == nullptr) module = GetModuleHandleW(nullptr);
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // A module with no import directory imports nothing, so there is no slot to find.
  if (directory.VirtualAddress == 0) return nullptr;
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); entry->Name != 0;
       ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dllName) != 0) continue;
    // The name table survives binding; the address table is what calls use.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
        base + (entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    // Names and slots are parallel arrays, so both advance together; imports by ordinal carry no
    // name, are skipped, and so are never found.
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      // Function names are compared with case, unlike the DLL name above.
      if (strcmp(reinterpret_cast<const char*>(byName->Name), functionName) == 0) {
        return reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
  }
  return nullptr;
}

ImportPatch::ImportPatch(HMODULE module, const char* dllName, const char* functionName, void* replacement) {
  void** const slot = FindImportSlot(module, dllName, functionName);
  if (slot == nullptr) return;
  original_ = *slot;
  // The original is read before the write, but slot_ is set only once the write succeeded, so the
  // destructor restores only a slot this patch actually changed.
  if (WriteSlot(slot, replacement)) slot_ = slot;
}

ImportPatch::~ImportPatch() {
  if (slot_ != nullptr) WriteSlot(slot_, original_);
}

}  // namespace common
