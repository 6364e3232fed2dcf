// The test programs' main: GoogleTest's, and the exit status left in the file
// that the Wine bench names in NORVALE_EXIT_STATUS_FILE (a Windows path), for
// when Wine's server kills the process after it ended (cmake/wine-run.sh.in
// says why). The status written here is the one the program leaves with:
// after main returns, only the C runtime's exit and the DLLs' detach run, and
// under Wine neither changes it (a fault in the first ends the process at
// once with its own code, a fault in a detach is caught by the loader).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

constexpr wchar_t kStatusFileVariable[] = L"NORVALE_EXIT_STATUS_FILE";

// The file named for this process, taken out of the environment so that the
// processes a test starts (fresh copies of this program among them) do not
// write it too.
std::wstring TakeStatusFile() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(kStatusFileVariable, path, MAX_PATH);
  SetEnvironmentVariableW(kStatusFileVariable, nullptr);
  return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

void WriteStatus(const std::wstring& path, int status) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char text[16];
  const int length = std::snprintf(text, sizeof(text), "%d\n", status);
  DWORD written = 0;
  WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int main(int argc, char** argv) {
  const std::wstring statusFile = TakeStatusFile();
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (!statusFile.empty()) WriteStatus(statusFile, status);
  return status;
}
