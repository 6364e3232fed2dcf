// The built norvale_webview2.dll as a file and as a module: a 64-bit image
// with exactly the public undecorated exports and imports from system DLLs
// only, and a library that lets go of a view it still holds when it is
// unloaded.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "include/norvale_webview2.h"
#include "tests/e2e/stand_in_host.h"
#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/built_dll.h"
#include "tests/support/runtime_layout.h"
#include "tests/support/test_paths.h"

using namespace testing_support;

namespace {

std::vector<BYTE> ReadWholeFile(const std::wstring& path) {
  std::vector<BYTE> bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  LARGE_INTEGER size = {};
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (64 << 20)) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size()) {
      bytes.clear();
    }
  }
  CloseHandle(file);
  return bytes;
}

// A PE32+ image read from disk; addresses are translated through the
// section table, and anything out of range reads as absent.
class PeFile {
 public:
  explicit PeFile(std::vector<BYTE> bytes) : bytes_(std::move(bytes)) {
    const auto* dos = At<IMAGE_DOS_HEADER>(0);
    if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    nt_ = At<IMAGE_NT_HEADERS64>(dos->e_lfanew);
    if (nt_ == nullptr || nt_->Signature != IMAGE_NT_SIGNATURE) nt_ = nullptr;
  }

  const IMAGE_NT_HEADERS64* Nt() const { return nt_; }

  template <typename T>
  const T* AtRva(DWORD rva) const {
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt_);
    for (WORD i = 0; i < nt_->FileHeader.NumberOfSections; ++i, ++section) {
      const DWORD size = std::max(section->Misc.VirtualSize, section->SizeOfRawData);
      if (rva >= section->VirtualAddress && rva < section->VirtualAddress + size) {
        return At<T>(rva - section->VirtualAddress + section->PointerToRawData);
      }
    }
    return nullptr;
  }

  std::string StringAtRva(DWORD rva) const {
    const char* text = AtRva<char>(rva);
    if (text == nullptr) return "<bad>";
    const size_t room = bytes_.size() - static_cast<size_t>(reinterpret_cast<const BYTE*>(text) - bytes_.data());
    return std::string(text, strnlen(text, room));
  }

  const IMAGE_DATA_DIRECTORY& Directory(int index) const { return nt_->OptionalHeader.DataDirectory[index]; }

 private:
  template <typename T>
  const T* At(size_t offset) const {
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return nullptr;
    return reinterpret_cast<const T*>(bytes_.data() + offset);
  }

  std::vector<BYTE> bytes_;
  const IMAGE_NT_HEADERS64* nt_ = nullptr;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

class DllFile : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::make_unique<PeFile>(ReadWholeFile(BuiltDllPath()));
    ASSERT_NE(file_->Nt(), nullptr) << "not a PE image";
  }
  std::unique_ptr<PeFile> file_;
};

TEST_F(DllFile, IsA64BitX64Library) {
  const IMAGE_NT_HEADERS64& nt = *file_->Nt();
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_NE(nt.FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
}

TEST_F(DllFile, ExportsExactlyThePublicFunctionsByTheirPlainNames) {
  const IMAGE_DATA_DIRECTORY& dir = file_->Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  const auto* exports = file_->AtRva<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
  ASSERT_NE(exports, nullptr);
  EXPECT_EQ(exports->NumberOfFunctions, exports->NumberOfNames) << "no export may be reachable by ordinal only";
  std::set<std::string> names;
  const auto* nameRvas = file_->AtRva<DWORD>(exports->AddressOfNames);
  ASSERT_NE(nameRvas, nullptr);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.insert(file_->StringAtRva(nameRvas[i]));
  EXPECT_EQ(names, (std::set<std::string>{"webview2_create", "webview2_destroy", "webview2_execute_script",
                                          "webview2_navigate", "webview2_resize", "webview2_create_with_options",
                                          "webview2_execute_script_with_result", "webview2_post_message",
                                          "webview2_navigate_to_string", "webview2_set_bounds",
                                          "webview2_set_visible", "webview2_focus", "webview2_view_create",
                                          "webview2_view_destroy", "webview2_view_navigate",
                                          "webview2_view_navigate_to_string", "webview2_view_execute_script",
                                          "webview2_view_post_message", "webview2_view_set_bounds",
                                          "webview2_view_set_visible", "webview2_view_focus",
                                          "webview2_view_dispatch", "webview2_version"}));
}

TEST_F(DllFile, ImportsFromWindowsSystemLibrariesOnly) {
  // The compiler's runtime (libstdc++, libgcc, winpthread) must be inside
  // the DLL: a host ships nothing beside it.
  const std::set<std::string> system = {"advapi32.dll", "kernel32.dll", "kernelbase.dll", "msvcrt.dll",
                                        "ntdll.dll",    "ole32.dll",    "oleaut32.dll",   "shell32.dll",
                                        "user32.dll",   "version.dll",  "shlwapi.dll"};
  const IMAGE_DATA_DIRECTORY& dir = file_->Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  const auto* entry = file_->AtRva<IMAGE_IMPORT_DESCRIPTOR>(dir.VirtualAddress);
  ASSERT_NE(entry, nullptr);
  std::vector<std::string> imported;
  for (; entry != nullptr && entry->Name != 0; ++entry) imported.push_back(Lower(file_->StringAtRva(entry->Name)));
  EXPECT_FALSE(imported.empty());
  for (const std::string& name : imported) {
    const bool apiSet = name.rfind("api-ms-win-", 0) == 0;
    EXPECT_TRUE(system.count(name) == 1 || apiSet) << name << " is not a Windows system library";
  }
  EXPECT_EQ(file_->Directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).VirtualAddress, 0u);
}

// Needs runtime discovery: the stand-in is laid out as a per-machine stable
// runtime, which the built DLL finds through the updater's registry entry.
TEST(DllUnload, FreeingTheLibraryWithAViewHeldReleasesItAndLeavesComAlone) {
  StandInHost host(L"dll-unload", L"120.0.0.1");
  ASSERT_FALSE(host.folder.empty());
  StandInClient& standIn = host.standIn;
  ASSERT_TRUE(standIn.Ok());
  standIn.Reset();
  const HostWindow& window = host.window;

  {
    BuiltDll dll;
    ASSERT_TRUE(dll.Ok());
    ASSERT_EQ(dll.Create(window.Get(), L"https://unload.example/"), 0);
    ASSERT_TRUE(StandInPumpUntil([&] { return standIn.Journal().navigateCalls == 1; }, 10000))
        << "the view was never created";
    const StandInJournal j = standIn.Journal();
    EXPECT_EQ(j.liveControllers, 1);
    EXPECT_EQ(j.liveViews, 1);
    EXPECT_EQ(std::wstring(j.lastUri.text), L"https://unload.example/");
    // The runtime has let go of the creation's handlers; one call into the
    // library gives back what they held of its image.
    EXPECT_EQ(dll.Resize(300, 200), S_OK);
    // Unloaded here with the view still held, and no webview2_destroy.
  }
  const StandInJournal after = standIn.Journal();
  EXPECT_EQ(after.liveViews, 0);
  EXPECT_EQ(after.liveControllers, 0);
  // The library's own CoInitializeEx stays unbalanced: this thread is still in
  // the single-threaded apartment it was put into.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();
}

}  // namespace

namespace {

// The DLL's version resource as hosts and installers read it: the fixed
// numbers and the texts of its one string table.
class VersionResource {
 public:
  explicit VersionResource(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return;
    data_.resize(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data_.data())) return;
    UINT length = 0;
    void* fixed = nullptr;
    if (VerQueryValueW(data_.data(), L"\\", &fixed, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
      fixed_ = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    }
  }
  const VS_FIXEDFILEINFO* Fixed() const { return fixed_; }
  std::wstring Text(const wchar_t* name) const {
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    void* text = nullptr;
    UINT length = 0;
    if (fixed_ == nullptr || !VerQueryValueW(data_.data(), query.c_str(), &text, &length) || length == 0) return {};
    return static_cast<const wchar_t*>(text);
  }

 private:
  std::vector<BYTE> data_;
  const VS_FIXEDFILEINFO* fixed_ = nullptr;
};

}  // namespace

// Hosts and installers read the file and product version from the DLL's
// version resource; both follow the project's version.
TEST(DllVersion, CarriesTheProjectVersionInItsResource) {
  const VersionResource resource(testing_support::BuiltDllPath());
  const VS_FIXEDFILEINFO* info = resource.Fixed();
  ASSERT_NE(info, nullptr);
  const DWORD expectedMs = (NORVALE_VERSION_MAJOR << 16) | NORVALE_VERSION_MINOR;
  const DWORD expectedLs = NORVALE_VERSION_PATCH << 16;
  EXPECT_EQ(info->dwFileVersionMS, expectedMs);
  EXPECT_EQ(info->dwFileVersionLS, expectedLs);
  EXPECT_EQ(info->dwProductVersionMS, expectedMs);
  EXPECT_EQ(info->dwProductVersionLS, expectedLs);
  EXPECT_EQ(info->dwFileType, static_cast<DWORD>(VFT_DLL));
}

// A host compiled against the header can compare its version macros with the
// DLL it loaded: they name the version in the resource, numbers and texts.
TEST(DllVersion, HeaderMacrosNameTheVersionInTheResource) {
  const VersionResource resource(testing_support::BuiltDllPath());
  const VS_FIXEDFILEINFO* info = resource.Fixed();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(HIWORD(info->dwProductVersionMS), NORVALE_WEBVIEW2_VERSION_MAJOR);
  EXPECT_EQ(LOWORD(info->dwProductVersionMS), NORVALE_WEBVIEW2_VERSION_MINOR);
  EXPECT_EQ(HIWORD(info->dwProductVersionLS), NORVALE_WEBVIEW2_VERSION_PATCH);
  EXPECT_EQ(LOWORD(info->dwProductVersionLS), 0);

  const std::string text = NORVALE_WEBVIEW2_VERSION_STRING;
  EXPECT_EQ(text, std::to_string(NORVALE_WEBVIEW2_VERSION_MAJOR) + "." +
                      std::to_string(NORVALE_WEBVIEW2_VERSION_MINOR) + "." +
                      std::to_string(NORVALE_WEBVIEW2_VERSION_PATCH));
  const std::wstring wide(text.begin(), text.end());
  EXPECT_EQ(resource.Text(L"ProductVersion"), wide);
  EXPECT_EQ(resource.Text(L"FileVersion"), wide + L".0");
}

namespace {

// At run time the loaded DLL names its own version, the one its resource
// carries, whatever header the host was compiled against.
TEST(DllVersion, TheLoadedLibraryReportsItsVersionAtRunTime) {
  const VersionResource resource(testing_support::BuiltDllPath());
  const VS_FIXEDFILEINFO* info = resource.Fixed();
  ASSERT_NE(info, nullptr);
  testing_support::BuiltDll dll;
  ASSERT_TRUE(dll.Ok());
  using VersionFn = const char*(__cdecl*)();
  const auto version =
      reinterpret_cast<VersionFn>(reinterpret_cast<void*>(GetProcAddress(dll.Module(), "webview2_version")));
  ASSERT_NE(version, nullptr);
  ASSERT_NE(version(), nullptr);
  EXPECT_EQ(std::string(version()), std::to_string(HIWORD(info->dwProductVersionMS)) + "." +
                                        std::to_string(LOWORD(info->dwProductVersionMS)) + "." +
                                        std::to_string(HIWORD(info->dwProductVersionLS)));
}

}  // namespace
