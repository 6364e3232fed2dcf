// Runs a program to its end and collects what it printed.
#pragma once

#include <windows.h>

#include <string>

namespace testing_support {

struct ProcessResult {
  bool started = false;
  bool finished = false;  // false: killed at the timeout
  DWORD exitCode = 0;
  std::string output;     // standard output and standard error, as bytes
};

ProcessResult RunProcess(const std::wstring& commandLine, DWORD timeoutMs = 20000);

}  // namespace testing_support
