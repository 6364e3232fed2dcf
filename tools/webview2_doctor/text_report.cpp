#include "output.h"
#include "report.h"
#include "report_names.h"

namespace doctor {
namespace {

std::wstring Wide(const char* text) { return WidenBytes(text); }

std::wstring Quoted(const std::optional<std::wstring>& text) {
  return text.has_value() ? L"\"" + *text + L"\"" : L"no text (null)";
}

std::wstring Hex(HRESULT hr) { return Wide(HresultText(hr).c_str()); }

const wchar_t* SettingTitle(const std::string& key) {
  if (key == "browserFolder") return L"browser folder";
  if (key == "userDataFolder") return L"user data folder";
  if (key == "edgeView") return L"edge view";
  if (key == "releaseChannels") return L"release channels";
  if (key == "channelSearchKind") return L"channel search kind";
  return L"release channel preference";
}

// A policy value without text is a number (search kinds read REG_DWORD
// first) or an empty text, which leaves the field with no text at all.
std::wstring PolicyValueText(const SettingExplanation& s) {
  if (s.value.has_value()) return Quoted(s.value);
  const std::string key = s.key;
  return key == "channelSearchKind" || key == "releaseChannelPreference" ? L"a number" : L"empty text, so no folder";
}

class TextBuilder {
 public:
  void Section(const wchar_t* title) {
    if (!text_.empty()) text_ += L"\n";
    text_ += title;
    text_ += L"\n";
  }
  void Line(const std::wstring& line) { text_ += L"  " + line + L"\n"; }
  const std::wstring& Text() const { return text_; }

 private:
  std::wstring text_;
};

void ProcessSection(TextBuilder& out, const ProcessIdentity& p) {
  out.Section(L"Process the policies are evaluated for");
  out.Line(L"executable: " + p.executablePath + (p.executableOverridden ? L"  (as given with --exe)" : L""));
  out.Line(L"value name for policies: \"" + p.executableName + L"\"");
  out.Line(p.appUserModelId.empty() ? L"application user model ID: none (" + Hex(p.appUserModelIdResult) +
                                          L"); each policy key's default value is tried in its place"
                                    : L"application user model ID: \"" + p.appUserModelId + L"\"");
  out.Line(p.highIntegrity ? L"integrity: high; environment variables and user policies are not consulted"
                           : L"integrity: below high; environment variables and user policies are consulted");
}

void SettingsSection(TextBuilder& out, const Diagnosis& d) {
  out.Section(L"Settings (environment variable, then machine policy, then user policy)");
  for (const SettingExplanation& s : d.settings) {
    std::wstring line = std::wstring(SettingTitle(s.key)) + L": ";
    switch (s.source) {
      case SettingSource::Environment:
        line += L"environment variable " + std::wstring(s.variable) + L" = " + Quoted(s.value);
        break;
      case SettingSource::MachinePolicy:
      case SettingSource::UserPolicy:
        line += std::wstring(s.source == SettingSource::MachinePolicy ? L"machine" : L"user") + L" policy " +
                s.policyName + L", value " + (s.valueName.empty() ? L"(default)" : L"\"" + s.valueName + L"\"") +
                L" = " + PolicyValueText(s);
        break;
      case SettingSource::NotConsulted:
        line += L"not consulted, the channel search kind is already set";
        break;
      case SettingSource::None:
        line += L"not set; the host's own value stays";
        break;
    }
    out.Line(line);
    if (s.ignoredEnvironmentValue.has_value()) {
      out.Line(L"  (" + std::wstring(s.variable) + L" = " + Quoted(s.ignoredEnvironmentValue) +
               L" is set but ignored at high integrity)");
    }
  }
}

void RequestSection(TextBuilder& out, const Diagnosis& d) {
  const RequestSnapshot& r = d.actual;
  out.Section(L"Request after the locator's override pass");
  const auto folder = [](const std::optional<std::wstring>& text) { return text.has_value() ? *text : L"none"; };
  out.Line(L"browser folder: " + folder(r.browserExecutableFolder));
  out.Line(L"DowngradeVersion folder: " + folder(r.downgradeVersionFolder));
  out.Line(L"user data folder: " + folder(r.userDataFolder));
  out.Line(std::wstring(L"edge view: ") + (r.useEdgeView ? L"on" : L"off"));
  wchar_t mask[16];
  swprintf(mask, 16, L"0x%X", static_cast<unsigned>(r.releaseChannels));
  out.Line(L"release channels: " + (r.releaseChannelsSet ? std::wstring(mask) : std::wstring(L"not set (all)")));
  out.Line(std::wstring(L"channel search kind: ") +
           (r.channelSearchKind == 1 ? L"1, least stable first" : L"0, most stable first") +
           (r.channelSearchKindSet ? L"" : L" (not set)"));
  if (!d.disagreements.empty()) {
    std::wstring fields;
    for (const std::string& field : d.disagreements) fields += (fields.empty() ? L"" : L", ") + Wide(field.c_str());
    out.Line(L"NOTE: the settings above add up to something else in " + fields +
             L"; the locator's own pass, shown here, is what counts.");
  }
}

void DowngradeSection(TextBuilder& out, const Diagnosis& d) {
  out.Section(L"DowngradeVersion policy");
  if (!d.eventsObservable) out.Line(L"(its outcome events could not be observed)");
  if (d.downgradeEvents.empty()) {
    out.Line(L"no outcome: no policy key, or no executable name to look up");
    return;
  }
  for (const PolicyEvent& event : d.downgradeEvents) {
    std::wstring line = WidenBytes(event.message);
    if (!event.detail.empty()) line += L": " + event.detail;
    line += event.applied ? L"  (applied)" : L"  (not applied)";
    out.Line(line);
  }
}

std::wstring CandidateText(const Candidate& c) {
  std::wstring where = c.source == CandidateSource::Machine ? L"per-machine "
                       : c.source == CandidateSource::User  ? L"per-user "
                                                            : L"package ";
  const std::wstring at = c.path.empty() ? L"" : L" at " + c.path;
  const std::wstring version = c.version.empty() ? L"" : L" " + c.version;
  switch (c.outcome) {
    case CandidateOutcome::Accepted: return where + L"accepted" + version + at;
    case CandidateOutcome::NoEntry: return where + L"no entry";
    case CandidateOutcome::FolderUnusable: return where + L"folder names no version" + at;
    case CandidateOutcome::BelowMinimum: return where + L"below the minimum 86.0.616.0:" + version + at;
    case CandidateOutcome::ClientMissing: return where + L"no client library" + at;
    case CandidateOutcome::Inaccessible: return where + L"client library cannot be opened" + at;
    case CandidateOutcome::PackageNotFound: break;
  }
  return L"package not found";
}

// One line per channel: its sources in the order they were tried.
void CandidateLines(TextBuilder& out, const std::vector<Candidate>& candidates) {
  for (size_t i = 0; i < candidates.size();) {
    const int channel = candidates[i].channel;
    std::wstring line = Wide(ChannelDisplayName(channel)) + L": ";
    for (bool first = true; i < candidates.size() && candidates[i].channel == channel; ++i, first = false) {
      line += (first ? L"" : L"; ") + CandidateText(candidates[i]);
    }
    out.Line(line);
  }
}

void SearchSection(TextBuilder& out, const Diagnosis& d) {
  out.Section(L"Runtime search");
  if (d.explicitFolder) {
    out.Line(std::wstring(L"explicit folder from ") +
             (std::string(d.explicitFolderSource) == "downgradeVersionFolder" ? L"the DowngradeVersion policy"
                                                                                : L"the browser folder setting") +
             L": " + d.folder);
  } else {
    std::wstring order;
    for (int channel : d.channelOrder) order += (order.empty() ? L"" : L", ") + Wide(ChannelDisplayName(channel));
    out.Line(L"channel order: " + (order.empty() ? L"none (no channel selected)" : order));
    CandidateLines(out, d.candidates);
    if (!d.candidatesAgree) {
      out.Line(L"NOTE: this walk ends elsewhere than the locator's own search; its verdict below is what counts.");
    }
  }
  for (const std::wstring& line : d.locatorOutput) out.Line(L"locator: " + line);
}

void VerdictSection(TextBuilder& out, const Diagnosis& d) {
  out.Section(L"Verdict");
  if (!d.Found()) {
    out.Line(L"no runtime would be found (" + Hex(d.result) + L")");
    return;
  }
  out.Line(L"client library: " + d.clientPath);
  if (d.version.has_value() || d.channel.has_value()) {
    out.Line(L"version " + d.version.value_or(L"?") + L", channel " +
             (d.channel.has_value() ? Wide(ChannelDisplayName(*d.channel)) : std::wstring(L"?")));
  }
}

}  // namespace

std::wstring TextReport(const Diagnosis& d) {
  TextBuilder out;
  ProcessSection(out, d.process);
  SettingsSection(out, d);
  RequestSection(out, d);
  DowngradeSection(out, d);
  SearchSection(out, d);
  VerdictSection(out, d);
  return out.Text();
}

}  // namespace doctor
