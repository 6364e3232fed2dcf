#include "findings.h"
#include "json_writer.h"
#include "output.h"
#include "registry_values.h"
#include "report.h"
#include "report_names.h"

namespace doctor {
namespace {

std::optional<std::wstring> NonEmpty(const std::wstring& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

void WriteFindings(JsonWriter& json, const std::vector<Finding>& findings) {
  json.Key("findings").BeginArray();
  for (const Finding& f : findings) {
    const FindingKind& kind = KindOf(f.code);
    json.BeginObject();
    json.Key("code").String(kind.name);
    json.Key("severity").String(SeverityName(kind.severity));
    json.Key("where").String(f.where);
    json.Key("value").String(f.value);
    json.Key("message").String(f.message);
    json.EndObject();
  }
  json.EndArray();
}

void WriteProcess(JsonWriter& json, const ProcessIdentity& p) {
  json.Key("process").BeginObject();
  json.Key("executablePath").String(p.executablePath);
  json.Key("executableName").String(p.executableName);
  json.Key("executableOverridden").Bool(p.executableOverridden);
  json.Key("appUserModelId").String(NonEmpty(p.appUserModelId));
  json.Key("appUserModelIdOverridden").Bool(p.appUserModelIdGiven);
  json.Key("integrity").String(p.highIntegrity ? "high" : "medium");
  json.Key("integrityOverridden").Bool(p.integrityAssumed);
  json.EndObject();
}

void WriteSource(JsonWriter& json, const SourceRead& read) {
  json.BeginObject();
  json.Key("source").String(SourceKindName(read.kind));
  json.Key("where").String(read.where);
  json.Key("valueName").String(read.valueName);
  json.Key("status").String(SourceStatusName(read.status));
  json.Key("type");
  if (read.registryType == REG_NONE) {
    json.Null();
  } else {
    json.String(RegistryTypeName(read.registryType));
  }
  json.Key("value").String(read.value);
  json.EndObject();
}

void WriteSettings(JsonWriter& json, const std::vector<SettingReport>& settings) {
  json.Key("settings").BeginArray();
  for (const SettingReport& s : settings) {
    const SettingWords& words = SettingWordsOf(s);
    json.BeginObject();
    json.Key("setting").String(words.key);
    json.Key("variable").String(s.variable);
    json.Key("policy").String(s.policyName);
    json.Key("consulted").Bool(s.consulted);
    json.Key("wildcardHonoured").Bool(s.wildcardTried);
    json.Key("policyRoot").String(RootStateName(s.policyRoot));
    json.Key("decidedBy");
    if (s.decidedBy.has_value()) {
      json.Number(static_cast<int64_t>(*s.decidedBy));
    } else {
      json.Null();
    }
    json.Key("whenUnset").String(words.whenUnset);
    json.Key("sources").BeginArray();
    for (const SourceRead& read : s.sources) WriteSource(json, read);
    json.EndArray();
    json.Key("channelItems").BeginArray();
    for (const ChannelItem& item : s.channelItems) {
      json.BeginObject();
      json.Key("item").String(item.text);
      json.Key("channel");
      if (item.channel >= 0) {
        json.String(ChannelDisplayName(item.channel));
      } else {
        json.Null();
      }
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
}

void WriteRequest(JsonWriter& json, const RequestSnapshot& r) {
  json.Key("request").BeginObject();
  json.Key("browserExecutableFolder").String(r.browserExecutableFolder);
  json.Key("downgradeVersionFolder").String(r.downgradeVersionFolder);
  json.Key("userDataFolder").String(r.userDataFolder);
  json.Key("useEdgeView").Bool(r.useEdgeView);
  json.Key("releaseChannels").Number(r.releaseChannels);
  json.Key("releaseChannelNames").String(r.releaseChannelsSet ? ChannelNames(r.releaseChannels).c_str() : "every");
  json.Key("releaseChannelsSet").Bool(r.releaseChannelsSet);
  json.Key("channelSearchKind").Number(r.channelSearchKind);
  json.Key("channelSearchKindSet").Bool(r.channelSearchKindSet);
  json.EndObject();
}

void WriteUserDataFolder(JsonWriter& json, const UserDataFolderReport& u) {
  json.Key("userDataFolder").BeginObject();
  json.Key("path").String(u.path);
  json.Key("origin").String(u.origin.c_str());
  json.Key("exists").Bool(u.exists);
  json.Key("canBeCreated").Bool(u.canBeCreated);
  json.Key("existingAncestor").String(NonEmpty(u.existingAncestor));
  json.Key("problem").String(NonEmpty(u.problem));
  json.EndObject();
}

void WriteDowngrade(JsonWriter& json, const DowngradeReport& pin) {
  json.Key("downgradeVersion").BeginObject();
  json.Key("consulted").Bool(pin.consulted);
  json.Key("policyKey").Bool(pin.policyKey);
  json.Key("reads").BeginArray();
  for (const SourceRead& read : pin.reads) WriteSource(json, read);
  json.EndArray();
  json.Key("outcome");
  if (!pin.hasOutcome) {
    json.Null();
  } else {
    json.BeginObject();
    json.Key("message").String(pin.message.c_str());
    json.Key("detail").String(NonEmpty(pin.detail));
    json.Key("testedFolder").String(NonEmpty(pin.testedFolder));
    json.Key("applied").Bool(pin.applied);
    json.EndObject();
  }
  json.EndObject();
}

void WriteCandidate(JsonWriter& json, const Candidate& c) {
  json.BeginObject();
  json.Key("channel").String(ChannelDisplayName(c.channel));
  json.Key("source").String(CandidateSourceName(c.source));
  json.Key("outcome").String(OutcomeName(c.outcome));
  json.Key("folder").String(NonEmpty(c.folder));
  json.Key("version").String(NonEmpty(c.version));
  json.Key("clientPath").String(NonEmpty(c.clientPath));
  json.EndObject();
}

void WriteSearch(JsonWriter& json, const Diagnosis& d) {
  const SearchReport& s = d.search;
  json.Key("search").BeginObject();
  json.Key("mode").String(s.explicitFolder ? "explicit" : "discovery");
  json.Key("folderSource");
  if (s.explicitFolder) {
    json.String(FolderSourceName(s.folderSource));
  } else {
    json.Null();
  }
  json.Key("folder").String(s.explicitFolder ? std::optional<std::wstring>(s.folder) : std::nullopt);
  json.Key("folderExists").Bool(s.folderExists);
  json.Key("testedPath").String(NonEmpty(s.testedPath));
  json.Key("channelOrder").BeginArray();
  for (int channel : s.channelOrder) json.String(ChannelDisplayName(channel));
  json.EndArray();
  json.Key("candidates").BeginArray();
  for (const Candidate& c : s.candidates) WriteCandidate(json, c);
  json.EndArray();
  json.Key("passedOver");
  if (d.passedOver.has_value()) {
    WriteCandidate(json, *d.passedOver);
  } else {
    json.Null();
  }
  json.EndObject();
}

void WriteClientLibrary(JsonWriter& json, const Diagnosis& d) {
  json.Key("clientLibrary");
  if (!d.image.checked) {
    json.Null();
    return;
  }
  json.BeginObject();
  json.Key("path").String(d.clientPath);
  json.Key("loadable").Bool(d.image.loadable);
  json.Key("problem");
  if (d.image.problem.empty()) {
    json.Null();
  } else {
    json.String(d.image.problem.c_str());
  }
  json.Key("creationExport").Bool(d.image.creationExport);
  json.EndObject();
}

}  // namespace

std::string JsonReport(const Diagnosis& d) {
  JsonWriter json;
  json.BeginObject();
  json.Key("found").Bool(d.Found());
  json.Key("result").String(HresultText(d.result).c_str());
  json.Key("resultMeaning").String(ResultMeaning(d.result));
  json.Key("clientPath").String(NonEmpty(d.clientPath));
  json.Key("version").String(d.version);
  json.Key("channel");
  if (d.channel.has_value()) {
    json.String(ChannelDisplayName(*d.channel));
  } else {
    json.Null();
  }
  WriteFindings(json, d.findings);
  WriteProcess(json, d.process);
  WriteSettings(json, d.settings);
  WriteRequest(json, d.request);
  WriteUserDataFolder(json, d.userDataFolder);
  WriteDowngrade(json, d.downgrade);
  WriteSearch(json, d);
  WriteClientLibrary(json, d);
  json.Key("locatorOutput").BeginArray();
  for (const std::wstring& line : d.locatorOutput) json.String(line);
  json.EndArray();
  json.EndObject();
  return json.Text() + "\n";
}

}  // namespace doctor
