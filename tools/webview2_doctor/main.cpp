// webview2_doctor: explains, for the machine and user it runs on, which
// runtime a host of the library would get and why. It runs the library's own
// locator code, reads only, and never loads a client library.
#include <windows.h>

#include <cwchar>
#include <string>

#include "diagnosis.h"
#include "output.h"
#include "report.h"

namespace {

constexpr int kExitFound = 0;
constexpr int kExitNotFound = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: webview2_doctor [--exe NAME] [--json]\n"
    "\n"
    "Explains which WebView2 runtime a host of norvale_webview2.dll would get on this\n"
    "machine for this user, and why: the identity policies are keyed by, where each\n"
    "setting comes from, the DowngradeVersion policy's outcome, every runtime\n"
    "candidate looked at, and the client library that would be loaded. Reads only.\n"
    "\n"
    "  --exe NAME  evaluate the policies as a host executable of that name sees them\n"
    "              (host.exe is taken as host.exe beside this tool; a path containing\n"
    "              a backslash is used as the executable's full path, which also\n"
    "              anchors relative browser folders)\n"
    "  --json      print one JSON object instead of text\n"
    "  --help      print this text\n"
    "\n"
    "Exit status: 0 a runtime would be found, 1 none would be, 2 bad arguments.\n"
    "\n"
    "JSON fields:\n"
    "  found, result (\"0x%08X\"), clientPath, version, channel   the verdict; version and\n"
    "      channel come from discovery and are null for an explicit folder\n"
    "  process: executablePath, executableName, executableOverridden, appUserModelId,\n"
    "      appUserModelIdResult, highIntegrity\n"
    "  settings[]: setting, source (environment | machinePolicy | userPolicy | none |\n"
    "      notConsulted), variable, policy, wildcard, valueName, value,\n"
    "      ignoredEnvironmentValue\n"
    "  request: the locator's own pass: browserExecutableFolder, downgradeVersionFolder,\n"
    "      userDataFolder, useEdgeView, releaseChannels, releaseChannelsSet,\n"
    "      channelSearchKind, channelSearchKindSet\n"
    "  explanationAgrees, disagreements[]   whether settings[] adds up to request\n"
    "  downgradeVersion: eventsObservable, events[]: message, detail, applied\n"
    "  search: mode (explicit | discovery), folderSource, folder, channelOrder[],\n"
    "      candidates[]: channel, source (machine | user | package), outcome (accepted |\n"
    "      noEntry | folderUnusable | belowMinimum | clientMissing | inaccessible |\n"
    "      packageNotFound), path, version; candidatesAgree\n"
    "  locatorOutput[]: the locator's debugger lines during its pass and search\n";

struct Options {
  bool json = false;
  bool help = false;
  std::wstring executable;  // empty: this tool's own executable
};

bool ParseArguments(int argc, wchar_t** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--json") {
      options.json = true;
    } else if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
      options.help = true;
    } else if (argument == L"--exe" && i + 1 < argc) {
      options.executable = argv[++i];
    } else if (argument.rfind(L"--exe=", 0) == 0) {
      options.executable = argument.substr(6);
    } else {
      return false;
    }
    if ((argument == L"--exe" || argument.rfind(L"--exe=", 0) == 0) && options.executable.empty()) return false;
  }
  return true;
}

// The path the locator is to see for a host named `name`: beside this tool,
// unless the name is a path already.
std::wstring HostExecutablePath(const std::wstring& name) {
  if (name.find(L'\\') != std::wstring::npos) return name;
  std::wstring own(MAX_PATH, L'\0');
  for (;;) {
    const DWORD count = GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
    if (count == 0) return name;
    if (count < own.size()) {
      own.resize(count);
      break;
    }
    own.resize(own.size() * 2);
  }
  const size_t slash = own.rfind(L'\\');
  return slash == std::wstring::npos ? name : own.substr(0, slash + 1) + name;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  if (!ParseArguments(argc, argv, options)) {
    doctor::WriteStderr(kUsage);
    return kExitUsage;
  }
  if (options.help) {
    doctor::WriteStdout(kUsage);
    return kExitFound;
  }

  const doctor::Diagnosis diagnosis =
      doctor::Diagnose(options.executable.empty() ? std::wstring() : HostExecutablePath(options.executable));
  if (!options.executable.empty() && !diagnosis.process.executableOverridden) {
    doctor::WriteStderr("webview2_doctor: --exe could not take effect; the tool's own name was used.\n");
  }
  doctor::WriteStdout(options.json ? doctor::JsonReport(diagnosis)
                                   : doctor::Utf8FromWide(doctor::TextReport(diagnosis)));
  return diagnosis.Found() ? kExitFound : kExitNotFound;
}
