#include <cstdio>

#include "json_writer.h"
#include "output.h"
#include "report.h"
#include "report_names.h"

namespace doctor {

const char* SourceName(SettingSource source) {
  switch (source) {
    case SettingSource::Environment: return "environment";
    case SettingSource::MachinePolicy: return "machinePolicy";
    case SettingSource::UserPolicy: return "userPolicy";
    case SettingSource::NotConsulted: return "notConsulted";
    case SettingSource::None: break;
  }
  return "none";
}

const char* CandidateSourceName(CandidateSource source) {
  switch (source) {
    case CandidateSource::Machine: return "machine";
    case CandidateSource::User: return "user";
    case CandidateSource::Package: break;
  }
  return "package";
}

const char* OutcomeName(CandidateOutcome outcome) {
  switch (outcome) {
    case CandidateOutcome::Accepted: return "accepted";
    case CandidateOutcome::NoEntry: return "noEntry";
    case CandidateOutcome::FolderUnusable: return "folderUnusable";
    case CandidateOutcome::BelowMinimum: return "belowMinimum";
    case CandidateOutcome::ClientMissing: return "clientMissing";
    case CandidateOutcome::Inaccessible: return "inaccessible";
    case CandidateOutcome::PackageNotFound: break;
  }
  return "packageNotFound";
}

std::string HresultText(HRESULT hr) {
  char text[16];
  snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

namespace {

std::optional<std::wstring> NonEmpty(const std::wstring& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

void WriteProcess(JsonWriter& json, const ProcessIdentity& process) {
  json.Key("process").BeginObject();
  json.Key("executablePath").String(process.executablePath);
  json.Key("executableName").String(process.executableName);
  json.Key("executableOverridden").Bool(process.executableOverridden);
  json.Key("appUserModelId").String(NonEmpty(process.appUserModelId));
  json.Key("appUserModelIdResult").String(HresultText(process.appUserModelIdResult).c_str());
  json.Key("highIntegrity").Bool(process.highIntegrity);
  json.EndObject();
}

void WriteSettings(JsonWriter& json, const std::vector<SettingExplanation>& settings) {
  json.Key("settings").BeginArray();
  for (const SettingExplanation& s : settings) {
    json.BeginObject();
    json.Key("setting").String(s.key);
    json.Key("source").String(SourceName(s.source));
    json.Key("variable").String(s.variable);
    json.Key("policy").String(s.policyName);
    json.Key("wildcard").Bool(s.wildcardAllowed);
    json.Key("valueName");
    if (s.source == SettingSource::MachinePolicy || s.source == SettingSource::UserPolicy) {
      json.String(s.valueName);
    } else {
      json.Null();
    }
    json.Key("value").String(s.value);
    json.Key("ignoredEnvironmentValue").String(s.ignoredEnvironmentValue);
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
  json.Key("releaseChannelsSet").Bool(r.releaseChannelsSet);
  json.Key("channelSearchKind").Number(r.channelSearchKind);
  json.Key("channelSearchKindSet").Bool(r.channelSearchKindSet);
  json.EndObject();
}

void WriteDowngrade(JsonWriter& json, const Diagnosis& d) {
  json.Key("downgradeVersion").BeginObject();
  json.Key("eventsObservable").Bool(d.eventsObservable);
  json.Key("events").BeginArray();
  for (const PolicyEvent& event : d.downgradeEvents) {
    json.BeginObject();
    json.Key("message").String(WidenBytes(event.message));
    json.Key("detail").String(event.detail);
    json.Key("applied").Bool(event.applied);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

void WriteSearch(JsonWriter& json, const Diagnosis& d) {
  json.Key("search").BeginObject();
  json.Key("mode").String(d.explicitFolder ? "explicit" : "discovery");
  json.Key("folderSource");
  if (d.explicitFolder) {
    json.String(d.explicitFolderSource);
  } else {
    json.Null();
  }
  json.Key("folder");
  if (d.explicitFolder) {
    json.String(d.folder);
  } else {
    json.Null();
  }
  json.Key("channelOrder").BeginArray();
  for (int channel : d.channelOrder) json.String(ChannelDisplayName(channel));
  json.EndArray();
  json.Key("candidates").BeginArray();
  for (const Candidate& c : d.candidates) {
    json.BeginObject();
    json.Key("channel").String(ChannelDisplayName(c.channel));
    json.Key("source").String(CandidateSourceName(c.source));
    json.Key("outcome").String(OutcomeName(c.outcome));
    json.Key("path").String(NonEmpty(c.path));
    json.Key("version").String(NonEmpty(c.version));
    json.EndObject();
  }
  json.EndArray();
  json.Key("candidatesAgree").Bool(d.candidatesAgree);
  json.EndObject();
}

}  // namespace

std::string JsonReport(const Diagnosis& d) {
  JsonWriter json;
  json.BeginObject();
  json.Key("found").Bool(d.Found());
  json.Key("result").String(HresultText(d.result).c_str());
  json.Key("clientPath").String(NonEmpty(d.clientPath));
  json.Key("version").String(d.version);
  json.Key("channel");
  if (d.channel.has_value()) {
    json.String(ChannelDisplayName(*d.channel));
  } else {
    json.Null();
  }
  WriteProcess(json, d.process);
  WriteSettings(json, d.settings);
  WriteRequest(json, d.actual);
  json.Key("explanationAgrees").Bool(d.disagreements.empty());
  json.Key("disagreements").BeginArray();
  for (const std::string& field : d.disagreements) json.String(field.c_str());
  json.EndArray();
  WriteDowngrade(json, d);
  WriteSearch(json, d);
  json.Key("locatorOutput").BeginArray();
  for (const std::wstring& line : d.locatorOutput) json.String(line);
  json.EndArray();
  json.EndObject();
  return json.Text() + "\n";
}

}  // namespace doctor
