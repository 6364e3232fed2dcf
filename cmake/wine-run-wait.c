/* wine-run.sh's helper: runs one Windows program and ends with the exit
 * status Wine's server recorded for it.
 *
 *   wine-run-wait.exe PROGRAM [ARGUMENTS...]
 *
 * Why not let the shell read the program's own exit status: Wine's server may
 * kill a process that ended but is slow to leave (wine-run.sh.in says more),
 * and the shell would see "Killed" (137) for a program that ended with 0. The
 * exit code the server recorded is the program's own; this helper waits for
 * it and leaves through the abrupt exit (TerminateProcess of itself), which
 * goes straight to the kernel and gives the server nothing to kill.
 *
 * The program is put in a job that ends it when this helper is gone (killed
 * by a test timeout, say), so it never outlives its caller; what the program
 * starts itself stays out of that job. The command line after this helper's
 * own name is the program's, unchanged, except that a program given as a
 * Unix path is given to Windows as its DOS path. The program shares this
 * helper's standard input, output and error. Exit status 126: the program
 * could not be started. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* The first token of a command line: its start, its length without quotes,
 * and where the rest of the line begins (after the token, spaces kept). */
static const wchar_t *first_token(const wchar_t *line, size_t *length, const wchar_t **rest) {
  while (*line == L' ' || *line == L'\t') ++line;
  const wchar_t *start = line;
  if (*line == L'"') {
    start = ++line;
    while (*line && *line != L'"') ++line;
    *length = (size_t)(line - start);
    if (*line) ++line;
  } else {
    while (*line && *line != L' ' && *line != L'\t') ++line;
    *length = (size_t)(line - start);
  }
  *rest = line;
  return start;
}

static int fail(const char *what) {
  fprintf(stderr, "wine-run-wait: %s (error %lu)\n", what, (unsigned long)GetLastError());
  return 126;
}

int main(void) {
  size_t length = 0;
  const wchar_t *rest = NULL;
  first_token(GetCommandLineW(), &length, &rest); /* this helper's own name */
  const wchar_t *program = first_token(rest, &length, &rest);
  if (length == 0) {
    fputs("usage: wine-run-wait.exe PROGRAM [ARGUMENTS...]\n", stderr);
    return 64;
  }

  /* A Unix path (/work/...) names the file Wine shows on a DOS drive. */
  wchar_t *dos_path = NULL;
  if (program[0] == L'/') {
    typedef WCHAR *(CDECL * to_dos_fn)(LPCSTR);
    to_dos_fn to_dos = (to_dos_fn)(void *)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name");
    char unix_path[4 * MAX_PATH];
    int got = WideCharToMultiByte(CP_UTF8, 0, program, (int)length, unix_path, sizeof(unix_path) - 1, NULL, NULL);
    if (to_dos != NULL && got > 0) {
      unix_path[got] = '\0';
      dos_path = to_dos(unix_path);
    }
  }

  const wchar_t *name = dos_path != NULL ? dos_path : program;
  const size_t name_length = dos_path != NULL ? wcslen(dos_path) : length;
  const size_t size = name_length + wcslen(rest) + 3;
  wchar_t *line = (wchar_t *)malloc(size * sizeof(wchar_t));
  if (line == NULL) return fail("out of memory");
  _snwprintf(line, size, L"\"%.*ls\"%ls", (int)name_length, name, rest);
  line[size - 1] = L'\0';

  HANDLE job = CreateJobObjectW(NULL, NULL);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  memset(&limits, 0, sizeof(limits));
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (job == NULL || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    return fail("cannot create the job");
  }

  /* The program writes where this helper would, and like a program started
   * from a shell without a terminal it has no console (a console of its own
   * would cost a console process per run). */
  STARTUPINFOW startup;
  memset(&startup, 0, sizeof(startup));
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE standard[3] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
  for (int i = 0; i < 3; ++i) {
    if (standard[i] != NULL && standard[i] != INVALID_HANDLE_VALUE) {
      SetHandleInformation(standard[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }
  PROCESS_INFORMATION process;
  if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, CREATE_SUSPENDED | DETACHED_PROCESS, NULL, NULL, &startup,
                      &process)) {
    fprintf(stderr, "wine-run-wait: cannot start %ls\n", line);
    return fail("CreateProcess failed");
  }
  if (!AssignProcessToJobObject(job, process.hProcess)) {
    TerminateProcess(process.hProcess, 126);
    return fail("cannot put the program in its job");
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  DWORD code = 126;
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &code);
  fflush(NULL);
  TerminateProcess(GetCurrentProcess(), code);
  return (int)code; /* not reached */
}
