// The locator's two ETW events as a trace would receive them: the provider's
// identity, the metadata and field bytes on the wire, which enablements let an
// event through, and the register/unregister bracket around every event.
#include "locator/telemetry.h"

#include <windows.h>
#include <bcrypt.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/etw_capture.h"
#include "tests/support/scoped_import_hook.h"
#include "tests/support/system_call_recorder.h"
#include "tests/support/test_paths.h"

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

namespace {

// The keyword every event carries; the enablement cases match their masks against it.
constexpr ULONGLONG kKeyword = 0x0000400000000000ull;
// Used twice: hashed into the provider GUID and written into the provider metadata.
constexpr char kProviderName[] = "Microsoft.MSEdgeWebView.Loader";

// --- An independent TraceLogging encoder, written from the wire format -----

class Blob {
 public:
  // Each appender returns the blob, so chained calls lay bytes down in wire order.
  Blob& Byte(uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  Blob& Raw(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
  }
  // Names go out with their terminating zero byte.
  Blob& Text(const char* text) { return Raw(text, strlen(text) + 1); }
  // Low byte first: 19 becomes 0x13, 0x00.
  Blob& U16(uint16_t value) { return Byte(value & 0xFF).Byte(value >> 8); }
  // A field: its name, then the in-type, with the out-type when it has one.
  Blob& Field(const char* name, uint8_t inType, int outType = -1) {
    Text(name).Byte(inType);
    // The default of -1 means no out-type byte; any value from 0 to 255 is appended.
    if (outType >= 0) Byte(static_cast<uint8_t>(outType));
    return *this;
  }
  // The blob preceded by its 16-bit total size.
  Bytes Sized() const {
    // The size counts its own two bytes: 50 content bytes give 52, written low byte then high.
    const size_t total = bytes_.size() + 2;
    Bytes all(total);
    all[0] = static_cast<uint8_t>(total & 0xFF);
    all[1] = static_cast<uint8_t>(total >> 8);
    memcpy(all.data() + 2, bytes_.data(), bytes_.size());
    return all;
  }

 private:
  Bytes bytes_;
};

// Layout: size, the 31-byte name with its zero, then a 19-byte trait. That trait is made of its 2
// length bytes, one type byte and the 16-byte group GUID, for a total of 52.
Bytes ProviderMetadata() {
  const GUID group = {0x4F50731A, 0x89CF, 0x4782, {0xB3, 0xE0, 0xDC, 0xE8, 0xC9, 0x04, 0x76, 0xBA}};
  return Blob().Text(kProviderName).U16(19).Byte(1).Raw(&group, sizeof(group)).Sized();
}

// Layout: size, a zero byte, the 30-byte name, then the fields in the order their descriptors are
// sent. The sizes 2+1+30+10+17+19+16 give the 95 asserted later.
Bytes ErrorEventMetadata() {
  return Blob()
      .Byte(0)
      .Text("CreateWebViewEnvironmentError")
      .Field("HRESULT", 0x87, 0x0F)
      .Field("ClientDllFound", 0x84, 0x03)
      .Field("InstalledRuntime", 0x84, 0x03)
      .Field("PartA_PrivTags", 0x0A)
      .Sized();
}

// Sizes 2+1+23+9+8+10+16 give the 69 asserted later.
Bytes PolicyEventMetadata() {
  return Blob()
      .Byte(0)
      .Text("DowngradeVersionPolicy")
      .Field("Message", 0x02)
      .Field("Detail", 0x01)
      .Field("Applied", 0x84, 0x03)
      .Field("PartA_PrivTags", 0x0A)
      .Sized();
}

template <typename T>
Bytes ValueBytes(T value) {
  // The value's bytes in host order, which is little-endian on Windows, so E_FAIL-style HRESULTs
  // are written low byte first.
  Bytes bytes(sizeof(T));
  memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// Includes the terminating zero; a null message is expected as the single byte {0}.
Bytes AnsiBytes(const char* text) {
  return Bytes(reinterpret_cast<const uint8_t*>(text), reinterpret_cast<const uint8_t*>(text) + strlen(text) + 1);
}

Bytes WideBytes(const wchar_t* text) {
  Bytes bytes;
  for (const wchar_t* p = text;; ++p) {
    bytes.push_back(static_cast<uint8_t>(*p & 0xFF));
    bytes.push_back(static_cast<uint8_t>(*p >> 8));
    if (*p == L'\0') break;
  }
  return bytes;
}

// Every event carries this value as its last, 64-bit field.
const Bytes kPrivacyTags = ValueBytes<uint64_t>(0x0000000001000000ull);

// --- Name-based provider GUID, derived with the system's SHA-1 -------------

Bytes Sha1(const Bytes& input) {
  // Returns an empty vector on any failure, so the caller's size check reports it.
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  Bytes digest(20);
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0) != 0) return {};
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  ok = ok && BCryptHashData(hash, const_cast<PUCHAR>(input.data()), static_cast<ULONG>(input.size()), 0) == 0;
  ok = ok && BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0;
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok ? digest : Bytes{};
}

TEST(TelemetryProviderIdentity, GuidIsTheNameBasedDerivationOfTheProviderName) {
  // The hash input is this fixed 16-byte prefix followed by the name, upper-cased and encoded as
  // UTF-16 big-endian.
  Bytes input = {0x48, 0x2C, 0x2D, 0xB2, 0xC3, 0x90, 0x47, 0xC8,
                 0x87, 0xF8, 0x1A, 0x15, 0xBF, 0xC1, 0x30, 0xFB};
  for (const char* p = kProviderName; *p != '\0'; ++p) {
    // Only a to z are mapped, which covers every letter in the name.
    const char upper = (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
    input.push_back(0);  // UTF-16 big-endian: high byte first
    input.push_back(static_cast<uint8_t>(upper));
  }
  Bytes digest = Sha1(input);
  ASSERT_EQ(digest.size(), 20u) << "SHA-1 unavailable";
  // Keeps the low nibble of byte 7 and sets the high nibble to 5, e.g. 0xA3 becomes 0x53. The
  // first 16 digest bytes are then copied directly into the GUID's memory.
  digest[7] = static_cast<uint8_t>((digest[7] & 0x0F) | 0x50);
  GUID derived;
  memcpy(&derived, digest.data(), sizeof(derived));
  EXPECT_TRUE(IsEqualGUID(derived, locator::kTelemetryProviderId));
}

// --- The events as written --------------------------------------------------

enum class Kind { Error, PolicyNotApplied, PolicyApplied };

// Fixed arguments per kind. By the cases below, the error goes out at level 2, the not-applied
// policy at 3 and the applied policy at 4.
void Emit(Kind kind) {
  switch (kind) {
    case Kind::Error:
      locator::TraceCreateEnvironmentError(E_FAIL, true, true);
      break;
    case Kind::PolicyNotApplied:
      locator::TraceDowngradeVersionPolicy("Invalid version format", L"1.x", false);
      break;
    case Kind::PolicyApplied:
      locator::TraceDowngradeVersionPolicy("Policy applied (exact)", L"C:\\rt\\120.0.1.2", true);
      break;
  }
}

// This order matches the writtenLevels lists in the enablement cases.
const Kind kAllKinds[] = {Kind::Error, Kind::PolicyNotApplied, Kind::PolicyApplied};

class TelemetryTest : public ::testing::Test {
 protected:
  // If the capture cannot be installed, the fixture fails before any event reaches real ETW.
  void SetUp() override { ASSERT_TRUE(etw_.Installed()); }

  EtwCapture etw_;
};

struct EventCase {
  const char* label;
  std::function<void()> emit;
  UCHAR level;
  Bytes eventMetadata;
  std::vector<Bytes> fields;
};

// Each event must arrive as six data descriptors with types 2, 1, 0, 0, 0, 0. These are the
// provider metadata, the event metadata and four fields, ending with the privacy tags. The
// descriptor is fixed apart from its level. A null detail is expected as an empty wide string {0,
// 0}, and bools as one byte.
TEST_F(TelemetryTest, EachEventGoesOutAsSixDescriptorsWithItsMetadataAndFields) {
  const EventCase cases[] = {
      {"error, dll found by discovery",
       [] { locator::TraceCreateEnvironmentError(static_cast<HRESULT>(0x8007007E), true, true); }, 2,
       ErrorEventMetadata(),
       {ValueBytes<int32_t>(static_cast<int32_t>(0x8007007E)), {1}, {1}, kPrivacyTags}},
      {"error, explicit folder without dll",
       [] { locator::TraceCreateEnvironmentError(static_cast<HRESULT>(0x80070002), false, false); }, 2,
       ErrorEventMetadata(),
       {ValueBytes<int32_t>(static_cast<int32_t>(0x80070002)), {0}, {0}, kPrivacyTags}},
      {"policy applied",
       [] { locator::TraceDowngradeVersionPolicy("Policy applied (exact)", L"C:\\rt\\120.0.1.2", true); }, 4,
       PolicyEventMetadata(),
       {AnsiBytes("Policy applied (exact)"), WideBytes(L"C:\\rt\\120.0.1.2"), {1}, kPrivacyTags}},
      {"policy not applied, no detail",
       [] { locator::TraceDowngradeVersionPolicy("Version value is empty", nullptr, false); }, 3,
       PolicyEventMetadata(),
       {AnsiBytes("Version value is empty"), {0, 0}, {0}, kPrivacyTags}},
      {"policy, neither message nor detail",
       [] { locator::TraceDowngradeVersionPolicy(nullptr, nullptr, false); }, 3, PolicyEventMetadata(),
       {{0}, {0, 0}, {0}, kPrivacyTags}},
      {"policy, detail beyond ASCII",
       [] { locator::TraceDowngradeVersionPolicy(nullptr, L"C:\\\u00E9\u20AC\\x", false); }, 3,
       PolicyEventMetadata(),
       {{0}, WideBytes(L"C:\\\u00E9\u20AC\\x"), {0}, kPrivacyTags}},
  };
  const Bytes providerMetadata = ProviderMetadata();
  // The sizes are checked up front, so a miscounted encoder fails here rather than as a byte
  // mismatch in every case.
  ASSERT_EQ(providerMetadata.size(), 52u);
  ASSERT_EQ(ErrorEventMetadata().size(), 95u);
  ASSERT_EQ(PolicyEventMetadata().size(), 69u);

  // Level 0 admits every level, so each case's event is written.
  etw_.EnableAll(0, kKeyword);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clearing makes Events()[0] the current case's event.
    etw_.Clear();
    c.emit();
    ASSERT_EQ(etw_.Events().size(), 1u);
    const EtwEvent& event = etw_.Events()[0];
    EXPECT_EQ(event.descriptor.Id, 0);
    EXPECT_EQ(event.descriptor.Version, 0);
    EXPECT_EQ(event.descriptor.Channel, 11);
    EXPECT_EQ(event.descriptor.Level, c.level);
    EXPECT_EQ(event.descriptor.Opcode, 0);
    EXPECT_EQ(event.descriptor.Task, 0);
    EXPECT_EQ(event.descriptor.Keyword, kKeyword);
    EXPECT_TRUE(event.activityIdNull);
    EXPECT_TRUE(event.relatedActivityIdNull);
    ASSERT_EQ(event.count, 6u);
    ASSERT_EQ(event.data.size(), 6u);
    const uint8_t types[6] = {2, 1, 0, 0, 0, 0};
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(event.data[i].type, types[i]) << "descriptor " << i;
      // The declared size must match the captured byte count.
      EXPECT_EQ(event.data[i].size, event.data[i].bytes.size()) << "descriptor " << i;
    }
    EXPECT_EQ(event.data[0].bytes, providerMetadata);
    EXPECT_EQ(event.data[1].bytes, c.eventMetadata);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(event.data[2 + i].bytes, c.fields[i]) << "field " << i;
  }
}

// Reads the written fields back through the capture's decoder. For the error event, fields 1 and 2
// are the two bools and field 3 the privacy tags; for the policy event, field 2 is Applied.
TEST_F(TelemetryTest, DecodedFieldsReadBackAsTheArguments) {
  etw_.EnableAll(0, kKeyword);
  locator::TraceCreateEnvironmentError(static_cast<HRESULT>(0x8007007F), true, false);
  locator::TraceDowngradeVersionPolicy("EBWebView is empty", L"HKLM\\x", false);
  ASSERT_EQ(etw_.Events().size(), 2u);
  const EtwEvent& error = etw_.Events()[0];
  EXPECT_EQ(error.Name(), "CreateWebViewEnvironmentError");
  EXPECT_EQ(error.Hresult(), static_cast<HRESULT>(0x8007007F));
  EXPECT_EQ(error.UInt8Field(1), 1);
  EXPECT_EQ(error.UInt8Field(2), 0);
  EXPECT_EQ(error.UInt64Field(3), 0x0000000001000000ull);
  const EtwEvent& policy = etw_.Events()[1];
  EXPECT_EQ(policy.Name(), "DowngradeVersionPolicy");
  EXPECT_EQ(policy.Message(), "EBWebView is empty");
  EXPECT_EQ(policy.Detail(), L"HKLM\\x");
  EXPECT_EQ(policy.UInt8Field(2), 0);
}

// --- Which enablements let which event through -----------------------------

struct EnableCase {
  const char* label;
  EtwEnableSettings settings;
  std::vector<UCHAR> writtenLevels;  // of the error (2), not-applied (3), applied (4) events
};

// Level L admits events whose level is at most L, and 0 admits all, so level 3 lets 2 and 3
// through but not 4. Match-any must share a bit with kKeyword. A non-zero match-all must lie
// wholly within the event's keyword.
TEST_F(TelemetryTest, AnEventIsWrittenOnlyWhenATraceEnablesItsLevelAndKeyword) {
  const EnableCase cases[] = {
      {"no trace enables the provider", {false, 0, 0, 0}, {}},
      {"level 0 enables every level", {true, 0, kKeyword, 0}, {2, 3, 4}},
      {"level 2 (error)", {true, 2, kKeyword, 0}, {2}},
      {"level 3 (warning)", {true, 3, kKeyword, 0}, {2, 3}},
      {"level 4 (informational)", {true, 4, kKeyword, 0}, {2, 3, 4}},
      {"level 1 (critical) is below every event", {true, 1, kKeyword, 0}, {}},
      {"match-any lacks the keyword", {true, 0, ~kKeyword, 0}, {}},
      {"match-any is zero", {true, 0, 0, 0}, {}},
      {"match-any holds the keyword among others", {true, 4, kKeyword | 0x1, 0}, {2, 3, 4}},
      {"match-all is exactly the keyword", {true, 4, kKeyword, kKeyword}, {2, 3, 4}},
      {"match-all asks for an extra bit", {true, 0, kKeyword, kKeyword | 0x1}, {}},
      {"match-all asks only for another bit", {true, 0, ~0ull, 0x8000000000000000ull}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    etw_.Clear();
    etw_.SetEnableSettings(c.settings);
    // The three kinds go out in the order error, not-applied, applied, which is the order of the
    // expected levels.
    for (Kind kind : kAllKinds) Emit(kind);
    std::vector<UCHAR> levels;
    for (const auto& event : etw_.Events()) levels.push_back(event.descriptor.Level);
    EXPECT_EQ(levels, c.writtenLevels);
    // Enabled or not, every event is bracketed by its own registration.
    EXPECT_EQ(etw_.Registrations().size(), 3u);
    EXPECT_EQ(etw_.Unregistrations().size(), 3u);
  }
}

// Each event registers anew, and only the first registration receives the enablement; after it is
// cleared, the next two events are not written.
TEST_F(TelemetryTest, AnEnablementLastsOnlyForTheRegistrationThatReceivedIt) {
  etw_.EnableAll(0, kKeyword);
  Emit(Kind::Error);
  etw_.SetEnableSettings({});  // the trace is gone before the next event
  Emit(Kind::Error);
  Emit(Kind::PolicyApplied);
  EXPECT_EQ(etw_.Events().size(), 1u);
}

// --- The register / unregister bracket -------------------------------------

TEST_F(TelemetryTest, RegistersJustBeforeAndUnregistersJustAfterEachEvent) {
  using K = EtwCallKind;
  Emit(Kind::Error);
  Emit(Kind::PolicyNotApplied);
  // With nothing enabled, an event costs Register, SetInformation and Unregister, with no Write.
  EXPECT_EQ(etw_.Calls(), (std::vector<K>{K::Register, K::SetInformation, K::Unregister,
                                          K::Register, K::SetInformation, K::Unregister}));
  etw_.Clear();
  etw_.EnableAll(0, kKeyword);
  Emit(Kind::PolicyApplied);
  EXPECT_EQ(etw_.Calls(), (std::vector<K>{K::Register, K::SetInformation, K::Write, K::Unregister}));

  const EtwRegistration& registration = etw_.Registrations().at(0);
  EXPECT_TRUE(IsEqualGUID(registration.providerId, locator::kTelemetryProviderId));
  EXPECT_EQ(registration.callback, &locator::ProviderEnableCallback);
  // Zero means the record held no handle when Register was called.
  EXPECT_EQ(registration.handleSlotBefore, 0u) << "registered while still holding a handle";
  // The write, the unregistration and the traits all use the handle that Register returned.
  EXPECT_EQ(etw_.Events().at(0).handle, registration.handle);
  EXPECT_EQ(etw_.Unregistrations().at(0), registration.handle);
  const EtwSetInformation& traits = etw_.SetInformations().at(0);
  EXPECT_EQ(traits.handle, registration.handle);
  // The traits are set with information class 2 and the same bytes as ProviderMetadata().
  EXPECT_EQ(traits.informationClass, 2);
  EXPECT_EQ(traits.bytes, ProviderMetadata());

  // The context is the provider record; between events it is at rest.
  const auto* record = static_cast<const locator::TelemetryProvider*>(registration.context);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->levelPlusOne, 0u);
  EXPECT_EQ(record->registrationHandle, 0u);
  EXPECT_EQ(record->chainedCallback, nullptr);
  EXPECT_EQ(record->chainedContext, nullptr);
  ASSERT_NE(record->metadata, nullptr);
  EXPECT_EQ(Bytes(record->metadata, record->metadata + 52), ProviderMetadata());
}

TEST_F(TelemetryTest, AFailedRegistrationWritesNothingAndLeavesNothingToUndo) {
  etw_.EnableAll(0, kKeyword);
  etw_.FailRegistration(ERROR_ACCESS_DENIED);
  for (Kind kind : kAllKinds) Emit(kind);
  // A failed Register is the event's only ETW call: no traits, no write, no unregistration.
  EXPECT_EQ(etw_.Calls(), std::vector<EtwCallKind>(3, EtwCallKind::Register));

  etw_.Clear();
  // ERROR_SUCCESS lets registration succeed again. The zero handle slot shows that the failed
  // attempts left no handle behind.
  etw_.FailRegistration(ERROR_SUCCESS);
  Emit(Kind::Error);
  ASSERT_EQ(etw_.Registrations().size(), 1u);
  EXPECT_EQ(etw_.Registrations()[0].handleSlotBefore, 0u);
  EXPECT_EQ(etw_.Events().size(), 1u);
}

// Without the "EventRegister" export the events are dropped before any ETW call.
FARPROC WINAPI GetProcAddressWithoutEventRegister(HMODULE module, LPCSTR name);
// The hook target is a plain WINAPI function with no context, so it reaches its hook through this
// global, which is set only while the test's hook is alive.
ScopedImportHook* g_getProcAddressHook = nullptr;

FARPROC WINAPI GetProcAddressWithoutEventRegister(HMODULE module, LPCSTR name) {
  // Values up to 0xFFFF are ordinals, not string pointers, so strcmp runs only on real names.
  if (reinterpret_cast<uintptr_t>(name) > 0xFFFF && strcmp(name, "EventRegister") == 0) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return g_getProcAddressHook->Original<FARPROC(WINAPI*)(HMODULE, LPCSTR)>()(module, name);
}

TEST_F(TelemetryTest, WithoutTheEventRegisterExportNothingIsRegistered) {
  ScopedImportHook hook(nullptr, "KERNEL32.dll", "GetProcAddress",
                        reinterpret_cast<void*>(&GetProcAddressWithoutEventRegister));
  ASSERT_TRUE(hook.Installed());
  g_getProcAddressHook = &hook;
  etw_.EnableAll(0, kKeyword);
  for (Kind kind : kAllKinds) Emit(kind);
  g_getProcAddressHook = nullptr;
  // Not even Register is called once the export lookup fails.
  EXPECT_TRUE(etw_.Calls().empty());
}

// --- The enable callback on its own ----------------------------------------

TEST(ProviderEnableCallback, AppliesEnableAndDisableAndIgnoresOtherCodes) {
  struct Case {
    const char* label;
    ULONG controlCode;
    UCHAR level;
    uint32_t levelPlusOne;
    uint64_t keywordAny;
    uint64_t keywordAll;
  };
  // Every case starts from a record enabled at level 6 with keywords 0xA/0xB.
  const Case cases[] = {
      {"enable at level 0: every level", 1, 0, 256, 0x1111, 0x2222},
      {"enable at level 4", 1, 4, 5, 0x1111, 0x2222},
      {"enable at level 255", 1, 255, 256, 0x1111, 0x2222},
      {"disable", 0, 4, 0, 0xA, 0xB},
      {"capture state", 2, 4, 7, 0xA, 0xB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case starts enabled at level 6 (levelPlusOne 7) with keywords 0xA and 0xB.
    locator::TelemetryProvider record{7, nullptr, 0xA, 0xB, 0, nullptr, nullptr};
    // The callback is passed level c.level with keywords 0x1111 and 0x2222 in every case. Code 1
    // stores level + 1, except that level 0 stores 256. Code 0 zeroes only levelPlusOne. Code 2
    // changes nothing.
    locator::ProviderEnableCallback(nullptr, c.controlCode, c.level, 0x1111, 0x2222, nullptr, &record);
    EXPECT_EQ(record.levelPlusOne, c.levelPlusOne);
    EXPECT_EQ(record.keywordAny, c.keywordAny);
    EXPECT_EQ(record.keywordAll, c.keywordAll);
  }
  // Without a record there is nothing to update, and nothing to crash on.
  locator::ProviderEnableCallback(nullptr, 1, 4, kKeyword, 0, nullptr, nullptr);
}

// --- First use of ADVAPI32, observed in a fresh process ---------------------
//
// Each operation loads ADVAPI32 once per process. Only a process in which
// neither operation has run yet shows that, so the parent test runs one
// child case per fresh process of this executable; the child cases skip
// themselves unless they were started that way.

constexpr wchar_t kChildResultVariable[] = L"NORVALE_TELEMETRY_CHILD_RESULT";

std::wstring ChildResultPath() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(kChildResultVariable, path, MAX_PATH);
  // An empty result means either the variable is unset or its value does not fit in MAX_PATH; in
  // both cases the process is not treated as a child.
  return n > 0 && n < MAX_PATH ? std::wstring(path, n) : std::wstring();
}

// If the file cannot be created, nothing is written and the parent reads an empty result.
void ReportChildResult() {
  HANDLE file = CreateFileW(ChildResultPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const char* text = ::testing::Test::HasFailure() ? "failed" : "ok";
  DWORD written = 0;
  WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
  CloseHandle(file);
}

// Starts this executable again, filtered to one TelemetryFreshProcess case. The scoped variable is
// set only around the spawn, and the child inherits it because no environment is passed. Waits up
// to 45 seconds and returns what the child wrote, or an empty string.
std::string RunChildCase(const std::string& testName) {
  const std::wstring folder = MakeScratchDir(L"telemetry-child");
  const std::wstring resultPath = folder + L"\\result.txt";
  std::string result;
  {
    ScopedEnvironmentVariable variable(kChildResultVariable, resultPath.c_str());
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(exe) + L"\" --gtest_filter=TelemetryFreshProcess." +
                               std::wstring(testName.begin(), testName.end());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(exe, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process)) {
      WaitForSingleObject(process.hProcess, 45000);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  HANDLE file = CreateFileW(resultPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    char buffer[16] = {};
    DWORD read = 0;
    // At most 15 bytes are read, which is enough for "failed".
    ReadFile(file, buffer, sizeof(buffer) - 1, &read, nullptr);
    result.assign(buffer, read);
    CloseHandle(file);
  }
  // The scratch folder is removed whatever the result.
  RemoveTree(folder);
  return result;
}

TEST(TelemetryFirstUse, EachOperationLoadsAdvapi32OnceFromTheSystemFolder) {
  for (const char* child : {"LoadsOncePerOperation", "WithoutAdvapi32NothingIsRegistered"}) {
    EXPECT_EQ(RunChildCase(child), "ok") << child;
  }
}

class TelemetryFreshProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Outside a child run the case is skipped, so a normal run never records ADVAPI32 loads that
    // earlier tests already caused.
    if (ChildResultPath().empty()) GTEST_SKIP() << "runs only as a child of TelemetryFirstUse";
  }
  void TearDown() override {
    // Reporting happens after the test body, so HasFailure reflects the whole case.
    if (!ChildResultPath().empty()) ReportChildResult();
  }
};

// Either LoadLibrary form counts, and the name match ignores case.
std::vector<RecordedCall> Advapi32Loads(const SystemCallRecorder& recorder) {
  std::vector<RecordedCall> loads;
  for (const auto& call : recorder.Calls()) {
    if ((call.function == "LoadLibraryExW" || call.function == "LoadLibraryW") &&
        _wcsicmp(call.path.c_str(), L"ADVAPI32.dll") == 0) {
      loads.push_back(call);
    }
  }
  return loads;
}

TEST_F(TelemetryFreshProcess, LoadsOncePerOperation) {
  // Real ETW here: nothing enables the provider, and nothing may break.
  SystemCallRecorder recorder;
  // Two rounds of three emits, covering both trace functions, must produce exactly two loads: one
  // per function, none repeated.
  for (int i = 0; i < 2; ++i) {
    for (Kind kind : kAllKinds) Emit(kind);
  }
  const std::vector<RecordedCall> loads = Advapi32Loads(recorder);
  ASSERT_EQ(loads.size(), 2u);
  for (const auto& load : loads) {
    EXPECT_EQ(load.function, "LoadLibraryExW");
    // The load must use LOAD_LIBRARY_SEARCH_SYSTEM32.
    EXPECT_EQ(load.flags, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
    EXPECT_EQ(load.result, 0);
  }
}

int g_failedLoads = 0;
// Every load through the hook fails, but only ADVAPI32 attempts are counted.
HMODULE WINAPI FailingLoadLibraryExW(LPCWSTR path, HANDLE, DWORD) {
  if (path != nullptr && _wcsicmp(path, L"ADVAPI32.dll") == 0) ++g_failedLoads;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

TEST_F(TelemetryFreshProcess, WithoutAdvapi32NothingIsRegistered) {
  ScopedImportHook hook(nullptr, "KERNEL32.dll", "LoadLibraryExW", reinterpret_cast<void*>(&FailingLoadLibraryExW));
  ASSERT_TRUE(hook.Installed());
  EtwCapture etw;
  etw.EnableAll(0, kKeyword);
  for (int i = 0; i < 2; ++i) {
    for (Kind kind : kAllKinds) Emit(kind);
  }
  // With ADVAPI32 unavailable, no ETW call reaches the capture in any of the six emits.
  EXPECT_TRUE(etw.Calls().empty());
  // The failed load is the operation's one attempt: it is not retried.
  EXPECT_EQ(g_failedLoads, 2);
}

}  // namespace
