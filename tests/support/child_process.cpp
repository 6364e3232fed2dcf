/*
 * Starts a command line with its standard output and standard error both sent into one anonymous
 * pipe, then reads that pipe until the child exits, the pipe breaks or a deadline passes. It
 * reports whether the child started, whether it had ended when reading stopped, its exit code and
 * every byte it wrote.
 */
#include "tests/support/child_process.h"

#include <vector>

namespace testing_support {

ProcessResult RunProcess(const std::wstring& commandLine, DWORD timeoutMs) {
  ProcessResult result;
  // Created inheritable so the child can receive the write end as its output handles.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
  // Only the write end goes to the child; if it inherited the read end as well, the pipe would
  // stay open.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command-line buffer, so it gets a writable copy with its own
  // terminator.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  result.started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &process) != FALSE;
  // The parent's copy of the write end is closed at once, so the pipe breaks, and peeking fails,
  // once the child's copies are gone.
  CloseHandle(writeEnd);
  if (!result.started) {
    CloseHandle(readEnd);
    return result;
  }
  // Read until the child closes its end; the timeout stops a hung child.
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  char chunk[4096];
  for (;;) {
    DWORD available = 0;
    // Peeking first keeps ReadFile from blocking on an empty pipe, which would get past the
    // deadline; a failed peek ends the loop.
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available > 0) {
      DWORD got = 0;
      if (!ReadFile(readEnd, chunk, sizeof(chunk), &got, nullptr) || got == 0) break;
      result.output.append(chunk, got);
      continue;
    }
    // With nothing to read, waits up to 10 ms for the child to exit before looking at the pipe
    // again.
    if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) {
      // Drain what is left after the exit.
      while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        DWORD got = 0;
        if (!ReadFile(readEnd, chunk, sizeof(chunk), &got, nullptr) || got == 0) break;
        result.output.append(chunk, got);
      }
      break;
    }
    if (GetTickCount64() >= deadline) {
      // A child still running at the deadline is killed with a fixed exit code, then given up to 5
      // seconds to go, so its exit code can be read.
      TerminateProcess(process.hProcess, 0xDEAD);
      WaitForSingleObject(process.hProcess, 5000);
      break;
    }
  }
  result.finished = WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
  GetExitCodeProcess(process.hProcess, &result.exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(readEnd);
  return result;
}

}  // namespace testing_support
