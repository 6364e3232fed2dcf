// The locator entry against the stand-in runtime: how each attempt finds and
// names the client library, the two synchronous attempts, the one retry after
// a reported failure, what reaches the caller's handler, and how long the
// retry wrapper keeps the caller's handler, options and texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "locator/create_environment.h"
#include "tests/locator/entry_fakes.h"
#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/etw_capture.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/runtime_layout.h"
#include "tests/support/scoped_import_hook.h"
#include "tests/support/test_paths.h"

using entry_fakes::FakeOptions;
using entry_fakes::RecordingHandler;
using locator::LocatorRequest;
using testing_support::EtwCapture;
using testing_support::RegistrySandbox;
using testing_support::RegistryView;
using testing_support::RuntimeLayout;

namespace {

// Keyword mask that SetUp passes to the event capture together with level 5, so each test records
// the locator's events from a fresh session.
constexpr ULONGLONG kLocatorKeyword = 0x0000400000000000ull;
// Version name of the one runtime folder the suite builds; RuntimeKind also writes it as the
// edge-view entry's version value.
constexpr wchar_t kVersion[] = L"120.0.2210.91";
// A folder holding no runtime: naming it as the browser folder makes an attempt fail with
// file-not-found before any export call is made.
constexpr wchar_t kNowhere[] = L"C:\\norvale-entry-no-runtime";
// Root of the machine policy keys; the override test appends the value-key names
// BrowserExecutableFolder and UserDataFolder to it.
constexpr wchar_t kPolicyRoot[] = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";


// Makes chosen loads of a client library by the test executable (and so by
// the locator linked into it) fail, counting from 1 while installed.
class FailingLibraryLoads {
 public:
  // The instance registers itself as the active one before the hook goes in, because the static
  // Load reaches the failing set and the counter only through active_; so only one instance may be
  // installed at a time.
  FailingLibraryLoads(std::set<int> failing, DWORD error) : failing_(std::move(failing)), error_(error) {
    active_ = this;
    hook_ = std::make_unique<testing_support::ScopedImportHook>(nullptr, "kernel32.dll", "LoadLibraryW",
                                                                reinterpret_cast<void*>(&Load));
  }
  // The hook is removed before active_ is cleared, so no hooked call can reach Load while self is
  // null.
  ~FailingLibraryLoads() {
    hook_.reset();
    active_ = nullptr;
  }
  // Tests assert this before counting on any load failing.
  bool Installed() const { return hook_->Installed(); }
  // Counts client-library loads only; other libraries that pass through the hook are not counted.
  int Calls() const { return calls_; }

 private:
  // Counts each load whose path ends with the client library's file name and fails it when the new
  // count is in the set. Example with failing {2}: the first client load goes through, the second
  // sets the chosen last error and returns null, the third goes through again.
  static HMODULE WINAPI Load(LPCWSTR path) {
    FailingLibraryLoads* self = active_;
    // A null path becomes empty text, which cannot match the tail and is passed on unchanged.
    const std::wstring text = path != nullptr ? path : L"";
    const std::wstring tail = L"\\EmbeddedBrowserWebView.dll";
    // The size check keeps compare from starting before the text; a bare file name without a
    // backslash never matches.
    const bool clientLibrary =
        text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    // The && order means the counter moves only for client-library loads.
    if (clientLibrary && self->failing_.count(++self->calls_) != 0) {
      SetLastError(self->error_);
      return nullptr;
    }
    return self->hook_->Original<HMODULE(WINAPI*)(LPCWSTR)>()(path);
  }

  static inline FailingLibraryLoads* active_ = nullptr;
  // Load numbers, counting from 1, that are made to fail.
  std::set<int> failing_;
  // Win32 error set before the null return; ERROR_ACCESS_DENIED surfaces in the locator as
  // E_ACCESSDENIED.
  DWORD error_;
  int calls_ = 0;
  std::unique_ptr<testing_support::ScopedImportHook> hook_;
};

// One runtime folder holding the stand-in, shared by every test: an explicit
// folder names it directly, discovery finds it through the updater entries
// that single tests write.
class EntryAttempts : public testing::Test {
 protected:
  // Built once for the whole suite on the heap; TearDownTestSuite deletes them in reverse order,
  // the client first since it was opened from the folder's library path.
  static void SetUpTestSuite() {
    layout_ = new RuntimeLayout(L"entry-attempts");
    folder_ = new std::wstring(layout_->AddRuntimeFolder(kVersion));
    // Failures here are not asserted; SetUp checks the folder and the client in every test, so
    // each test fails on its own.
    client_ = new StandInClient(RuntimeLayout::ClientLibraryPath(*folder_).c_str());
  }
  static void TearDownTestSuite() {
    delete client_;
    delete folder_;
    delete layout_;
  }
  // Every test starts from a reset journal and a newly enabled capture; an unusable folder or
  // client stops the test before it runs.
  void SetUp() override {
    ASSERT_FALSE(folder_->empty());
    ASSERT_TRUE(client_->Ok());
    client_->Reset();
    etw_.EnableAll(5, kLocatorKeyword);
  }
  void TearDown() override {
    // Nothing the stand-in still holds may outlive the objects of the test.
    EXPECT_TRUE(StandInPumpUntil([] {
      const StandInJournal j = client_->Journal();
      return j.pendingInvokes == 0 && j.heldHandlers == 0;
    }));
    // Reset only after the wait above, so counts left by late deliveries do not carry over.
    client_->Reset();
  }

  // Static so that capture-less lambdas, which must convert to the handler's plain function
  // pointer, can read the journal.
  static StandInJournal Journal() { return client_->Journal(); }
  static void Configure(const StandInConfig& config) { client_->Configure(config); }
  // Dispatches messages until the caller heard something, then a while
  // longer so that a second report would have arrived too.
  bool PumpUntilCallerHears(DWORD timeoutMs = 5000) {
    // The result is that of the first wait only; the extra 200 ms lets a second Invoke arrive, so
    // tests that expect exactly one call would catch a duplicate.
    const bool heard = StandInPumpUntil([this] { return !caller_.calls.empty(); }, timeoutMs);
    StandInPumpFor(200);
    return heard;
  }
  // Keeps the failure events' HRESULTs in capture order, so tests can compare the whole sequence,
  // e.g. {E_ACCESSDENIED, E_UNEXPECTED}.
  std::vector<HRESULT> FailureEvents() const {
    std::vector<HRESULT> results;
    for (const auto& event : etw_.Events()) {
      if (event.Name() == "CreateWebViewEnvironmentError") results.push_back(event.Hresult());
    }
    return results;
  }
  // Every call goes to the per-test caller_, whose references and calls the tests then check.
  HRESULT Create(const wchar_t* folder, const wchar_t* userDataFolder = L"C:\\entry-data",
                 IUnknown* options = nullptr) {
    return locator::CreateEnvironmentWithOptions(folder, userDataFolder, options, &caller_);
  }

  static inline RuntimeLayout* layout_ = nullptr;
  static inline std::wstring* folder_ = nullptr;
  static inline StandInClient* client_ = nullptr;
  RecordingHandler caller_;
  EtwCapture etw_;
};

// Null passes no text, Empty an empty string, Runtime the suite's folder, Nowhere the folder with
// no runtime.
enum class Folder { Null, Empty, Runtime, Nowhere };

struct KindCase {
  const char* name;
  Folder browser;
  Folder downgrade;
  bool useEdgeView;
  INT32 expectedKind;
};
// Lets gtest print the case by its name.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class RuntimeKind : public EntryAttempts, public testing::WithParamInterface<KindCase> {
 protected:
  // The return after the switch covers a value outside the enum.
  const wchar_t* Text(Folder f) const {
    switch (f) {
      case Folder::Null: return nullptr;
      case Folder::Empty: return L"";
      case Folder::Runtime: return folder_->c_str();
      case Folder::Nowhere: return kNowhere;
    }
    return nullptr;
  }
};

TEST_P(RuntimeKind, FollowsHowTheClientLibraryWasFound) {
  const KindCase& c = GetParam();
  // Discovery finds the same runtime: as the per-user stable channel, and
  // for the edge-view flag through the edge-view entry.
  RegistrySandbox registry;
  // The stable-channel client-state entry points at the runtime folder, written in the 32-bit
  // registry view.
  ASSERT_TRUE(registry.SetString(HKEY_CURRENT_USER, RuntimeLayout::ClientStateKey(testing_support::kStableChannel),
                                 L"EBWebView", *folder_, RegistryView::Wow64_32));
  // The edge-view entry takes the parent folder and the version separately; for a folder X\Y the
  // parent is X, and a folder without any backslash would be kept whole since find_last_of gives
  // npos.
  const std::wstring parent = folder_->substr(0, folder_->find_last_of(L'\\'));
  ASSERT_TRUE(registry.SetString(HKEY_CURRENT_USER, RuntimeLayout::EdgeViewKey(), L"location", parent,
                                 RegistryView::Wow64_32));
  ASSERT_TRUE(registry.SetString(HKEY_CURRENT_USER, RuntimeLayout::EdgeViewKey(), L"pv", kVersion,
                                 RegistryView::Wow64_32));

  LocatorRequest request;
  request.browserExecutableFolder = Text(c.browser);
  request.downgradeVersionFolder = Text(c.downgrade);
  request.userDataFolder = L"C:\\kind-data";
  request.useEdgeView = c.useEdgeView;
  // TryCreateEnvironment is a single attempt, so exactly one export call follows.
  EXPECT_EQ(locator::TryCreateEnvironment(request, &caller_), S_OK);

  const StandInJournal j = Journal();
  ASSERT_EQ(j.exportCalls, 1);
  EXPECT_EQ(StandInClient::LastExport(j).runtimeKind, c.expectedKind);
  EXPECT_TRUE(StandInClient::LastExport(j).flag);
  EXPECT_STREQ(StandInClient::LastExport(j).userDataFolder.text, L"C:\\kind-data");
  EXPECT_TRUE(PumpUntilCallerHears());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RuntimeKind,
    testing::Values(KindCase{"BrowserFolder", Folder::Runtime, Folder::Null, false, 1},
                    KindCase{"BrowserFolderEdgeView", Folder::Runtime, Folder::Null, true, 2},
                    KindCase{"DowngradeFolderWinsOverBrowserFolder", Folder::Nowhere, Folder::Runtime, false, 1},
                    KindCase{"DowngradeFolderEdgeView", Folder::Nowhere, Folder::Runtime, true, 2},
                    KindCase{"DowngradeFolderWithEmptyBrowserFolder", Folder::Empty, Folder::Runtime, false, 1},
                    KindCase{"NoFolderDiscovers", Folder::Null, Folder::Null, false, 0},
                    KindCase{"NoFolderDiscoversEdgeView", Folder::Null, Folder::Null, true, 2},
                    KindCase{"EmptyFolderDiscovers", Folder::Empty, Folder::Null, false, 0},
                    KindCase{"EmptyFolderDiscoversEdgeView", Folder::Empty, Folder::Null, true, 2},
                    // The pinned folder is taken whenever it is there, even
                    // empty; empty then means discovery.
                    KindCase{"EmptyDowngradeFolderDiscovers", Folder::Nowhere, Folder::Empty, false, 0}),
    [](const testing::TestParamInfo<KindCase>& info) { return info.param.name; });

// With the edge-view flag a failed attempt writes no event and registers no provider; without it,
// one of each. Events are cleared between the two passes so counts stay per pass.
TEST_F(EntryAttempts, FailedAttemptsWriteOneEventEachUnlessEdgeView) {
  for (const bool edgeView : {false, true}) {
    SCOPED_TRACE(edgeView ? "edge view" : "plain");
    etw_.Clear();
    LocatorRequest request;
    request.browserExecutableFolder = kNowhere;
    request.useEdgeView = edgeView;
    EXPECT_EQ(locator::TryCreateEnvironment(request, &caller_), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(FailureEvents().size(), edgeView ? 0u : 1u);
    EXPECT_EQ(etw_.Registrations().size(), edgeView ? 0u : 1u);
  }
  EXPECT_EQ(Journal().exportCalls, 0);
}

// exportFailCount 1 makes only the first export call fail; the event's fields 1 and 2 hold the
// flags named in the messages.
TEST_F(EntryAttempts, FailedActivationIsReportedAsAFoundClientLibrary) {
  StandInConfig config = {};
  config.exportFailCount = 1;
  config.exportFailResult = E_OUTOFMEMORY;
  Configure(config);
  LocatorRequest request;
  request.browserExecutableFolder = folder_->c_str();
  EXPECT_EQ(locator::TryCreateEnvironment(request, &caller_), E_OUTOFMEMORY);
  ASSERT_EQ(etw_.Events().size(), 1u);
  EXPECT_EQ(etw_.Events()[0].Hresult(), E_OUTOFMEMORY);
  EXPECT_EQ(etw_.Events()[0].UInt8Field(1), 1) << "ClientDllFound";
  EXPECT_EQ(etw_.Events()[0].UInt8Field(2), 0) << "InstalledRuntime";
}

// The full entry retries a synchronous failure at once with a real handler, and only the first
// failure writes an event.
TEST_F(EntryAttempts, SecondSynchronousAttemptRescuesTheFirst) {
  StandInConfig config = {};
  config.exportFailCount = 1;
  config.exportFailResult = E_OUTOFMEMORY;
  Configure(config);

  EXPECT_EQ(Create(folder_->c_str()), S_OK);
  const StandInJournal j = Journal();
  ASSERT_EQ(j.exportCalls, 2);
  EXPECT_EQ(j.exports[0].result, E_OUTOFMEMORY);
  EXPECT_FALSE(j.exports[1].handlerWasNull);
  EXPECT_EQ(FailureEvents(), std::vector<HRESULT>{E_OUTOFMEMORY});

  ASSERT_TRUE(PumpUntilCallerHears());
  ASSERT_EQ(caller_.calls.size(), 1u);
  EXPECT_EQ(caller_.calls[0].code, S_OK);
  EXPECT_TRUE(caller_.calls[0].environmentAnswers);
}

TEST_F(EntryAttempts, BothSynchronousAttemptsFailingReturnTheSecondResult) {
  StandInConfig config = {};
  config.exportFailCount = 1;
  config.exportFailResult = E_UNEXPECTED;
  Configure(config);
  HRESULT hr;
  {
    // The first attempt cannot load the client library at all; the second
    // reaches it and is refused.
    FailingLibraryLoads loads({1}, ERROR_ACCESS_DENIED);
    ASSERT_TRUE(loads.Installed());
    // The hook is gone at the end of this block, before any pumping.
    hr = Create(folder_->c_str());
  }
  EXPECT_EQ(hr, E_UNEXPECTED);
  EXPECT_EQ(FailureEvents(), (std::vector<HRESULT>{E_ACCESSDENIED, E_UNEXPECTED}));
  EXPECT_EQ(Journal().exportCalls, 1);

  EXPECT_FALSE(PumpUntilCallerHears(300)) << "a synchronous failure is the caller's result, not a report";
  EXPECT_EQ(caller_.References(), 1) << "the wrapper died with the entry";
}

// kStandInAlways makes every export call fail; the entry still stops after two.
TEST_F(EntryAttempts, NeverMoreThanTwoSynchronousAttempts) {
  StandInConfig config = {};
  config.exportFailCount = kStandInAlways;
  config.exportFailResult = E_FAIL;
  Configure(config);
  EXPECT_EQ(Create(folder_->c_str()), E_FAIL);
  EXPECT_EQ(Journal().exportCalls, 2);
  EXPECT_EQ(FailureEvents().size(), 2u);
}

// The failed report reaches the wrapper, which starts a second export; the caller is invoked only
// after that, so the export count seen inside Invoke is 2.
TEST_F(EntryAttempts, OneReportedFailureIsRetriedBeforeTheCallerHearsAnything) {
  StandInConfig config = {};
  config.environmentReportFailCount = 1;
  config.environmentReportResult = E_ABORT;
  Configure(config);
  // -1 shows if the callback never ran.
  LONG exportsWhenCallerHeard = -1;
  caller_.onInvokeContext = &exportsWhenCallerHeard;
  caller_.onInvoke = [](void* context) { *static_cast<LONG*>(context) = Journal().exportCalls; };

  EXPECT_EQ(Create(folder_->c_str()), S_OK);
  ASSERT_TRUE(PumpUntilCallerHears());

  ASSERT_EQ(caller_.calls.size(), 1u) << "the reported failure was not passed on";
  EXPECT_EQ(caller_.calls[0].code, S_OK);
  EXPECT_TRUE(caller_.calls[0].environmentAnswers);
  EXPECT_EQ(exportsWhenCallerHeard, 2);
  const StandInJournal j = Journal();
  // Two deliveries: the failed report to the wrapper, then the success passed on to the caller.
  ASSERT_EQ(j.invokesDelivered, 2);
  EXPECT_EQ(j.invokes[0].errorCode, E_ABORT);
  EXPECT_EQ(j.invokes[0].handlerResult, S_OK) << "the wrapper's Invoke answers S_OK";
  EXPECT_EQ(j.exports[1].runtimeKind, 1);
  EXPECT_FALSE(j.exports[1].handlerWasNull);
  EXPECT_TRUE(FailureEvents().empty()) << "a reported failure is not a failed attempt";
}

// reportFailCount reports fail with E_ABORT; reportWithObject sends an environment with the
// failure; noInterfaceCount environments refuse the interface.
struct ReportCase {
  const char* name;
  LONG reportFailCount;
  BOOL reportWithObject;
  LONG noInterfaceCount;
  HRESULT expectedCode;
  bool expectEnvironment;
  LONG expectedExports;
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportedOutcome : public EntryAttempts, public testing::WithParamInterface<ReportCase> {};

TEST_P(ReportedOutcome, ReachesTheCallerOnce) {
  const ReportCase& c = GetParam();
  StandInConfig config = {};
  config.environmentReportFailCount = c.reportFailCount;
  config.environmentReportResult = E_ABORT;
  config.environmentReportWithObject = c.reportWithObject;
  config.environmentNoInterfaceCount = c.noInterfaceCount;
  Configure(config);

  EXPECT_EQ(Create(folder_->c_str()), S_OK);
  ASSERT_TRUE(PumpUntilCallerHears());
  ASSERT_EQ(caller_.calls.size(), 1u);
  EXPECT_EQ(caller_.calls[0].code, c.expectedCode);
  EXPECT_EQ(caller_.calls[0].environment != nullptr, c.expectEnvironment);
  EXPECT_EQ(caller_.calls[0].environmentAnswers, c.expectEnvironment);
  EXPECT_EQ(Journal().exportCalls, c.expectedExports);
}

// One failed report is retried, so a count of 2 lets the second failure reach the caller; a
// failure carrying a usable object is passed on as S_OK.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportedOutcome,
    testing::Values(ReportCase{"Success", 0, FALSE, 0, S_OK, true, 1},
                    ReportCase{"SuccessWithoutEnvironmentInterface", 0, FALSE, 1, E_NOINTERFACE, false, 1},
                    ReportCase{"SecondFailureUnchanged", 2, FALSE, 0, E_ABORT, false, 2},
                    ReportCase{"SecondFailureWithUsableEnvironment", 2, TRUE, 0, S_OK, true, 2}),
    [](const testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

// The report fails once and the retry's load, the second client load, is refused; the entry
// already returned S_OK, so the caller hears E_ACCESSDENIED with no environment, and one failure
// event is written.
TEST_F(EntryAttempts, RetryThatCannotStartReportsItsResult) {
  StandInConfig config = {};
  config.environmentReportFailCount = 1;
  config.environmentReportResult = E_ABORT;
  Configure(config);
  FailingLibraryLoads loads({2}, ERROR_ACCESS_DENIED);
  ASSERT_TRUE(loads.Installed());

  EXPECT_EQ(Create(folder_->c_str()), S_OK);
  ASSERT_TRUE(PumpUntilCallerHears());
  EXPECT_EQ(loads.Calls(), 2);
  ASSERT_EQ(caller_.calls.size(), 1u);
  EXPECT_EQ(caller_.calls[0].code, E_ACCESSDENIED);
  EXPECT_EQ(caller_.calls[0].environment, nullptr);
  EXPECT_EQ(FailureEvents(), std::vector<HRESULT>{E_ACCESSDENIED});
}

TEST_F(EntryAttempts, WrapperHoldsCallerAndOptionsUntilTheRuntimeLetsGo) {
  FakeOptions options;
  struct Seen {
    RecordingHandler* caller;
    FakeOptions* options;
    LONG callerRefs = 0;
    LONG optionsRefs = 0;
  } seen{&caller_, &options};
  caller_.onInvokeContext = &seen;
  caller_.onInvoke = [](void* context) {
    auto* s = static_cast<Seen*>(context);
    s->callerRefs = s->caller->References();
    s->optionsRefs = s->options->References();
  };

  EXPECT_EQ(Create(folder_->c_str(), L"C:\\entry-data", options.Unknown()), S_OK);
  // Only the stand-in holds the wrapper now, and the wrapper holds both.
  EXPECT_EQ(Journal().heldHandlers, 1);
  EXPECT_EQ(caller_.References(), 2);
  EXPECT_EQ(options.References(), 2);

  ASSERT_TRUE(StandInPumpUntil([] {
    const StandInJournal j = Journal();
    return j.invokesDelivered == 1 && j.heldHandlers == 0;
  }));
  EXPECT_EQ(seen.callerRefs, 2) << "still held while the outcome was delivered";
  EXPECT_EQ(seen.optionsRefs, 2);
  EXPECT_EQ(caller_.References(), 1);
  EXPECT_EQ(options.References(), 1);
  // The options object reaches the client library as the same pointer.
  EXPECT_EQ(StandInClient::LastExport(Journal()).environmentOptions, options.Unknown());
}

// Texts as a caller hands them over: owned by the caller, and gone or
// changed once the entry has returned.
struct TextCase {
  const char* name;
  const wchar_t* userDataFolder;  // null: none
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// Heap copies of the texts are overwritten and freed before the retry runs, so the retry must use
// the wrapper's own copies.
class RetryTexts : public EntryAttempts, public testing::WithParamInterface<TextCase> {};

TEST_P(RetryTexts, RetryAfterTheEntryReturnedSeesTheSameTexts) {
  const TextCase& c = GetParam();
  StandInConfig config = {};
  config.environmentReportFailCount = 1;
  config.environmentReportResult = E_ABORT;
  Configure(config);

  // One more character for the terminator; wmemset later overwrites only the characters, not it.
  auto folder = std::make_unique<wchar_t[]>(folder_->size() + 1);
  wcscpy(folder.get(), folder_->c_str());
  std::unique_ptr<wchar_t[]> data;
  if (c.userDataFolder != nullptr) {
    data = std::make_unique<wchar_t[]>(wcslen(c.userDataFolder) + 1);
    wcscpy(data.get(), c.userDataFolder);
  }
  EXPECT_EQ(Create(folder.get(), data.get()), S_OK);
  // The caller scribbles over its texts and frees them.
  wmemset(folder.get(), L'#', folder_->size());
  folder.reset();
  if (data != nullptr) {
    wmemset(data.get(), L'#', wcslen(c.userDataFolder));
    data.reset();
  }

  ASSERT_TRUE(PumpUntilCallerHears());
  EXPECT_EQ(caller_.calls[0].code, S_OK);
  const StandInJournal j = Journal();
  ASSERT_EQ(j.exportCalls, 2);
  const StandInExportCall& retry = j.exports[1];
  EXPECT_EQ(retry.runtimeKind, 1) << "the browser folder was kept";
  // Null must stay null and empty must stay empty rather than becoming null.
  EXPECT_EQ(retry.userDataFolder.wasNull, c.userDataFolder == nullptr);
  if (c.userDataFolder != nullptr) {
    EXPECT_STREQ(retry.userDataFolder.text, c.userDataFolder);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RetryTexts,
                         testing::Values(TextCase{"Text", L"C:\\Users\\someone\\entry data"},
                                         TextCase{"EmptyStaysEmpty", L""}, TextCase{"NullStaysNull", nullptr}),
                         [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// Policy values set the browser folder to the runtime and the user data folder to C:\policy data;
// the sandbox removes them when this block ends, before the retry, so both exports must still show
// the policy texts.
TEST_F(EntryAttempts, RetryAfterTheEntryReturnedSeesTheOverriddenTexts) {
  StandInConfig config = {};
  config.environmentReportFailCount = 1;
  config.environmentReportResult = E_ABORT;
  Configure(config);
  {
    // Machine policies replace both folders; their texts live only as long
    // as the entry call, and the policies are gone before the retry.
    RegistrySandbox policies;
    ASSERT_TRUE(policies.SetString(HKEY_LOCAL_MACHINE, std::wstring(kPolicyRoot) + L"BrowserExecutableFolder", L"*",
                                   *folder_));
    ASSERT_TRUE(policies.SetString(HKEY_LOCAL_MACHINE, std::wstring(kPolicyRoot) + L"UserDataFolder",
                                   testing_support::TestExeName(), L"C:\\policy data"));
    EXPECT_EQ(Create(nullptr, L"C:\\caller data"), S_OK);
  }
  ASSERT_TRUE(PumpUntilCallerHears());
  EXPECT_EQ(caller_.calls[0].code, S_OK);
  const StandInJournal j = Journal();
  ASSERT_EQ(j.exportCalls, 2);
  // Both the first attempt and the retry are checked the same way.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "first attempt" : "retry");
    EXPECT_EQ(j.exports[i].runtimeKind, 1);
    EXPECT_STREQ(j.exports[i].userDataFolder.text, L"C:\\policy data");
  }
}

}  // namespace
