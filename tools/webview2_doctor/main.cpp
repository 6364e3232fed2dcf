// webview2_doctor: tells an administrator, for the machine and user it runs
// on, which runtime a host of the library would get, what is wrong with the
// configuration and how to fix it. It runs the library's own locator code,
// reads only, and never loads a client library.
#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>

#include "diagnosis.h"
#include "finding_codes.h"
#include "norvale_webview2.h"
#include "output.h"
#include "report.h"
#include "report_names.h"

namespace {

// The version the DLL beside this tool reports at run time (its
// webview2_version), or empty when there is no such DLL or it has none.
std::string LibraryVersionBesideTool() {
  // The buffer holds 2*MAX_PATH units. A returned length equal to the buffer size means the path
  // was truncated, and the function then gives up.
  wchar_t path[MAX_PATH * 2];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  if (length == 0 || length >= MAX_PATH * 2) return std::string();
  std::wstring dll(path, length);
  // Keeps the folder and its trailing backslash, so the DLL name is appended directly.
  dll.resize(dll.find_last_of(L'\\') + 1);
  dll += L"norvale_webview2.dll";
  // Because the path is full, LOAD_WITH_ALTERED_SEARCH_PATH makes the loader look for the DLL's
  // dependencies in its own folder.
  HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // A missing DLL, or one that fails to load, gives an empty version, which is reported as "no DLL
  // beside this tool" or as a null libraryVersion.
  if (module == nullptr) return std::string();
  std::string version;
  using VersionFn = const char*(__cdecl*)();
  // The export is optional. A DLL without it, or one whose function returns null, also yields an
  // empty version.
  if (auto version_fn = reinterpret_cast<VersionFn>(reinterpret_cast<void*>(GetProcAddress(module, "webview2_version")))) {
    if (const char* text = version_fn()) version = text;
  }
  // The text has already been copied into `version`, because the returned pointer may point into
  // the DLL's memory and must not be read after FreeLibrary.
  FreeLibrary(module);
  return version;
}

// --help and --version also exit with 0.
constexpr int kExitFound = 0;
constexpr int kExitNotFound = 1;
constexpr int kExitUsage = 2;

// Usage() places the finding-code table between this head and kUsageTail.
constexpr char kUsageHead[] =
    "Usage: webview2_doctor [--exe NAME] [--aumid ID] [--integrity medium|high] [--json]\n"
    "       webview2_doctor --help | --version\n"
    "\n"
    "Tells which WebView2 runtime a host of norvale_webview2.dll would get on this\n"
    "machine for this user, what is wrong with the configuration, and how to fix it.\n"
    "It runs the library's own locator (reading only; it never loads a client\n"
    "library and creates no folder) and reports each decision the locator takes.\n"
    "\n"
    "  --exe NAME        the host executable whose file name keys the policies\n"
    "                    (host.exe is placed beside this tool; a path containing a\n"
    "                    backslash is taken as the executable's full path, which\n"
    "                    also anchors relative browser folders)\n"
    "  --aumid ID        the host's application user model ID; without it the host\n"
    "                    is taken to have none, as this tool has none\n"
    "  --integrity LEVEL evaluate as a process at that level: medium is an ordinary\n"
    "                    application, high an elevated one (which ignores the\n"
    "                    environment variables and the user policies)\n"
    "  --json            print one JSON object instead of text (with --version too)\n"
    "  --help            print this text\n"
    "  --version         print the tool's version, and the version the DLL beside it reports\n"
    "\n"
    "Exit status: 0 a runtime would be used, 1 none would be, 2 bad arguments.\n"
    "\n";

// The field list describes what JsonReport and JsonVersionReport write; its "(3)" is
// kJsonFormatVersion, so both change together.
constexpr char kUsageTail[] =
    "\n"
    "JSON fields:\n"
    "  formatVersion (3), found, result (\"0x%08X\": what the library would return),\n"
    "      resultMeaning, clientPath, version, channel\n"
    "  findings[]: code, severity, where (variable, file, folder or key), valueName\n"
    "      (with a key: the value's name, \"\" its (Default) value), value (a stored\n"
    "      value whole), type (its registry type; null for other text), message\n"
    "  process: executablePath, executableName, executableOverridden, appUserModelId,\n"
    "      appUserModelIdOverridden, integrity (medium | high), integrityOverridden\n"
    "  settings[]: setting, variable, policy, consulted, wildcardHonoured, policyRoot,\n"
    "      decidedBy (index into sources), whenUnset, sources[]: source (environment |\n"
    "      machinePolicy | userPolicy), where, valueName, status (counts | notDefined |\n"
    "      noKey | missing | wrongType | tooLong | emptyList | unreadable | hiddenText |\n"
    "      skippedAtHighIntegrity | wildcardNotHonoured), type, value;\n"
    "      channelItems[]: item, channel\n"
    "  request: browserExecutableFolder, downgradeVersionFolder, userDataFolder,\n"
    "      useEdgeView, releaseChannels, releaseChannelNames, releaseChannelsSet,\n"
    "      channelSearchKind, channelSearchKindSet\n"
    "  userDataFolder: path, origin, exists, canBeCreated, existingAncestor, problem\n"
    "  downgradeVersion: consulted, policyKey, reads[], outcome {message, detail,\n"
    "      testedFolder, applied}\n"
    "  search: mode (explicit | discovery), result (of the search alone), folderSource,\n"
    "      folder, folderExists, testedPath, channelOrder[], candidates[]: channel,\n"
    "      source (machine | user | package), outcome (accepted | noEntry |\n"
    "      folderUnusable | belowMinimum | folderNotAbsolute | clientMissing |\n"
    "      inaccessible | packageNotFound | noPackageSupport), folder, version,\n"
    "      clientPath; passedOver (a candidate, and usable: whether its client\n"
    "      library passes the same check)\n"
    "  clientLibrary: path, loadable, problem, creationExport\n"
    "  locatorOutput[]: the locator's debugger lines\n"
    "With --version: formatVersion, toolVersion, libraryVersion (null without a DLL beside the tool).\n";

// The usage, with the finding codes from their table.
std::string Usage() {
  std::string text = kUsageHead;
  text += "Finding codes (one text line each):\n";
  // Writes one line per finding kind, in the table's order, with the severity taken from the kind.
  for (const doctor::FindingKind& kind : doctor::kFindingKinds) {
    text += std::string("  ") + kind.name + " (" + doctor::SeverityName(kind.severity) + "): " + kind.summary + "\n";
  }
  return text + kUsageTail;
}

// An empty or unset field means the option was not given, and Diagnose then uses the real process.
struct Options {
  bool json = false;
  bool help = false;
  bool version = false;
  std::wstring executable;  // empty: this tool's own executable
  std::optional<std::wstring> appUserModelId;
  std::optional<bool> highIntegrity;
};

// "--name value" or "--name=value"; false when the option is not `name`.
bool TakeValue(const std::wstring& argument, const wchar_t* name, int& i, int argc, wchar_t** argv,
               std::optional<std::wstring>& value) {
  const std::wstring option = name;
  if (argument == option) {
    // When the option comes last there is no value, and it becomes an empty string so the caller
    // reports a missing value. Otherwise the next argument is taken whatever it is, so "--exe
    // --json" names the executable "--json".
    value = i + 1 < argc ? std::optional<std::wstring>(argv[++i]) : std::nullopt;
    if (!value.has_value()) value = std::wstring();
    return true;
  }
  // The match needs the '=', so "--exename" is not taken as --exe. A bare "--exe=" gives an empty
  // value and the same error.
  if (argument.rfind(option + L"=", 0) == 0) {
    value = argument.substr(option.size() + 1);
    return true;
  }
  return false;
}

// Fills `options`; on a bad argument, says which and why (UTF-8).
std::optional<std::string> ParseArguments(int argc, wchar_t** argv, Options& options) {
  const auto quoted = [](const std::wstring& text) { return "\"" + doctor::Utf8FromWide(text) + "\""; };
  // Parsing stops at the first bad argument. A repeated option overwrites the earlier one, e.g.
  // "--integrity high --integrity medium" ends as medium.
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    std::optional<std::wstring> value;
    if (argument == L"--json") {
      options.json = true;
    } else if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
      options.help = true;
    } else if (argument == L"--version") {
      options.version = true;
    } else if (TakeValue(argument, L"--exe", i, argc, argv, value)) {
      if (value->empty()) return "--exe needs the host executable's name or path";
      options.executable = *value;
    } else if (TakeValue(argument, L"--aumid", i, argc, argv, value)) {
      if (value->empty()) return "--aumid needs an application user model ID";
      // An ID has at most 130 characters.
      if (value->size() > 130) return "--aumid takes at most 130 characters, not " + std::to_string(value->size());
      options.appUserModelId = *value;
    } else if (TakeValue(argument, L"--integrity", i, argc, argv, value)) {
      // The comparison is case-sensitive, so "High" is rejected.
      if (*value == L"medium") {
        options.highIntegrity = false;
      } else if (*value == L"high") {
        options.highIntegrity = true;
      } else {
        return "--integrity takes medium or high, not " + quoted(*value);
      }
    } else {
      // Positional arguments are rejected here too, since every accepted form starts with an
      // option name.
      return "unknown argument " + quoted(argument);
    }
  }
  return std::nullopt;
}

// The path the locator is to see for a host named `name`: beside this tool,
// unless the name is a path already.
std::wstring HostExecutablePath(const std::wstring& name) {
  // Any backslash makes the name a path, and it is passed on as given, even when relative.
  if (name.find(L'\\') != std::wstring::npos) return name;
  std::wstring own(MAX_PATH, L'\0');
  for (;;) {
    // When the buffer is too small, GetModuleFileNameW returns its full size and the path is
    // truncated, so the buffer is doubled and the call retried: 260, then 520, and so on.
    const DWORD count = GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
    // If the tool's own path cannot be read, the bare name is used.
    if (count == 0) return name;
    if (count < own.size()) {
      own.resize(count);
      break;
    }
    own.resize(own.size() * 2);
  }
  const size_t slash = own.rfind(L'\\');
  // E.g. a tool at C:\t\webview2_doctor.exe with host.exe gives C:\t\host.exe.
  return slash == std::wstring::npos ? name : own.substr(0, slash + 1) + name;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  // Argument errors are reported before --help is honoured: "--help --bogus" prints the error and
  // usage to stderr and exits with 2.
  if (const std::optional<std::string> error = ParseArguments(argc, argv, options)) {
    doctor::WriteStderr("webview2_doctor: " + *error + "\n\n" + Usage());
    return kExitUsage;
  }
  // --help takes precedence over --version when both are given.
  if (options.help) {
    doctor::WriteStdout(Usage());
    return kExitFound;
  }
  if (options.version) {
    // The tool's own version is the one it was built with; the library's is
    // asked of the DLL beside the tool, when there is one, as a host would
    // load it.
    const std::string library = LibraryVersionBesideTool();
    if (options.json) {
      doctor::WriteStdout(doctor::JsonVersionReport(NORVALE_WEBVIEW2_VERSION_STRING, library));
    } else {
      doctor::WriteStdout("webview2_doctor " NORVALE_WEBVIEW2_VERSION_STRING "\n" +
                          (library.empty() ? std::string("norvale_webview2: no norvale_webview2.dll beside this tool\n")
                                           : "norvale_webview2 " + library + " (the DLL beside this tool)\n"));
    }
    return kExitFound;
  }

  doctor::WhatIf whatIf;
  // Without --exe, executablePath stays unset and the locator sees the tool's own executable.
  if (!options.executable.empty()) whatIf.executablePath = HostExecutablePath(options.executable);
  whatIf.appUserModelId = options.appUserModelId;
  whatIf.highIntegrity = options.highIntegrity;
  const doctor::Diagnosis diagnosis = doctor::Diagnose(whatIf);
  // These warnings go to stderr, so stdout still carries a complete report (valid JSON with
  // --json), and the report is written anyway.
  if (!options.executable.empty() && !diagnosis.process.executableOverridden) {
    doctor::WriteStderr("webview2_doctor: --exe could not take effect; the tool's own name was used.\n");
  }
  if (options.appUserModelId.has_value() && !diagnosis.process.appUserModelIdGiven) {
    doctor::WriteStderr("webview2_doctor: --aumid could not take effect.\n");
  }
  if (options.highIntegrity.has_value() && !diagnosis.process.integrityAssumed) {
    doctor::WriteStderr("webview2_doctor: --integrity could not take effect; the token's own level was used.\n");
  }
  // The text report is built as UTF-16 and converted here; the JSON report is already UTF-8.
  doctor::WriteStdout(options.json ? doctor::JsonReport(diagnosis)
                                   : doctor::Utf8FromWide(doctor::TextReport(diagnosis)));
  // The exit status follows Found(): 0 when a runtime would be used, 1 when none would.
  return diagnosis.Found() ? kExitFound : kExitNotFound;
}
