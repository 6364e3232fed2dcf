// The doctor's check of a client library file, on the stand-in's real images
// and on copies damaged in one field each: every offset in a file is the
// file's own claim, so a damaged one must give an answer, never a crash.
#include "tools/webview2_doctor/pe_image.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "tests/support/test_paths.h"

namespace {

// The export whose presence the inspection reports.
constexpr char kExport[] = "CreateWebViewEnvironmentWithOptionsInternal";

// A file that cannot be opened gives an empty vector. The vector is trimmed to the bytes actually
// read.
std::vector<uint8_t> ReadAll(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  LARGE_INTEGER size{};
  GetFileSizeEx(file, &size);
  bytes.resize(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  bytes.resize(read);
  return bytes;
}

// Reads e_lfanew, the file offset of the NT headers. memcpy avoids an unaligned read.
uint32_t NtOffset(const std::vector<uint8_t>& image) {
  uint32_t offset = 0;
  memcpy(&offset, image.data() + offsetof(IMAGE_DOS_HEADER, e_lfanew), sizeof(offset));
  return offset;
}

// Overwrites sizeof(T) bytes in place. The offset plus that size must lie inside the image.
template <typename T>
void Poke(std::vector<uint8_t>& image, size_t offset, T value) {
  memcpy(image.data() + offset, &value, sizeof(value));
}

// The NT headers start with a four-byte signature, and the file header follows it.
size_t FileHeaderOffset(const std::vector<uint8_t>& image) { return NtOffset(image) + sizeof(DWORD); }
size_t OptionalHeaderOffset(const std::vector<uint8_t>& image) {
  return FileHeaderOffset(image) + sizeof(IMAGE_FILE_HEADER);
}
size_t ExportDirectoryOffset(const std::vector<uint8_t>& image) {
  return OptionalHeaderOffset(image) + offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) +
         IMAGE_DIRECTORY_ENTRY_EXPORT * sizeof(IMAGE_DATA_DIRECTORY);
}

TEST(PeImage, JudgesTheStandInAndDamagedCopies) {
  const std::vector<uint8_t> library = ReadAll(testing_support::StandInPath(L"normal"));
  const std::vector<uint8_t> partial = ReadAll(testing_support::StandInPath(L"no_export"));
  // Both must exceed 1024 bytes, or the case that cuts the file to 1024 bytes would not remove
  // anything.
  ASSERT_GT(library.size(), 1024u);
  ASSERT_GT(partial.size(), 1024u);

  struct Case {
    const char* name;
    // A reference to one of the vectors above. Each case damages a copy, never the base.
    const std::vector<uint8_t>& base;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool loadable;
    bool hasExport;
    const char* problemWord;  // a word the plain-words reason must contain
  };
  const Case cases[] = {
      {"the stand-in", library, [](std::vector<uint8_t>&) {}, true, true, ""},
      {"the stand-in without the creation export", partial, [](std::vector<uint8_t>&) {}, true, false, ""},
      {"built for 32-bit x86", library,
       [](std::vector<uint8_t>& b) { Poke<WORD>(b, FileHeaderOffset(b), IMAGE_FILE_MACHINE_I386); }, false, false,
       "32-bit"},
      {"built for another processor", library,
       [](std::vector<uint8_t>& b) { Poke<WORD>(b, FileHeaderOffset(b), IMAGE_FILE_MACHINE_ARM64); }, false, false,
       "processor"},
      {"a program, not a library", library,
       [](std::vector<uint8_t>& b) {
         // Clears only the DLL flag and keeps the other characteristics, so the file reads as a
         // program and not as a broken header.
         const size_t at = FileHeaderOffset(b) + offsetof(IMAGE_FILE_HEADER, Characteristics);
         WORD flags = 0;
         memcpy(&flags, b.data() + at, sizeof(flags));
         Poke<WORD>(b, at, static_cast<WORD>(flags & ~IMAGE_FILE_DLL));
       },
       false, false, "program"},
      {"a 32-bit optional header", library,
       [](std::vector<uint8_t>& b) { Poke<WORD>(b, OptionalHeaderOffset(b), IMAGE_NT_OPTIONAL_HDR32_MAGIC); }, false,
       false, "64-bit"},
      {"text", library, [](std::vector<uint8_t>& b) { b.assign({'n', 'o', 't', ' ', 'a', ' ', 'D', 'L', 'L'}); },
       false, false, "executable header"},
      {"an empty file", library, [](std::vector<uint8_t>& b) { b.clear(); }, false, false, "executable header"},
      {"cut after the DOS header", library, [](std::vector<uint8_t>& b) { b.resize(sizeof(IMAGE_DOS_HEADER)); },
       false, false, "PE header"},
      {"a PE header offset beyond the file", library,
       [](std::vector<uint8_t>& b) { Poke<LONG>(b, offsetof(IMAGE_DOS_HEADER, e_lfanew), 0x7FFFFFF0); }, false,
       false, "PE header"},
      {"an export table beyond every section", library,
       [](std::vector<uint8_t>& b) { Poke<DWORD>(b, ExportDirectoryOffset(b), 0x7FFFFFF0); }, true, false, ""},
      {"a section count far beyond the file", library,
       [](std::vector<uint8_t>& b) {
         // A section count far beyond the file must not stop the inspection. The image stays
         // loadable and the export is still found.
         Poke<WORD>(b, FileHeaderOffset(b) + offsetof(IMAGE_FILE_HEADER, NumberOfSections), 0xFFFF);
       },
       true, true, ""},
      // The headers fill the first 1024 bytes; the export table lies beyond.
      {"cut after the headers", library, [](std::vector<uint8_t>& b) { b.resize(1024); }, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so damage from one case never reaches the next.
    std::vector<uint8_t> image = c.base;
    c.damage(image);
    const doctor::PeInspection result = doctor::InspectImage(image, kExport);
    // Every in-memory image counts as readable, even an empty one. Unreadable applies only to
    // files that cannot be read.
    EXPECT_TRUE(result.readable);
    EXPECT_EQ(result.loadable, c.loadable) << result.problem;
    EXPECT_EQ(result.hasExport, c.hasExport);
    // An empty problemWord always matches. The next check ties the presence of a reason to the
    // image being unloadable.
    EXPECT_NE(result.problem.find(c.problemWord), std::string::npos) << result.problem;
    EXPECT_EQ(result.problem.empty(), c.loadable);
  }
}

TEST(PeImage, FileThatCannotBeReadIsNotLoadable) {
  // A path under the test binary folder that is not there, which must give the fixed reason below
  // rather than an inspection of no bytes.
  const doctor::PeInspection result =
      doctor::InspectImageFile(testing_support::TestBinDir() + L"\\no-such-file.dll", kExport);
  EXPECT_FALSE(result.readable);
  EXPECT_FALSE(result.loadable);
  EXPECT_EQ(result.problem, "it cannot be read");
}

}  // namespace
