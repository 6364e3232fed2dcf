// The JSON form of the report, built as a document and written by the JSON
// library, which escapes whatever text the registry or the environment holds.
// The tool is built without exceptions: the library then stops the process
// where it would throw, and the only such case, text that is not UTF-8, cannot
// arise, since every text is converted here and replaced where it cannot be.
#include <nlohmann/json.hpp>

#include "findings.h"
#include "output.h"
#include "registry_values.h"
#include "report.h"
#include "report_names.h"

namespace doctor {
namespace {

// Members keep the order they are written in, as a reader expects them.
using Json = nlohmann::ordered_json;

// 2: "result" is the verdict's, findings split "where" from "valueName", and
// the search carries its own result. A report without the field is of 1.
// 3: a finding's "value" is the stored value whole (a channel list's, not
// the one item), with its "type".
constexpr int kJsonFormatVersion = 3;

Json Text(const std::wstring& text) { return Utf8FromWide(text); }
Json Text(const std::optional<std::wstring>& text) { return text.has_value() ? Text(*text) : Json(nullptr); }
Json Text(const wchar_t* text) { return text != nullptr ? Text(std::wstring(text)) : Json(nullptr); }
// Empty text as null.
Json NonEmpty(const std::wstring& text) { return text.empty() ? Json(nullptr) : Text(text); }
Json NonEmpty(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// A registry type by name; null for text that is not a stored value.
Json TypeName(DWORD type) { return type == REG_NONE ? Json(nullptr) : Text(RegistryTypeName(type)); }

Json Findings(const std::vector<Finding>& findings) {
  Json list = Json::array();
  for (const Finding& f : findings) {
    const FindingKind& kind = KindOf(f.code);
    list.push_back({{"code", kind.name},
                    {"severity", SeverityName(kind.severity)},
                    {"where", Text(f.where)},
                    {"valueName", Text(f.valueName)},
                    {"value", Text(f.value)},
                    {"type", TypeName(f.registryType)},
                    {"message", Text(f.message)}});
  }
  return list;
}

Json Process(const ProcessIdentity& p) {
  return {{"executablePath", Text(p.executablePath)},
          {"executableName", Text(p.executableName)},
          {"executableOverridden", p.executableOverridden},
          {"appUserModelId", NonEmpty(p.appUserModelId)},
          {"appUserModelIdOverridden", p.appUserModelIdGiven},
          {"integrity", p.highIntegrity ? "high" : "medium"},
          {"integrityOverridden", p.integrityAssumed}};
}

Json Source(const SourceRead& read) {
  return {{"source", SourceKindName(read.kind)},
          {"where", Text(read.where)},
          {"valueName", Text(read.valueName)},
          {"status", SourceStatusName(read.status)},
          {"type", TypeName(read.registryType)},
          {"value", Text(read.value)}};
}

Json Settings(const std::vector<SettingReport>& settings) {
  Json list = Json::array();
  for (const SettingReport& s : settings) {
    const SettingWords& words = SettingWordsOf(s);
    Json sources = Json::array();
    for (const SourceRead& read : s.sources) sources.push_back(Source(read));
    Json items = Json::array();
    for (const ChannelItem& item : s.channelItems) {
      items.push_back({{"item", Text(item.text)},
                       {"channel", item.channel >= 0 ? Json(ChannelDisplayName(item.channel)) : Json(nullptr)}});
    }
    list.push_back({{"setting", words.key},
                    {"variable", Text(s.variable)},
                    {"policy", Text(s.policyName)},
                    // Every setting listed here was looked up; format 2 keeps
                    // the key for readers that test it.
                    {"consulted", true},
                    {"wildcardHonoured", s.wildcardTried},
                    {"policyRoot", RootStateName(s.policyRoot)},
                    {"decidedBy", s.decidedBy.has_value() ? Json(*s.decidedBy) : Json(nullptr)},
                    {"whenUnset", words.whenUnset},
                    {"sources", std::move(sources)},
                    {"channelItems", std::move(items)}});
  }
  return list;
}

Json Request(const RequestSnapshot& r) {
  return {{"browserExecutableFolder", Text(r.browserExecutableFolder)},
          {"downgradeVersionFolder", Text(r.downgradeVersionFolder)},
          {"userDataFolder", Text(r.userDataFolder)},
          {"useEdgeView", r.useEdgeView},
          {"releaseChannels", r.releaseChannels},
          {"releaseChannelNames", r.releaseChannelsSet ? ChannelNames(r.releaseChannels) : std::string("every")},
          {"releaseChannelsSet", r.releaseChannelsSet},
          {"channelSearchKind", r.channelSearchKind},
          {"channelSearchKindSet", r.channelSearchKindSet}};
}

Json UserDataFolder(const UserDataFolderReport& u) {
  return {{"path", Text(u.path)},
          {"origin", u.origin},
          {"exists", u.exists},
          {"canBeCreated", u.canBeCreated},
          {"existingAncestor", NonEmpty(u.existingAncestor)},
          {"problem", NonEmpty(u.problem)}};
}

Json Downgrade(const DowngradeReport& pin) {
  Json reads = Json::array();
  for (const SourceRead& read : pin.reads) reads.push_back(Source(read));
  Json outcome = nullptr;
  if (pin.hasOutcome) {
    outcome = {{"message", pin.message},
               {"detail", NonEmpty(pin.detail)},
               {"testedFolder", NonEmpty(pin.testedFolder)},
               {"applied", pin.applied}};
  }
  return {{"consulted", pin.consulted},
          {"policyKey", pin.policyKey},
          {"reads", std::move(reads)},
          {"outcome", std::move(outcome)}};
}

Json CandidateJson(const Candidate& c) {
  return {{"channel", ChannelDisplayName(c.channel)},
          {"source", CandidateSourceName(c.source)},
          {"outcome", OutcomeName(c.outcome)},
          {"folder", NonEmpty(c.folder)},
          {"version", NonEmpty(c.version)},
          {"clientPath", NonEmpty(c.clientPath)}};
}

Json Search(const Diagnosis& d) {
  const SearchReport& s = d.search;
  Json order = Json::array();
  for (int channel : s.channelOrder) order.push_back(ChannelDisplayName(channel));
  Json candidates = Json::array();
  for (const Candidate& c : s.candidates) candidates.push_back(CandidateJson(c));
  Json passedOver = nullptr;
  if (d.passedOver.has_value()) {
    passedOver = CandidateJson(*d.passedOver);
    passedOver["usable"] = d.passedOverImage.Usable();
  }
  return {{"mode", s.explicitFolder ? "explicit" : "discovery"},
          {"result", HresultText(d.result)},
          {"folderSource", s.explicitFolder ? Json(FolderSourceName(s.folderSource)) : Json(nullptr)},
          {"folder", s.explicitFolder ? Text(s.folder) : Json(nullptr)},
          {"folderExists", s.folderExists},
          {"testedPath", NonEmpty(s.testedPath)},
          {"channelOrder", std::move(order)},
          {"candidates", std::move(candidates)},
          {"passedOver", std::move(passedOver)}};
}

Json ClientLibrary(const Diagnosis& d) {
  if (!d.image.checked) return nullptr;
  return {{"path", Text(d.clientPath)},
          {"loadable", d.image.loadable},
          {"problem", NonEmpty(d.image.problem)},
          {"creationExport", d.image.creationExport}};
}

}  // namespace

std::string JsonVersionReport(const std::string& toolVersion, const std::string& libraryVersion) {
  const Json report = {{"formatVersion", kJsonFormatVersion},
                       {"toolVersion", toolVersion},
                       {"libraryVersion", libraryVersion.empty() ? Json() : Json(libraryVersion)}};
  return report.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string JsonReport(const Diagnosis& d) {
  Json report = {{"formatVersion", kJsonFormatVersion},
                 {"found", d.Found()},
                 {"result", HresultText(d.Verdict())},
                 {"resultMeaning", ResultMeaning(d.Verdict())},
                 {"clientPath", NonEmpty(d.clientPath)},
                 {"version", Text(d.version)},
                 {"channel", d.channel.has_value() ? Json(ChannelDisplayName(*d.channel)) : Json(nullptr)}};
  report["findings"] = Findings(d.findings);
  report["process"] = Process(d.process);
  report["settings"] = Settings(d.settings);
  report["request"] = Request(d.request);
  report["userDataFolder"] = UserDataFolder(d.userDataFolder);
  report["downgradeVersion"] = Downgrade(d.downgrade);
  report["search"] = Search(d);
  report["clientLibrary"] = ClientLibrary(d);
  Json lines = Json::array();
  for (const std::wstring& line : d.locatorOutput) lines.push_back(Text(line));
  report["locatorOutput"] = std::move(lines);
  return report.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace doctor
