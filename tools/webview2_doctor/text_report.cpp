/*
 * Turns a Diagnosis into a plain-text report made of titled sections, each followed by lines
 * indented two spaces per depth. TextReport runs one TextBuilder through ten section writers in a
 * fixed order: findings, verdict, process, settings, request, user data folder, DowngradeVersion
 * policy, runtime search, client library and locator output. Helpers in the anonymous namespace
 * turn source reads, registry data and candidates into short phrases. The builder escapes control
 * characters as each line is added. The client library and locator output sections are left out
 * when there is nothing to show.
 */
#include <cwchar>

#include "findings.h"
#include "output.h"
#include "registry_values.h"
#include "report.h"
#include "report_names.h"

namespace doctor {
namespace {

// Widens byte text, such as names from the char tables, so it can be joined to wide strings.
std::wstring Wide(const char* text) { return WidenBytes(text); }
std::wstring Wide(const std::string& text) { return WidenBytes(text); }
std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }


// UserPolicy breaks out to the final return, which also serves any value outside the listed cases.
std::wstring SourceTitle(SourceKind kind) {
  switch (kind) {
    case SourceKind::Environment: return L"environment variable";
    case SourceKind::MachinePolicy: return L"machine policy";
    case SourceKind::UserPolicy: break;
  }
  return L"user policy";
}

// Data as stored: text in quotes, any other type named before its data
// ("REG_DWORD 1"). Text without a registry type (a variable, a path) is
// text too.
std::wstring DataText(const std::wstring& value, DWORD type) {
  // REG_EXPAND_SZ text is both quoted and prefixed with its type name, since only REG_NONE and
  // REG_SZ skip the prefix.
  const bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_NONE;
  std::wstring shown = text ? Quoted(value) : value;
  if (type != REG_NONE && type != REG_SZ) shown = std::wstring(RegistryTypeName(type)) + L" " + shown;
  return shown;
}

std::wstring ValueText(const SourceRead& read) {
  // Only a missing value gives empty text here; an empty stored string still comes back as a pair
  // of quotes.
  if (!read.value.has_value()) return L"";
  return DataText(*read.value, read.registryType);
}

// What became of one source, in a few words.
std::wstring SourceLine(const SourceRead& read) {
  const std::wstring value = ValueText(read);
  // The " = data" part is added only when a value was read, so "not defined" and similar statuses
  // show no data.
  const std::wstring data = value.empty() ? L"" : L" = " + value;
  // Only Counts, WrongType, HiddenText, SkippedAtHighIntegrity and WildcardNotHonoured show the
  // data. The final return serves WildcardNotHonoured and any unlisted status.
  switch (read.status) {
    case SourceStatus::Counts: return Place(read) + data + L": counts";
    case SourceStatus::NotDefined: return Place(read) + L": not defined";
    case SourceStatus::NoKey: return Place(read) + L": no such key";
    case SourceStatus::Missing: return Place(read) + L": no such value";
    case SourceStatus::WrongType: return Place(read) + data + L": not of the type read, ignored";
    case SourceStatus::TooLong: return Place(read) + L": longer than 259 characters, ignored";
    case SourceStatus::EmptyList: return Place(read) + L": empty, skipped";
    case SourceStatus::Unreadable: return Place(read) + L": cannot be read";
    case SourceStatus::HiddenText: return Place(read) + data + L": holds a NUL before more text, ignored";
    case SourceStatus::SkippedAtHighIntegrity: return Place(read) + data + L": not consulted at high integrity";
    case SourceStatus::WildcardNotHonoured: break;
  }
  return Place(read) + data + L": \"*\" is not honoured for this setting";
}

// Collects the report into one wide string; sections are added through Section and their lines
// through Line.
class TextBuilder {
 public:
  void Section(const wchar_t* title) {
    // The blank line goes between sections but not before the first, so the report never starts
    // with an empty line.
    if (!text_.empty()) text_ += L"\n";
    text_ += title;
    text_ += L"\n";
  }
  // Registry text can hold control characters, a NUL among them; each is
  // shown by name, in angle brackets no path can contain, never raw.
  void Line(const std::wstring& line, int depth = 1) {
    // Depth 1 gives two spaces for a section's own lines; depth 2 gives four for nested lines such
    // as source reads.
    text_.append(2 * depth, L' ');
    for (wchar_t unit : line) {
      // Units from 0x20 up are copied unchanged, including DEL and non-ASCII. Only units below
      // 0x20 are escaped; a tab (0x09) becomes "<U+0009>".
      if (unit >= 0x20) {
        text_ += unit;
      } else if (unit == L'\0') {
        text_ += L"<NUL>";
      } else {
        // Escaped units are all below 0x20, so the text is always eight characters like
        // "<U+001F>", and with its terminator it fits in 12.
        wchar_t name[12];
        swprintf(name, 12, L"<U+%04X>", static_cast<unsigned>(unit));
        text_ += name;
      }
    }
    text_ += L"\n";
  }
  const std::wstring& Text() const { return text_; }

 private:
  std::wstring text_;
};

void FindingsSection(TextBuilder& out, const Diagnosis& d) {
  out.Section(L"Findings");
  // With no findings this single line stands alone and the loop below adds nothing.
  if (d.findings.empty()) out.Line(L"none: nothing to fix");
  for (const Finding& f : d.findings) {
    std::wstring place = Place(f.where, f.valueName);
    // The place also shows the stored data when the finding carries a value, formatted like a
    // source read.
    if (f.value.has_value()) place += L" = " + DataText(*f.value, f.registryType);
    const FindingKind& kind = KindOf(f.code);
    // Each line reads "severity name: message (place)".
    out.Line(Wide(SeverityName(kind.severity)) + L" " + Wide(kind.name) + L": " + f.message + L" (" + place + L")");
  }
}

void VerdictSection(TextBuilder& out, const Diagnosis& d) {
  out.Section(L"Verdict");
  if (d.Found()) {
    std::wstring line = L"a runtime would be used: " + d.clientPath;
    if (d.version.has_value()) line += L", version " + *d.version;
    if (d.channel.has_value()) line += L", channel " + Wide(ChannelDisplayName(*d.channel));
    out.Line(line);
  } else {
    // The result a host gets, so that a user's error code leads here.
    std::wstring line = L"no runtime would be used: " + Wide(ResultMeaning(d.Verdict()));
    // The client path is added only when d.result is S_OK. The meaning and HRESULT shown both come
    // from Verdict(), not from d.result.
    if (d.result == S_OK) line += L" at " + d.clientPath;
    out.Line(line + L"; the host gets " + Wide(HresultText(d.Verdict())));
  }
}

void ProcessSection(TextBuilder& out, const ProcessIdentity& p) {
  out.Section(L"Process the policies are evaluated for");
  // The notes about --exe, --aumid and --integrity mark values that came from the command line
  // rather than from the process.
  out.Line(L"executable: " + p.executablePath + (p.executableOverridden ? L" (as given with --exe)" : L""));
  out.Line(L"value name for policies: " + Quoted(p.executableName));
  out.Line(p.appUserModelId.empty()
               ? L"application user model ID: none, so each policy key's (Default) value is read in its place"
               : L"application user model ID: " + Quoted(p.appUserModelId) +
                     (p.appUserModelIdGiven ? L" (as given with --aumid)" : L""));
  // Both branches are plain wide literals, so the std::wstring wrapper is what lets the suffix be
  // joined with +.
  out.Line(std::wstring(p.highIntegrity
                            ? L"integrity: high (elevated), so environment variables (except WEBVIEW2_USE_EDGE_VIEW) "
                              L"and user policies are not consulted"
                            : L"integrity: medium or below, so environment variables and user policies are consulted") +
           (p.integrityAssumed ? L" (as given with --integrity)" : L""));
}

void SettingsSection(TextBuilder& out, const Diagnosis& d) {
  out.Section(L"Settings (environment variable, then machine policy, then user policy)");
  for (const SettingReport& s : d.settings) {
    const SettingWords& words = SettingWordsOf(s);
    std::wstring line = std::wstring(words.title) + L": ";
    if (s.decidedBy.has_value()) {
      // decidedBy is used as an index into sources unchecked, so it must be in range whenever it
      // is set.
      const SourceRead& read = s.sources[*s.decidedBy];
      const std::wstring value = ValueText(read);
      // "(no text)" appears only when the deciding read has no value at all.
      line += SourceTitle(read.kind) + L" " + Place(read) + (value.empty() ? L" (no text)" : L" = " + value);
    } else {
      line += L"not set, so " + Wide(words.whenUnset);
    }
    out.Line(line);
    // Both root-state notes, the reads and the channel items are nested at depth 2 under the
    // setting's summary line.
    if (s.policyRoot == RootState::Absent) out.Line(L"no WebView2 policy key in a hive consulted", 2);
    if (s.policyRoot == RootState::KnownAbsent) out.Line(L"policies not looked up: the pass found no WebView2 policy key", 2);
    for (const SourceRead& read : s.sources) out.Line(SourceLine(read), 2);
    for (const ChannelItem& item : s.channelItems) {
      out.Line(L"item " + Quoted(item.text) + L": " +
                   (item.channel >= 0 ? L"channel " + Wide(ChannelDisplayName(item.channel))
                                      : std::wstring(L"not a channel, counts as stable")),
               2);
    }
  }
}

void RequestSection(TextBuilder& out, const Diagnosis& d) {
  const RequestSnapshot& r = d.request;
  out.Section(L"Request after the locator's override pass");
  // Three states are kept apart: no value shows "none", a present but empty value shows "empty
  // text", and anything else shows the text itself.
  const auto text = [](const std::optional<std::wstring>& field) {
    return field.has_value() ? (field->empty() ? std::wstring(L"empty text") : *field) : std::wstring(L"none");
  };
  out.Line(L"browser folder: " + text(r.browserExecutableFolder));
  out.Line(L"DowngradeVersion folder: " + text(r.downgradeVersionFolder));
  out.Line(L"user data folder: " + text(r.userDataFolder));
  out.Line(std::wstring(L"edge view: ") + (r.useEdgeView ? L"on" : L"off"));
  out.Line(L"release channels: " + (r.releaseChannelsSet ? Wide(ChannelNames(r.releaseChannels))
                                                          : std::wstring(L"not set, so every channel")));
  out.Line(std::wstring(L"channel search kind: ") +
           (r.channelSearchKind == 1 ? L"least stable first" : L"most stable first") +
           (r.channelSearchKindSet ? L"" : L" (not set)"));
}

void UserDataFolderSection(TextBuilder& out, const UserDataFolderReport& u) {
  out.Section(L"User data folder");
  std::wstring origin;
  // origin is compared with fixed byte strings; any value that does not match falls to the
  // temporary-folder wording.
  if (u.origin == "environment") origin = L"from WEBVIEW2_USER_DATA_FOLDER";
  else if (u.origin == "machinePolicy") origin = L"from the machine policy";
  else if (u.origin == "userPolicy") origin = L"from the user policy";
  else if (u.origin == "LOCALAPPDATA") origin = L"the embedding's own, below LOCALAPPDATA";
  else origin = L"the embedding's own, below the temporary folder (LOCALAPPDATA is not set)";
  // A missing or empty path reports the problem and skips the exists and can-be-created checks.
  if (!u.path.has_value() || u.path->empty()) {
    out.Line(L"none (" + origin + L"): " + u.problem);
    return;
  }
  std::wstring state;
  // Existence is checked first; a folder that does not exist names the ancestor it can be created
  // below, or else the problem.
  if (u.exists) state = L"exists";
  else if (u.canBeCreated) state = L"does not exist yet and can be created below " + u.existingAncestor;
  else state = L"cannot be created: " + u.problem;
  out.Line(*u.path + L" (" + origin + L"): " + state);
}

void DowngradeSection(TextBuilder& out, const DowngradeReport& pin) {
  out.Section(L"DowngradeVersion policy");
  // Each early return leaves the section with a single line and no reads.
  if (!pin.consulted) {
    out.Line(L"not consulted: the executable has no file name");
    return;
  }
  if (!pin.policyKey) {
    out.Line(L"not set: no HKLM\\Software\\Policies\\Microsoft\\Edge\\WebView2\\DowngradeVersion key");
    return;
  }
  for (const SourceRead& read : pin.reads) out.Line(SourceLine(read));
  // The outcome line joins the message, an optional detail and the folder looked for, then says
  // whether the pin was applied.
  if (pin.hasOutcome) {
    std::wstring line = Wide(pin.message);
    if (!pin.detail.empty()) line += L": " + pin.detail;
    if (!pin.testedFolder.empty()) line += L"; folder looked for: " + pin.testedFolder;
    out.Line(line + (pin.applied ? L" (applied)" : L" (not applied)"));
  }
}

std::wstring CandidateText(const Candidate& c) {
  // Any source other than Machine or User is labelled packaged.
  std::wstring where = c.source == CandidateSource::Machine ? L"per-machine "
                       : c.source == CandidateSource::User  ? L"per-user "
                                                            : L"packaged ";
  const std::wstring version = c.version.empty() ? L"" : L" " + c.version;
  const std::wstring at = c.folder.empty() ? L"" : L" at " + c.folder;
  // NoEntry and PackageNotFound read the same. The final return serves NoPackageSupport and any
  // unlisted outcome.
  switch (c.outcome) {
    case CandidateOutcome::Accepted: return where + L"accepted" + version + at;
    case CandidateOutcome::NoEntry: return where + L"not installed";
    case CandidateOutcome::FolderUnusable: return where + L"entry names no version folder" + at;
    case CandidateOutcome::FolderNotAbsolute: return where + L"folder is not absolute, ignored" + at;
    case CandidateOutcome::BelowMinimum: return where + L"below the minimum " + MinimumVersionText() + L":" + version + at;
    case CandidateOutcome::ClientMissing: return where + L"no client library at " + c.clientPath;
    case CandidateOutcome::Inaccessible: return where + L"client library cannot be opened at " + c.clientPath;
    case CandidateOutcome::PackageNotFound: return where + L"not installed";
    case CandidateOutcome::NoPackageSupport: break;
  }
  return where + L"not looked for, the system has no package dependency functions";
}

void SearchSection(TextBuilder& out, const Diagnosis& d) {
  out.Section(L"Runtime search");
  const SearchReport& s = d.search;
  // With an explicit folder only the tested client path is reported, because installed runtimes
  // are not searched.
  if (s.explicitFolder) {
    out.Line(std::wstring(L"explicit folder, from ") +
             (s.folderSource == locator::ClientLibrarySource::DowngradeVersionFolder ? L"the DowngradeVersion policy"
                                                                                      : L"the browser folder setting") +
             L": " + s.folder + (s.folderExists ? L"" : L" (no such folder)"));
    out.Line(L"client library tested: " + s.testedPath);
    out.Line(L"installed runtimes are not searched");
  } else {
    std::wstring order;
    for (int channel : s.channelOrder) order += (order.empty() ? L"" : L", ") + Wide(ChannelDisplayName(channel));
    out.Line(L"channel order: " + (order.empty() ? L"none (no channel selected)" : order));
    // The outer loop never advances i; the inner loop does, consuming each run of adjacent
    // candidates on the same channel. Channels 0, 0, 2 give two lines. Candidates on one channel
    // that are not adjacent get separate lines.
    for (size_t i = 0; i < s.candidates.size();) {
      const int channel = s.candidates[i].channel;
      std::wstring line = Wide(ChannelDisplayName(channel)) + L": ";
      for (bool first = true; i < s.candidates.size() && s.candidates[i].channel == channel; ++i, first = false) {
        line += (first ? L"" : L"; ") + CandidateText(s.candidates[i]);
      }
      out.Line(line);
    }
  }
  // The passed-over runtime is reported after either branch.
  if (d.passedOver.has_value()) {
    out.Line(L"passed over: the installed " + d.passedOver->version + L" at " + d.passedOver->folder);
  }
}

void ClientLibrarySection(TextBuilder& out, const Diagnosis& d) {
  // The section is left out entirely when the file was not examined.
  if (!d.image.checked) return;
  out.Section(L"Client library file");
  std::wstring state;
  // The checks run in order: unloadable first, then a missing export, so only a loadable library
  // is judged by its export.
  if (!d.image.loadable) state = L"not a loadable 64-bit library: " + Wide(d.image.problem);
  else if (!d.image.creationExport) state = L"a 64-bit library without the export CreateWebViewEnvironmentWithOptionsInternal";
  else state = L"a 64-bit library with the export CreateWebViewEnvironmentWithOptionsInternal";
  out.Line(d.clientPath + L": " + state);
}

void LocatorOutputSection(TextBuilder& out, const Diagnosis& d) {
  // No section heading is written when the locator produced no output.
  if (d.locatorOutput.empty()) return;
  out.Section(L"Locator's debugger output");
  for (const std::wstring& line : d.locatorOutput) out.Line(line);
}

}  // namespace

// The sections are always written in this order, and the finished text is returned by value.
std::wstring TextReport(const Diagnosis& d) {
  TextBuilder out;
  FindingsSection(out, d);
  VerdictSection(out, d);
  ProcessSection(out, d.process);
  SettingsSection(out, d);
  RequestSection(out, d);
  UserDataFolderSection(out, d.userDataFolder);
  DowngradeSection(out, d.downgrade);
  SearchSection(out, d);
  ClientLibrarySection(out, d);
  LocatorOutputSection(out, d);
  return out.Text();
}

}  // namespace doctor
