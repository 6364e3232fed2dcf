/*
 * Turns a finished Diagnosis into the findings an administrator acts on, each with a code, the
 * place to edit, the data found there and a message that ends in a remedy. Findings first passes
 * each setting report through SourceFindings, in the order the settings appear, then passes the
 * whole diagnosis once through SearchFindings. Both append to one FindingList, whose contents are
 * taken out at the end. A Spot names where a finding points and a Data carries what it found.
 * Their implicit constructors let every Add call pass a path, a literal, a SourceRead or
 * std::nullopt directly.
 */
#include "findings.h"

#include <cwchar>
#include <cwctype>

#include "locator/explicit_folder.h"
#include "output.h"
#include "registry_values.h"
#include "report_names.h"

namespace doctor {
namespace {

// Both overloads widen byte text, such as channel display names and the image's problem text, so
// it can join the wide messages.
std::wstring Wide(const char* text) { return WidenBytes(text); }
std::wstring Wide(const std::string& text) { return WidenBytes(text); }

// Compares the report's row in kSettingWords with one of the locator's setting indices, such as
// kUserDataFolderSetting.
bool Is(const SettingReport& setting, size_t index) { return setting.setting == index; }
// When LocatorSetting has no descriptor for the row, this is false, so that setting counts as
// neither a search kind nor a text setting.
bool OfKind(const SettingReport& s, locator::SettingKind kind) {
  const locator::SettingDescriptor* descriptor = LocatorSetting(s.setting);
  return descriptor != nullptr && descriptor->kind == kind;
}
bool IsSearchKind(const SettingReport& s) { return OfKind(s, locator::SettingKind::SearchKind); }
bool IsTextSetting(const SettingReport& s) { return OfKind(s, locator::SettingKind::Text); }
const wchar_t* Noun(const SettingReport& s) { return SettingWordsOf(s).noun; }

// Strips spaces, tabs, CR and LF from both ends; for example " 0\t" gives "0", and all-blank text
// gives an empty string.
std::wstring Trimmed(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return std::wstring();
  return text.substr(first, text.find_last_not_of(L" \t\r\n") - first + 1);
}

// Numbers written with another separator ("1;2", "1 2", "1|2") as the comma
// list that was meant ("1,2"); empty when the item is not numbers apart.
std::wstring CommaSeparated(const std::wstring& item) {
  // Trace for "1;2": '1' starts the first number and gives "1"; ';' is dropped; '2' starts a
  // second number and gives "1,2". Two numbers, so that is returned. "12" is one number and gives
  // empty, and "1a2" meets a letter and gives empty.
  std::wstring list;
  size_t numbers = 0;
  bool inNumber = false;
  for (wchar_t unit : item) {
    const bool digit = unit >= L'0' && unit <= L'9';
    if (!digit && std::iswalpha(unit)) return std::wstring();
    if (digit && !inNumber) {
      if (numbers++ > 0) list += L',';
    }
    if (digit) list += unit;
    inNumber = digit;
  }
  return numbers >= 2 ? list : std::wstring();
}

// Produces the text after "The ... runtime", for example "per-user " followed by the channel's
// display name.
std::wstring CandidatePlace(const Candidate& c) {
  const wchar_t* from = c.source == CandidateSource::Machine ? L"per-machine"
                        : c.source == CandidateSource::User  ? L"per-user"
                                                             : L"packaged";
  return std::wstring(from) + L" " + Wide(ChannelDisplayName(c.channel));
}

// Where a finding points: a variable, a file or folder, or a registry key
// and one of its values.
struct Spot {
  // The constructors are implicit so Add can take a path, a literal or a SourceRead. Only a
  // SourceRead carries a value name, and an engaged but empty name means the key's (Default)
  // value.
  Spot(std::wstring place) : where(std::move(place)) {}
  Spot(const wchar_t* place) : where(place) {}
  Spot(const SourceRead& read) : where(read.where), valueName(read.valueName) {}
  std::wstring where;
  std::optional<std::wstring> valueName;
};

// How a client library fails the check the library's load would make, in
// words that follow "its client library"; empty when it passes.
std::wstring ImageProblem(const ClientImage& image) {
  if (image.Usable()) return std::wstring();
  return image.loadable ? L"does not export CreateWebViewEnvironmentWithOptionsInternal"
                        : L"is not a loadable 64-bit library (" + Wide(image.problem) + L")";
}

// A finding's data: a stored value whole, with its type, or a text the
// finding is about (a path, a version), which has no registry type.
struct Data {
  // Implicit so callers can pass std::nullopt, a text or a stored optional. The type stays
  // REG_NONE unless a caller sets it, as Stored and the DowngradeVersion finding do.
  Data(std::nullopt_t) {}
  Data(std::wstring value) : text(std::move(value)) {}
  Data(std::optional<std::wstring> value) : text(std::move(value)) {}
  std::optional<std::wstring> text;
  DWORD type = REG_NONE;
};

// What `read` holds, as it is stored.
Data Stored(const SourceRead& read) {
  Data data(read.value);
  data.type = read.registryType;
  return data;
}

class FindingList {
 public:
  // Takes the spot and data by value and moves their parts into the new Finding, so findings stay
  // in the order the checks run.
  void Add(FindingCode code, Spot spot, Data data, std::wstring message) {
    list_.push_back(Finding{code, std::move(spot.where), std::move(spot.valueName), std::move(data.text), data.type,
                            std::move(message)});
  }
  // Moves the collected list out; Findings calls this once, after every check has added to it.
  std::vector<Finding> Take() { return std::move(list_); }

 private:
  std::vector<Finding> list_;
};

// Runs two passes. The first adds at most a few findings per source according to its status. The
// second looks only at the source that decided the setting, for channel-list problems.
void SourceFindings(FindingList& out, const Diagnosis& d, const SettingReport& s) {
  // The executable's value name, used in remedies that ask for a per-executable value in place of
  // "*" or (Default).
  const std::wstring exe = d.process.executableName;
  for (size_t i = 0; i < s.sources.size(); ++i) {
    const SourceRead& read = s.sources[i];
    const bool environment = read.kind == SourceKind::Environment;
    // NotDefined, NoKey, Missing, Unreadable and any other status fall to default and give no
    // finding.
    switch (read.status) {
      case SourceStatus::WrongType:
        // A search kind accepts a number or text, while every other setting reads only REG_SZ, so
        // both the reason and the remedy depend on the setting's kind.
        out.Add(FindingCode::WrongType, read, Stored(read),
                L"The value is " + std::wstring(RegistryTypeName(read.registryType)) +
                    (IsSearchKind(s) ? L", neither a number (REG_DWORD) nor text (REG_SZ)" : L", not text (REG_SZ)") +
                    L", so it is ignored as if absent; store it as " +
                    (IsSearchKind(s) ? L"REG_DWORD 1 or 0." : L"a string value (REG_SZ)."));
        break;
      case SourceStatus::TooLong:
        out.Add(FindingCode::TooLong, read, Stored(read),
                L"The text is " + std::to_wstring(read.value.value_or(L"").size()) +
                    L" characters long and at most 259 are read, so it is ignored as if absent; use a path of at "
                    L"most 259 characters.");
        break;
      case SourceStatus::HiddenText:
        out.Add(FindingCode::HiddenText, read, Stored(read),
                L"The text holds a NUL before more text, so the folder used would not be the text that was set, and "
                L"it is ignored as if absent; store the folder as one text without a NUL.");
        break;
      case SourceStatus::EmptyList:
        out.Add(FindingCode::EmptyChannelList, read, Stored(read),
                L"The list is empty, so it is skipped as if absent and the lookup goes on; list channels as numbers "
                L"(0 stable, 1 beta, 2 dev, 3 canary, 4 internal), or delete the value.");
        break;
      case SourceStatus::WildcardNotHonoured:
        // For the user data folder, "*" is never honoured. For the other settings the message ties
        // the refusal to WEBVIEW2_USE_EDGE_VIEW being 1.
        out.Add(FindingCode::WildcardNotHonoured, read, Stored(read),
                Is(s, locator::kUserDataFolderSetting)
                    ? L"\"*\" is not honoured for the user data folder, since applications would share one profile; "
                      L"name the executable (" + exe + L") instead."
                    : L"\"*\" is not honoured for this setting while WEBVIEW2_USE_EDGE_VIEW is 1; name the executable (" +
                          exe + L") instead.");
        break;
      case SourceStatus::SkippedAtHighIntegrity:
        out.Add(FindingCode::SkippedAtHighIntegrity, read, Stored(read),
                environment ? L"The variable is ignored because the process runs elevated (high integrity); set a "
                              L"machine policy (HKLM) instead, or run the host unelevated."
                            : L"The user policy is ignored because the process runs elevated (high integrity); set "
                              L"it as a machine policy (HKLM) instead, or run the host unelevated.");
        break;
      // A single counting source can give up to three findings: empty-value,
      // default-value-applies-to-all and search-kind-not-one.
      case SourceStatus::Counts: {
        const bool empty = !read.value.has_value() || read.value->empty();
        // An empty counting value is flagged for text and search-kind settings and for any
        // environment variable, but never for the edgeView setting.
        if (empty && (IsTextSetting(s) || IsSearchKind(s) || environment) && !Is(s, locator::kEdgeViewSetting)) {
          std::wstring message;
          if (IsSearchKind(s)) {
            message = L"The value is empty yet counts as set, as 0 (most stable first), and hides the sources "
                      L"after it; set 1 or 0, or delete it.";
          } else if (environment) {
            message = std::wstring(L"The variable is defined but empty: it hides the policies and gives no ") +
                      Noun(s) + L"; remove it or give a value.";
          } else {
            message = std::wstring(L"The value is empty yet counts as set: it ends the lookup and leaves no ") +
                      Noun(s) + L", hiding the sources after it; delete it or give a folder.";
          }
          out.Add(FindingCode::EmptyValue, read, Stored(read), message);
        }
        // An engaged but empty value name is the key's (Default) value. This check runs whether or
        // not the value was empty.
        if (read.valueName.has_value() && read.valueName->empty()) {
          out.Add(FindingCode::DefaultValueAppliesToAll, read, Stored(read),
                  std::wstring(L"The key's (Default) value applies to every application without an application "
                               L"user model ID ") +
                      (read.kind == SourceKind::MachinePolicy ? L"on this machine" : L"of this user") +
                      L", not only this one; name the executable (" + exe + L") instead unless that is meant.");
        }
        // searchKind 0 while the trimmed text is not "0" means some other value was read as 0. For
        // example, REG_DWORD 2 or REG_SZ "yes" are flagged, " 0 " is not, and "1" gives searchKind
        // 1 and is not flagged.
        if (IsSearchKind(s) && !empty && s.searchKind == 0 && Trimmed(*read.value) != L"0") {
          // A number is named as one, a text in quotes.
          const std::wstring stored = read.registryType == REG_DWORD ? *read.value : L"\"" + *read.value + L"\"";
          out.Add(FindingCode::SearchKindNotOne, read, Stored(read),
                  L"Only 1 reverses the channel order, so " + stored +
                      L" counts as 0 (most stable first); set 1 for least stable first, or 0.");
        }
        break;
      }
      default:
        break;
    }
  }
  // Without a deciding source there is no list to inspect, so both channel checks below are
  // skipped.
  if (!s.decidedBy.has_value()) return;
  const SourceRead& decided = s.sources[*s.decidedBy];
  // Text without a single item, such as "," or blanks: the list counts and
  // selects nothing. An empty variable gives no list at all (empty-value).
  const bool listWithoutItems = OfKind(s, locator::SettingKind::ChannelList) && decided.value.has_value() &&
                                !decided.value->empty() && s.channelItems.empty();
  if (listWithoutItems) {
    out.Add(FindingCode::NoChannelSelected, decided, Stored(decided),
            L"The list \"" + *decided.value + L"\" names no channel, so no channel is searched and no runtime is "
            L"found; list channels as numbers: 0 stable, 1 beta, 2 dev, 3 canary, 4 internal.");
  }
  // Each item that is no channel, shown with the list it stands in.
  for (const ChannelItem& item : s.channelItems) {
    // The locator marks items that are not channels with -1; items holding 0 to 4 give no finding.
    if (item.channel >= 0) continue;
    const bool number = item.text.find_first_not_of(L"0123456789") == std::wstring::npos;
    // Chooses the message: an all-digit item such as "7" gets the number message; "1;2" gets the
    // comma message with "1,2"; "beta" contains a letter, so CommaSeparated is empty and the third
    // message applies.
    const std::wstring commaList = CommaSeparated(item.text);
    std::wstring message;
    if (number) {
      message = item.text + L" is not a channel (0 to 4), so it selects stable (0) instead; use 0 stable, 1 beta, "
                            L"2 dev, 3 canary or 4 internal.";
    } else if (!commaList.empty()) {
      message = L"\"" + item.text + L"\" is one item, since channels are separated by commas, so it selects stable (0) "
                L"instead; write " + commaList + L".";
    } else {
      message = L"\"" + item.text + L"\" is not a number, so it selects stable (0) instead; list channels as "
                                     L"numbers separated by commas: 0 stable, 1 beta, 2 dev, 3 canary, 4 internal.";
    }
    // Each bad item gives its own finding, but all of them point at the deciding source and its
    // whole stored value.
    out.Add(FindingCode::NotAChannel, decided, Stored(decided), message);
  }
}

// Where the explicit folder came from, as a place an administrator can edit.
Spot ExplicitFolderPlace(const Diagnosis& d) {
  // For a DowngradeVersion folder, the first counting read names the key and value. With none, the
  // finding points at a plain label.
  if (d.search.folderSource == locator::ClientLibrarySource::DowngradeVersionFolder) {
    for (const SourceRead& read : d.downgrade.reads) {
      if (read.status == SourceStatus::Counts) return read;
    }
    return L"DowngradeVersion policy";
  }
  for (const SettingReport& s : d.settings) {
    // Otherwise the BrowserExecutableFolder setting's deciding source is used; "browser folder" is
    // the fallback when no source decided it.
    if (Is(s, locator::kBrowserExecutableFolderSetting) && s.decidedBy.has_value()) return s.sources[*s.decidedBy];
  }
  return L"browser folder";
}

// Adds findings in a fixed order: candidate problems, elevated per-user choice, downgrade pin, the
// client image, the explicit folder, then no-runtime.
void SearchFindings(FindingList& out, const Diagnosis& d) {
  bool clientMissing = false;
  for (const Candidate& c : d.search.candidates) {
    // Only skipped candidates below the minimum or missing their client library give findings; the
    // other outcomes are silent here.
    if (c.outcome == CandidateOutcome::BelowMinimum) {
      out.Add(FindingCode::BelowMinimumVersion, c.folder, c.version,
              L"The " + CandidatePlace(c) + L" runtime " + c.version + L" is below the minimum supported version " +
                  MinimumVersionText() + L" and is skipped; update it.");
    } else if (c.outcome == CandidateOutcome::ClientMissing) {
      // Registered as installed, yet the file a host loads is not there: a
      // broken or half-removed install, not a channel left out.
      clientMissing = true;
      out.Add(FindingCode::ClientLibraryMissing, c.folder, c.clientPath,
              L"The " + CandidatePlace(c) + L" runtime" + (c.version.empty() ? L"" : L" " + c.version) +
                  L" is registered at " + c.folder +
                  L", but its client library " + locator::kClientLibraryRelativePath +
                  L" is not there, so it is skipped; repair or reinstall that runtime, or remove its registration.");
    }
  }
  // An elevated host trusts no per-user source, yet the search still takes a
  // per-user runtime when the channel has no per-machine one.
  const bool discovered = d.result == S_OK && !d.search.explicitFolder && !d.search.candidates.empty();
  if (discovered && d.process.highIntegrity) {
    const Candidate& chosen = d.search.candidates.back();
    if (chosen.outcome == CandidateOutcome::Accepted && chosen.source == CandidateSource::User) {
      out.Add(FindingCode::PerUserRuntimeElevated, chosen.folder, chosen.version,
              L"The host runs elevated (high integrity) yet would load the " + CandidatePlace(chosen) +
                  L" runtime from " + chosen.folder +
                  L", a folder the unelevated user can change; install the runtime per machine, or name a folder "
                  L"only administrators can write in the BrowserExecutableFolder machine policy.");
    }
  }
  const DowngradeReport& pin = d.downgrade;
  // The finding points at the DowngradeVersion key unless a counting read exists; the last such
  // read then supplies both the place and the stored type.
  if (pin.hasOutcome && pin.outcome == locator::DowngradeOutcome::ExactFolderMissing) {
    Spot where = L"HKLM\\Software\\Policies\\Microsoft\\Edge\\WebView2\\DowngradeVersion";
    Data pinned(pin.detail);
    for (const SourceRead& read : pin.reads) {
      if (read.status != SourceStatus::Counts) continue;
      where = read;
      pinned.type = read.registryType;
    }
    out.Add(FindingCode::DowngradeFolderMissing, where, pinned,
            L"The DowngradeVersion pin to " + pin.detail + L" looked for the folder " + pin.testedFolder +
                L", which does not exist; install that version beside the stable runtime or remove the pin.");
  }

  // The two image findings exclude each other: a file that does not load is never also reported
  // for a missing export.
  if (d.image.checked && !d.image.loadable) {
    out.Add(FindingCode::NotALoadableLibrary, d.clientPath, std::nullopt,
            L"The file is not a loadable 64-bit library, as " + Wide(d.image.problem) +
                L", so the host fails to load it; put the runtime's x64 client library there.");
  } else if (d.image.checked && !d.image.creationExport) {
    out.Add(FindingCode::MissingCreationExport, d.clientPath, std::nullopt,
            L"The library does not export CreateWebViewEnvironmentWithOptionsInternal, so no browser environment "
            L"can be created; install a complete runtime there.");
  }
  const Spot source = ExplicitFolderPlace(d);
  // Removing the explicit folder helps only when the runtime the search
  // would then take passes the same check of its client library.
  const bool searchWouldWork = d.passedOver.has_value() && d.passedOverImage.Usable();
  // When testedPath is known, the folder is taken from it, so a relative setting is shown anchored
  // at the executable rather than as written.
  if (d.search.explicitFolder && !d.search.folderExists) {
    // The folder as tested: a relative setting anchored at the executable.
    const std::wstring anchored =
        d.search.testedPath.empty() ? d.search.folder : FolderOfClientPath(d.search.testedPath);
    out.Add(FindingCode::FolderMissing, source, anchored,
            L"The folder " + anchored + L" does not exist; install the runtime there or correct the setting.");
  }
  // passedOver is what discovery would have taken. The remedy differs: remove the setting if that
  // runtime's client library is usable, otherwise install a complete runtime.
  if (d.search.explicitFolder && d.passedOver.has_value()) {
    const Candidate& c = *d.passedOver;
    const std::wstring installed = L" the installed " + c.version + L" (" + CandidatePlace(c) + L") at " + c.folder;
    out.Add(FindingCode::ExplicitFolderStopsSearch, source, d.search.folder,
            L"An explicit folder stops the search of installed runtimes, " +
                (searchWouldWork ? L"so" + installed + L" was passed over; remove the setting to use it."
                                 : L"yet" + installed + L", which the search would take, would not work either: its "
                                       L"client library " + ImageProblem(d.passedOverImage) +
                                       L"; no installed runtime would work, so install a complete runtime."));
  }
  // result covers the search alone, so a client library that was found but cannot be used gives
  // the image findings above and not no-runtime.
  if (d.result != S_OK) {
    if (d.search.explicitFolder) {
      out.Add(FindingCode::NoRuntime, source, d.search.folder,
              L"No client library is at " + d.search.testedPath + L", and an explicit folder allows no other runtime; " +
                  (searchWouldWork ? L"fix the folder or remove the setting."
                                   : L"fix the folder, since no installed runtime would work either."));
    } else {
      std::wstring order;
      // Lists the channels in search order, for example "stable, beta", or "none" when the order
      // is empty.
      for (int channel : d.search.channelOrder) order += (order.empty() ? L"" : L", ") + Wide(ChannelDisplayName(channel));
      // A channel list is worth naming only when one narrowed the search.
      std::wstring channelList;
      // Names the deciding ReleaseChannels source only when one decided the setting; with several
      // matches the last one wins.
      for (const SettingReport& setting : d.settings) {
        if (Is(setting, locator::kReleaseChannelsSetting) && setting.decidedBy.has_value()) {
          channelList = Place(setting.sources[*setting.decidedBy]);
        }
      }
      out.Add(FindingCode::NoRuntime, L"installed runtimes", std::nullopt,
              L"No usable runtime at or above " + MinimumVersionText() + L" was found in the channels searched (" +
                  (order.empty() ? std::wstring(L"none") : order) + L"); " +
                  (clientMissing ? L"repair the runtime whose client library is missing, or install one"
                                 : L"install the runtime") +
                  (channelList.empty() ? L"" : L", or allow its channel in " + channelList) +
                  L".");
    }
  }
}

}  // namespace

// Setting findings come before search findings, and within each group findings follow the order
// the checks run.
std::vector<Finding> Findings(const Diagnosis& d) {
  FindingList out;
  for (const SettingReport& s : d.settings) SourceFindings(out, d, s);
  SearchFindings(out, d);
  return out.Take();
}

}  // namespace doctor
