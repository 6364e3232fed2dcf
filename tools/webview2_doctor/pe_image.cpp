/*
 * Judges whether a file is a 64-bit x86-64 DLL image and whether its export table names a given
 * function. InspectImageFile loads the whole file, up to a size cap, into memory and passes it to
 * InspectImage. InspectImage checks the headers in order and stops at the first failure with a
 * plain-words problem. Every read goes through Bytes, which refuses any span past the buffer, and
 * FileOffsetOf maps the export table's addresses to file offsets through the section table.
 */
#include "pe_image.h"

#include <windows.h>

#include <cstring>

namespace doctor {
namespace {

// A client library of the real runtime is a few megabytes; anything far
// larger is not one, and is not read whole.
constexpr LONGLONG kLargestImage = 512ll * 1024 * 1024;

// Bounds-checked reads of the file's bytes: every offset comes from the file
// itself and is trusted no further than the file reaches.
class Bytes {
 public:
  explicit Bytes(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  template <typename T>
  bool Read(uint64_t offset, T& out) const {
    // The offset is tested first so the subtraction cannot wrap; with 100 bytes, offset 98 and a
    // 4-byte T, only 2 bytes remain and the read fails.
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return false;
    memcpy(&out, bytes_.data() + offset, sizeof(T));
    return true;
  }

  // A NUL-terminated name at `offset`, compared with `name`.
  bool NameEquals(uint64_t offset, const char* name) const {
    const size_t length = strlen(name);
    if (offset > bytes_.size() || bytes_.size() - offset < length + 1) return false;
    // The terminator is compared too, so a longer name that merely starts with `name` does not
    // match.
    return memcmp(bytes_.data() + offset, name, length + 1) == 0;
  }

 private:
  const std::vector<uint8_t>& bytes_;
};

// Maps a relative virtual address to its offset in the file through the
// section table; false for an address no section's file data holds.
bool FileOffsetOf(const Bytes& file, uint64_t sectionTable, unsigned sectionCount, uint32_t rva, uint64_t& offset) {
  for (unsigned i = 0; i < sectionCount; ++i) {
    IMAGE_SECTION_HEADER section;
    if (!file.Read(sectionTable + i * sizeof(IMAGE_SECTION_HEADER), section)) return false;
    const uint32_t start = section.VirtualAddress;
    // The span searched is the virtual size when that is non-zero and smaller than the raw data,
    // otherwise the raw data, so an address in a section's zero-filled tail maps nowhere.
    const uint32_t size = section.SizeOfRawData > section.Misc.VirtualSize && section.Misc.VirtualSize != 0
                              ? section.Misc.VirtualSize
                              : section.SizeOfRawData;
    if (rva >= start && rva - start < size) {
      // For a section at 0x2000 whose data starts at file offset 0x800, address 0x2010 maps to
      // 0x810; the result is bounds-checked only by the later Read.
      offset = static_cast<uint64_t>(section.PointerToRawData) + (rva - start);
      return true;
    }
  }
  return false;
}

// A name address that maps to no section is skipped. A name table that runs past the file ends the
// search with false, which bounds the loop however large NumberOfNames claims to be.
bool ExportsName(const Bytes& file, uint64_t sectionTable, unsigned sectionCount,
                 const IMAGE_DATA_DIRECTORY& directory, const char* exportName) {
  if (directory.VirtualAddress == 0 || directory.Size < sizeof(IMAGE_EXPORT_DIRECTORY)) return false;
  uint64_t offset = 0;
  IMAGE_EXPORT_DIRECTORY exports;
  if (!FileOffsetOf(file, sectionTable, sectionCount, directory.VirtualAddress, offset) ||
      !file.Read(offset, exports)) {
    return false;
  }
  uint64_t names = 0;
  if (exports.NumberOfNames == 0 ||
      !FileOffsetOf(file, sectionTable, sectionCount, exports.AddressOfNames, names)) {
    return false;
  }
  for (DWORD i = 0; i < exports.NumberOfNames; ++i) {
    uint32_t nameRva = 0;
    uint64_t nameOffset = 0;
    if (!file.Read(names + i * sizeof(uint32_t), nameRva)) return false;
    if (FileOffsetOf(file, sectionTable, sectionCount, nameRva, nameOffset) &&
        file.NameEquals(nameOffset, exportName)) {
      return true;
    }
  }
  return false;
}

}  // namespace

PeInspection InspectImage(const std::vector<uint8_t>& bytes, const char* exportName) {
  PeInspection result;
  result.readable = true;
  const Bytes file(bytes);

  IMAGE_DOS_HEADER dos;
  if (!file.Read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) {
    result.problem = "it is not a program file at all (no executable header)";
    return result;
  }
  // Cast through uint32_t so a negative e_lfanew becomes a large offset that fails the read, not a
  // small wrapped one.
  const uint64_t ntOffset = static_cast<uint32_t>(dos.e_lfanew);
  DWORD signature = 0;
  IMAGE_FILE_HEADER header;
  if (!file.Read(ntOffset, signature) || signature != IMAGE_NT_SIGNATURE ||
      !file.Read(ntOffset + sizeof(signature), header)) {
    result.problem = "it is not a Windows program file (no PE header)";
    return result;
  }
  // The machine is checked before the optional header, so a 32-bit image gets the architecture
  // reason rather than "not a 64-bit image".
  if (header.Machine != IMAGE_FILE_MACHINE_AMD64) {
    result.problem = header.Machine == IMAGE_FILE_MACHINE_I386 ? "it is built for 32-bit x86, not x86-64"
                                                               : "it is built for another processor, not x86-64";
    return result;
  }
  const uint64_t optionalOffset = ntOffset + sizeof(signature) + sizeof(header);
  IMAGE_OPTIONAL_HEADER64 optional;
  // The declared header must reach at least the first data directory entry, the export one, and
  // only its Magic field is read at this point.
  if (header.SizeOfOptionalHeader < offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) + sizeof(IMAGE_DATA_DIRECTORY) ||
      !file.Read(optionalOffset, optional.Magic) || optional.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    result.problem = "it is not a 64-bit image";
    return result;
  }
  if ((header.Characteristics & IMAGE_FILE_DLL) == 0) {
    result.problem = "it is a program, not a library";
    return result;
  }
  // Only the part of the optional header the file says it has is read.
  memset(&optional, 0, sizeof(optional));
  // A header declared shorter than the structure is copied only as far as declared, and the rest
  // stays zero from the memset; a longer one is cut to the structure.
  const size_t optionalBytes = header.SizeOfOptionalHeader < sizeof(optional) ? header.SizeOfOptionalHeader
                                                                              : sizeof(optional);
  if (optionalOffset > bytes.size() || bytes.size() - optionalOffset < optionalBytes) {
    result.problem = "its headers are cut short";
    return result;
  }
  memcpy(&optional, bytes.data() + optionalOffset, optionalBytes);
  // This is set before the export search, so a library without the export still reports loadable
  // with an empty problem.
  result.loadable = true;

  const uint64_t sectionTable = optionalOffset + header.SizeOfOptionalHeader;
  if (optional.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_EXPORT) {
    result.hasExport = ExportsName(file, sectionTable, header.NumberOfSections,
                                   optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT], exportName);
  }
  return result;
}

PeInspection InspectImageFile(const std::wstring& path, const char* exportName) {
  PeInspection result;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    result.problem = "it cannot be read";
    return result;
  }
  LARGE_INTEGER size{};
  std::vector<uint8_t> bytes;
  bool read = GetFileSizeEx(file, &size) && size.QuadPart <= kLargestImage;
  if (read) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    size_t done = 0;
    while (read && done < bytes.size()) {
      // Each read is at most 1 MiB, so its count fits a DWORD; a 2.5 MiB file takes three reads.
      const DWORD chunk = static_cast<DWORD>(bytes.size() - done > 0x100000 ? 0x100000 : bytes.size() - done);
      // A zero-byte read before the buffer is full means the file ended early; it counts as a
      // failure instead of looping forever.
      read = ReadFile(file, bytes.data() + done, chunk, &got, nullptr) && got != 0;
      done += got;
    }
  }
  CloseHandle(file);
  if (!read) {
    result.problem = size.QuadPart > kLargestImage ? "it is far too large to be a client library" : "it cannot be read";
    return result;
  }
  return InspectImage(bytes, exportName);
}

}  // namespace doctor
