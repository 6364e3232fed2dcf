/*
 * Tests runtime discovery in three parts: how ChannelSearchOrder turns the release-channel mask
 * and search kind into an order of channels, how FindInstalledRuntime walks that order through
 * registry entries (machine hive, then user hive) and packaged runtimes, and how
 * ReadRegistryCandidate bounds and checks a stored folder text. Two import hooks, installed during
 * static initialization, reach the shared fake package graph `g_graph`: GetProcAddress hands out
 * its package functions, and HeapFree records frees of the ids it handed out. The Discovery
 * fixture resets `g_graph` around each test, and `Find` wraps one search and collects every output
 * along with the captured debug text. Package functions are looked up once per process and
 * dependencies are kept for the process, so the tests that need a fresh process run their
 * statements as death-test children.
 */
#include "locator/runtime_discovery.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/debug_output_capture.h"
#include "tests/support/package_graph_fake.h"
#include "tests/support/runtime_layout.h"
#include "tests/support/scoped_import_hook.h"
#include "tests/support/system_call_recorder.h"
#include "tests/support/test_paths.h"

namespace locator {
namespace {

using testing_support::DebugOutputCapture;
using testing_support::DebugPiece;
using testing_support::kBetaChannel;
using testing_support::kCanaryChannel;
using testing_support::kStableChannel;
using testing_support::Narrow;
using testing_support::RegistryView;
using testing_support::RuntimeLayout;
using testing_support::ScopedImportHook;
using testing_support::SystemCallRecorder;

// The result FindInstalledRuntime gives when no candidate is accepted; every not-found case below
// compares against it.
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);
// The one debug line written when the search ends empty-handed; tests expect it once, after any
// skip messages.
const std::wstring kNotFoundLine =
    L"WebView2: Failed to find an installed WebView2 runtime or non-stable Microsoft Edge installation.\n";

// Expected debug output for a refused version: the folder sits in its own piece between the fixed
// prefix and the newline, so a test can compare exact pieces.
std::vector<DebugPiece> IncompatiblePieces(const std::wstring& folder) {
  return {{false, L"WebView2: skipped an incompatible version "}, {true, folder}, {false, L"\n"}};
}

// ---------------------------------------------------------------------------
// The process's package graph. Its functions are looked up once per process,
// so the fakes are handed out from the first lookup on: the test
// executable's GetProcAddress answers their names for kernelbase.dll and
// passes every other lookup on.

using testing_support::AddCall;
using testing_support::DependencyCall;
using testing_support::FakePackage;
using testing_support::PackageGraph;
using testing_support::PackVersion;

// A reference, so assigning `PackageGraph{}` to it resets the state the fakes read and the calls
// they record.
PackageGraph& g_graph = testing_support::g_packageGraph;

// Declared first because the hook object below needs this function's address before the
// definition.
FARPROC WINAPI FakeGetProcAddress(HMODULE module, LPCSTR name);

// A namespace-scope object, so the hook is in place before any test runs and the first
// package-function lookup in the process already sees the fakes.
ScopedImportHook g_getProcAddress(nullptr, "KERNEL32.dll", "GetProcAddress",
                                  reinterpret_cast<void*>(&FakeGetProcAddress));

// Delegates to the shared helper with the original GetProcAddress, which answers the faked names
// and passes other lookups on to the original.
FARPROC WINAPI FakeGetProcAddress(HMODULE module, LPCSTR name) {
  return testing_support::PackageGraphGetProcAddress(g_getProcAddress.Original<FARPROC(WINAPI*)(HMODULE, LPCSTR)>(),
                                                     module, name);
}

BOOL WINAPI RecordingHeapFree(HANDLE heap, DWORD flags, LPVOID memory);
// Hooked so the test can check that every dependency id the fake handed out is given back to the
// process heap.
ScopedImportHook g_heapFree(nullptr, "KERNEL32.dll", "HeapFree", reinterpret_cast<void*>(&RecordingHeapFree));

// Records a free only for a pointer the fake handed out, freed on the process heap; it always
// calls the original afterwards, so the memory is really released.
BOOL WINAPI RecordingHeapFree(HANDLE heap, DWORD flags, LPVOID memory) {
  for (void* id : g_graph.idsHandedOut) {
    if (id == memory && heap == GetProcessHeap()) g_graph.idsFreed.push_back(memory);
  }
  return g_heapFree.Original<BOOL(WINAPI*)(HANDLE, DWORD, LPVOID)>()(heap, flags, memory);
}

// ---------------------------------------------------------------------------

struct Outcome {
  // The HRESULT of FindInstalledRuntime.
  HRESULT result;
  // The client library path found; empty when the buffer holds no text.
  std::wstring path;
  std::wstring versionText;
  // Stays "unset" unless discovery writes it; a stable runtime writes the empty text, other
  // channels their name.
  std::wstring channelName;
  // Debug output captured while the search ran, split into pieces.
  std::vector<DebugPiece> output;
};

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without both hooks the fakes are never reached and every package expectation would be
    // meaningless.
    ASSERT_TRUE(g_getProcAddress.Installed());
    ASSERT_TRUE(g_heapFree.Installed());
    // Each test starts with no fake packages and no recorded calls; TearDown clears again so later
    // tests see nothing left over.
    g_graph = PackageGraph{};
  }
  void TearDown() override { g_graph = PackageGraph{}; }

  // Captures debug output only for this call; buffers whose Data is null become empty texts, so
  // unset and empty compare alike.
  static Outcome Find(const LocatorRequest& request = {}) {
    DebugOutputCapture output;
    WideStringBuffer path;
    WideStringBuffer versionText;
    WideStringBuffer channelName;
    (void)channelName.Assign(L"unset");
    Outcome outcome;
    outcome.result = FindInstalledRuntime(request, path, &versionText, &channelName);
    outcome.path = std::wstring(path.Data() != nullptr ? path.Data() : L"", path.Length());
    outcome.versionText = std::wstring(versionText.Data() != nullptr ? versionText.Data() : L"", versionText.Length());
    outcome.channelName = std::wstring(channelName.Data() != nullptr ? channelName.Data() : L"", channelName.Length());
    outcome.output = output.Pieces();
    return outcome;
  }

  // Constructed per test, so each test works in a fresh runtime layout.
  RuntimeLayout layout_{L"discovery"};
};

// Bits 0 to 4 of the mask each admit one channel in order 0 to 4; kind 1 reverses. For example,
// mask 0x6 admits channels 1 and 2, giving {1, 2}, or {2, 1} with kind 1; mask 0x31 admits 0 and
// 4, while bit 5 has no channel.
TEST(ChannelSearchOrder, FollowsTheMaskAndTheSearchKind) {
  struct Case {
    bool set;
    int32_t mask;
    int32_t kind;
    std::vector<int> order;
  };
  const Case cases[] = {
      {false, 0, 0, {0, 1, 2, 3, 4}},
      {false, 0, 1, {4, 3, 2, 1, 0}},
      {false, 0x2, 0, {0, 1, 2, 3, 4}},  // an unset mask is not read
      {true, 0x6, 0, {1, 2}},
      {true, 0x6, 1, {2, 1}},
      {true, 0x6, 2, {1, 2}},  // only kind 1 reverses
      {true, 0xF, 0, {0, 1, 2, 3, 4}},  // all four named channels admit the internal one
      {true, 0x1F, 1, {4, 3, 2, 1, 0}},
      {true, 0x7, 0, {0, 1, 2}},
      {true, 0x10, 0, {4}},
      {true, 0x31, 0, {0, 4}},  // bits above 4 are ignored
      {true, 0, 0, {}},
      {true, 0x20, 1, {}},
  };
  for (const Case& c : cases) {
    LocatorRequest request;
    request.releaseChannelsSet = c.set;
    request.releaseChannels = c.mask;
    request.channelSearchKind = c.kind;
    // The result is read as the first `count` entries of `channels`.
    const ChannelOrder order = ChannelSearchOrder(request);
    EXPECT_EQ(std::vector<int>(order.channels, order.channels + order.count), c.order)
        << "set " << c.set << " mask " << c.mask << " kind " << c.kind;
  }
}

TEST_F(Discovery, AnEmptyChannelOrderLooksNowhere) {
  // None of these masks has a bit from 0 to 4, so the order is empty and the search must touch
  // neither the registry nor the package graph.
  for (int32_t mask : {0, 0x20, 0x40000000}) {
    SCOPED_TRACE(mask);
    // Reset by hand because all masks share one fixture instance.
    g_graph = PackageGraph{};
    LocatorRequest request;
    request.releaseChannelsSet = true;
    request.releaseChannels = mask;
    SystemCallRecorder calls;

    const Outcome outcome = Find(request);

    EXPECT_EQ(outcome.result, kFileNotFound);
    EXPECT_EQ(outcome.output, (std::vector<DebugPiece>{{false, kNotFoundLine}}));
    EXPECT_EQ(outcome.channelName, L"unset");
    // The recorder saw no system call at all, so not even one registry key was opened.
    EXPECT_TRUE(calls.Calls().empty());
    EXPECT_TRUE(g_graph.dependencyCalls.empty());
    EXPECT_TRUE(g_graph.packageInfoFlags.empty());
  }
}

// Expects ten key openings: for each channel, from stable through internal, the machine key then
// the user key, each opened with the same access mask.
TEST_F(Discovery, ReadsEachChannelsEntryFromTheMachineThenTheUserThroughThe32BitView) {
  const std::wstring clientState = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
  const std::wstring edgeView = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{56EB18F8-B008-4CBD-B6D2-8C97FE7E9062}";
  const std::wstring guids[] = {L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
                                L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
                                L"{BE59E8FD-089A-411B-A3B0-051D9E417818}"};
  for (bool useEdgeView : {false, true}) {
    SCOPED_TRACE(useEdgeView ? "edge view" : "client state");
    // Reset per view, so the second pass records only its own calls.
    g_graph = PackageGraph{};
    LocatorRequest request;
    request.useEdgeView = useEdgeView;
    SystemCallRecorder calls;

    const Outcome outcome = Find(request);

    EXPECT_EQ(outcome.result, kFileNotFound);
    EXPECT_EQ(outcome.output, (std::vector<DebugPiece>{{false, kNotFoundLine}}));
    std::vector<std::string> expected;
    for (int channel = 0; channel < 5; ++channel) {
      // The edge view replaces only channel 0's key with the Clients entry; the other channels
      // keep their client-state keys.
      const std::wstring key = useEdgeView && channel == 0 ? edgeView : clientState + guids[channel];
      expected.push_back("HKLM " + Narrow(key) + " 20219");
      expected.push_back("HKCU " + Narrow(key) + " 20219");
    }
    std::vector<std::string> opened;
    for (const auto& call : calls.Of("RegOpenKeyExW")) {
      char access[16];
      // The access mask is written in hex without prefix, so the expected "20219" is compared as a
      // whole.
      std::snprintf(access, sizeof access, "%lx", static_cast<unsigned long>(call.flags));
      opened.push_back(std::string(testing_support::HiveName(call.root)) + " " + Narrow(call.path) + " " + access);
    }
    EXPECT_EQ(opened, expected);
    EXPECT_EQ(calls.Count("LoadLibraryW") + calls.Count("LoadLibraryExW"), 0)
        << "the package functions are found in the loaded kernelbase.dll, never loaded";
    // Every channel also asks for its runtime package, in search order, the
    // first time only: the dependency is kept for the process.
    if (useEdgeView) {
      // The first pass already created and kept every family's dependency, so the edge-view pass
      // asks for none.
      EXPECT_TRUE(g_graph.dependencyCalls.empty());
      continue;
    }
    // Asked in search order, one family per channel, stable first.
    ASSERT_EQ(g_graph.dependencyCalls.size(), 5u);
    EXPECT_EQ(g_graph.dependencyCalls[0].familyName, L"Microsoft.WebView2Runtime.Stable_8wekyb3d8bbwe");
    EXPECT_EQ(g_graph.dependencyCalls[1].familyName, L"Microsoft.WebView2Runtime.Beta_8wekyb3d8bbwe");
    EXPECT_EQ(g_graph.dependencyCalls[2].familyName, L"Microsoft.WebView2Runtime.Dev_8wekyb3d8bbwe");
    EXPECT_EQ(g_graph.dependencyCalls[3].familyName, L"Microsoft.WebView2Runtime.Canary_8wekyb3d8bbwe");
    EXPECT_EQ(g_graph.dependencyCalls[4].familyName, L"Microsoft.WebView2Runtime.Internal_8wekyb3d8bbwe");
  }
}

// Channel order outranks the hive: a user-hive stable runtime wins over a machine beta one, and a
// stable win leaves the channel name empty rather than "unset".
TEST_F(Discovery, APerUserStableRuntimeWinsOverAPerMachineBetaOne) {
  const std::wstring user = layout_.Install(HKEY_CURRENT_USER, kStableChannel, L"120.0.2210.91");
  ASSERT_FALSE(layout_.Install(HKEY_LOCAL_MACHINE, kBetaChannel, L"121.0.0.1").empty());

  const Outcome outcome = Find();

  EXPECT_EQ(outcome.result, S_OK);
  EXPECT_EQ(outcome.path, RuntimeLayout::ClientLibraryPath(user));
  EXPECT_EQ(outcome.versionText, L"120.0.2210.91");
  EXPECT_EQ(outcome.channelName, L"");
  EXPECT_TRUE(outcome.output.empty());
}

// Within one channel the machine hive is read first, so it wins even with the lower version.
TEST_F(Discovery, APerMachineStableRuntimeWinsOverAPerUserStableOne) {
  const std::wstring machine = layout_.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"119.0.0.0");
  ASSERT_FALSE(layout_.Install(HKEY_CURRENT_USER, kStableChannel, L"120.0.0.0").empty());

  const Outcome outcome = Find();

  EXPECT_EQ(outcome.result, S_OK);
  EXPECT_EQ(outcome.path, RuntimeLayout::ClientLibraryPath(machine));
  EXPECT_EQ(outcome.versionText, L"119.0.0.0");
  EXPECT_TRUE(g_graph.dependencyCalls.empty()) << "the search stops at the first accepted candidate";
}

// Kind 1 reverses the order, so canary in the user hive is reached before the machine stable
// runtime.
TEST_F(Discovery, TheReverseSearchKindPrefersTheLeastStableChannel) {
  ASSERT_FALSE(layout_.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.0.0").empty());
  const std::wstring canary = layout_.Install(HKEY_CURRENT_USER, kCanaryChannel, L"122.0.0.0");
  LocatorRequest request;
  request.channelSearchKind = 1;

  const Outcome outcome = Find(request);

  EXPECT_EQ(outcome.result, S_OK);
  EXPECT_EQ(outcome.path, RuntimeLayout::ClientLibraryPath(canary));
  EXPECT_EQ(outcome.channelName, L"canary");
}

// Every case still ends in success, because the user stable runtime is read right after the
// spoiled machine entry.
TEST_F(Discovery, SkippedCandidatesLeadToTheNextSource) {
  // Each case spoils the per-machine stable entry in one way; the per-user
  // stable runtime must then be chosen, with the output the spoiling earns.
  struct Case {
    const char* name;
    std::wstring version;
    std::wstring registered;            // what "EBWebView" holds, relative to the machine runtime folder
    bool removeLibrary;
    bool holdLibraryExclusively;
    enum { kSilent, kIncompatible, kInaccessible } output;
  };
  const Case cases[] = {
      {"below the minimum", L"85.0.0.0", L"", false, false, Case::kIncompatible},
      {"just below the minimum", L"86.0.615.999", L"", false, false, Case::kIncompatible},
      {"folder ends in a backslash", L"120.0.0.0", L"\\", false, false, Case::kSilent},
      {"last component is not a version", L"beta", L"", false, false, Case::kSilent},
      {"client library missing", L"120.0.0.0", L"", true, false, Case::kSilent},
      {"client library cannot be opened", L"120.0.0.0", L"", false, true, Case::kInaccessible},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeLayout layout(L"discovery-skip");
    // The machine folder named after the case's version; `registered` is appended to it, so "\\"
    // leaves a trailing backslash in the registry value.
    const std::wstring machine = layout.AddRuntimeFolder(c.version, L"machine");
    ASSERT_FALSE(machine.empty());
    ASSERT_TRUE(layout.RegisterClientState(HKEY_LOCAL_MACHINE, kStableChannel, machine + c.registered));
    const std::wstring user = layout.Install(HKEY_CURRENT_USER, kStableChannel, L"120.0.2210.91");
    ASSERT_FALSE(user.empty());
    // The file that the removal and locking cases act on, and that the inaccessible message names.
    const std::wstring machineLibrary = RuntimeLayout::ClientLibraryPath(machine);
    if (c.removeLibrary) {
      ASSERT_TRUE(DeleteFileW(machineLibrary.c_str()));
    }
    HANDLE exclusive = INVALID_HANDLE_VALUE;
    if (c.holdLibraryExclusively) {
      // Share mode 0 makes discovery's own open of the library fail while the file still exists,
      // which is what separates "cannot be opened" from "missing".
      exclusive = CreateFileW(machineLibrary.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    }

    const Outcome outcome = Find();
    // Closed right after the search, before any expectation, so the file is not left locked.
    if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);

    EXPECT_EQ(outcome.result, S_OK);
    EXPECT_EQ(outcome.path, RuntimeLayout::ClientLibraryPath(user));
    EXPECT_EQ(outcome.versionText, L"120.0.2210.91");
    std::vector<DebugPiece> expected;
    // Only below-minimum versions and unopenable libraries produce output; the other spoilings are
    // skipped silently.
    if (c.output == Case::kIncompatible) expected = IncompatiblePieces(machine);
    if (c.output == Case::kInaccessible) {
      expected = {{false, L"WebView2: skipped inaccessible "}, {true, machineLibrary}, {false, L"\n"}};
    }
    EXPECT_EQ(outcome.output, expected);
  }
}

// Channel 0 builds its folder from "location" joined with "pv"; a machine entry without "pv" falls
// through to the user entry.
TEST_F(Discovery, TheEdgeViewEntryJoinsLocationAndVersion) {
  // With the edge view selected, channel 0 reads "location" and "pv" of the
  // Clients entry in both hives; other channels keep their client state.
  const std::wstring location = layout_.Root() + L"\\edge";
  ASSERT_FALSE(layout_.AddRuntimeFolder(L"120.0.1.0", L"edge").empty());
  ASSERT_FALSE(layout_.AddRuntimeFolder(L"121.0.1.0", L"edge").empty());

  struct Case {
    const char* name;
    std::optional<std::wstring> machinePv;  // nullopt: the machine entry has a location only
    std::optional<std::wstring> userPv;     // nullopt: no user entry
    std::wstring chosenVersion;
  };
  const Case cases[] = {
      {"machine entry", L"120.0.1.0", L"121.0.1.0", L"120.0.1.0"},
      {"machine entry without pv", std::nullopt, L"121.0.1.0", L"121.0.1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case, so the previous case's entries do not decide this one.
    layout_.Registry().Clear();
    ASSERT_TRUE(layout_.RegisterEdgeView(HKEY_LOCAL_MACHINE, location, c.machinePv));
    if (c.userPv) {
      ASSERT_TRUE(layout_.RegisterEdgeView(HKEY_CURRENT_USER, location, c.userPv));
    }
    LocatorRequest request;
    request.useEdgeView = true;

    const Outcome outcome = Find(request);

    EXPECT_EQ(outcome.result, S_OK);
    // The chosen folder is `location` plus the version, which is why both version folders were
    // made under "edge".
    EXPECT_EQ(outcome.path, RuntimeLayout::ClientLibraryPath(location + L"\\" + c.chosenVersion));
    EXPECT_EQ(outcome.versionText, c.chosenVersion);
    EXPECT_EQ(outcome.channelName, L"");
  }

  // No "pv" anywhere: channel 0 fails, and the beta client state is read as usual.
  layout_.Registry().Clear();
  ASSERT_TRUE(layout_.RegisterEdgeView(HKEY_LOCAL_MACHINE, location, std::nullopt));
  ASSERT_TRUE(layout_.RegisterEdgeView(HKEY_CURRENT_USER, location, std::nullopt));
  ASSERT_TRUE(layout_.RegisterClientState(HKEY_LOCAL_MACHINE, kStableChannel, location + L"\\120.0.1.0"));
  const std::wstring beta = layout_.Install(HKEY_LOCAL_MACHINE, kBetaChannel, L"121.0.0.0");
  LocatorRequest request;
  request.useEdgeView = true;
  const Outcome outcome = Find(request);
  EXPECT_EQ(outcome.result, S_OK);
  EXPECT_EQ(outcome.path, RuntimeLayout::ClientLibraryPath(beta));
  EXPECT_EQ(outcome.channelName, L"beta");
}

// A failed search writes the not-found line exactly once and never touches the channel name.
TEST_F(Discovery, NothingInstalledIsReportedOnce) {
  const Outcome outcome = Find();
  EXPECT_EQ(outcome.result, kFileNotFound);
  EXPECT_EQ(outcome.output, (std::vector<DebugPiece>{{false, kNotFoundLine}}));
  EXPECT_EQ(outcome.channelName, L"unset");
}

// Registry values come as stored: not necessarily terminated, possibly filling
// the whole 520-byte buffer, possibly of an odd size.
TEST_F(Discovery, RegistryValuesAreReadWithinTheirSize) {
  // One user-hive key, overwritten by each case through the 32-bit view.
  const std::wstring key = L"Software\\NorvaleTests\\DiscoveryValue";
  const std::wstring good = layout_.AddRuntimeFolder(L"120.0.1.0", L"values");
  ASSERT_FALSE(good.empty());
  // A real folder whose version is below the minimum, for the case where the version is written
  // and then refused.
  const std::wstring old = layout_.AddRuntimeFolder(L"85.0.0.0", L"values");
  // Folder texts of exactly 260 and 259 code units, naming versions that
  // are not installed: whether the version is written tells whether the
  // text was read.
  std::wstring full = L"C:\\";
  full += std::wstring(260 - full.size() - 11, L'a') + L"\\120.0.1.07";
  ASSERT_EQ(full.size(), 260u);
  std::wstring longest = L"C:\\";
  // Likewise 3 + 245 + 11 = 259 units; these versions are not installed, so only the written
  // version text shows whether the text was read.
  longest += std::wstring(259 - longest.size() - 11, L'a') + L"\\120.0.1.17";
  ASSERT_EQ(longest.size(), 259u);

  struct Case {
    const char* name;
    std::vector<BYTE> data;
    bool accepted;
    std::optional<std::wstring> versionText;  // nullopt: left as it was
    std::vector<DebugPiece> output;
  };
  // The text's UTF-16 bytes without its terminator, then `extraBytes` zero bytes: 2 adds a
  // terminator, 3 gives an odd size, 6 gives padding NULs.
  const auto bytes = [](const std::wstring& text, size_t extraBytes) {
    std::vector<BYTE> data(reinterpret_cast<const BYTE*>(text.c_str()),
                           reinterpret_cast<const BYTE*>(text.c_str()) + text.size() * sizeof(wchar_t));
    data.resize(data.size() + extraBytes, 0);
    return data;
  };
  // "522 bytes" is 261 code units, one more than the 260-unit case; the two short cases hold a
  // single unit with no backslash.
  const Case cases[] = {
      {"terminated", bytes(good, 2), true, L"120.0.1.0", {}},
      {"odd size", bytes(good, 3), true, L"120.0.1.0", {}},
      // A text counts in full, terminated or not; only one longer than 259
      // code units is too long.
      {"no terminator", bytes(good, 0), true, L"120.0.1.0", {}},
      {"259 code units, no terminator", bytes(longest, 0), false, L"120.0.1.17", {}},
      {"259 code units and the terminator", bytes(longest, 2), false, L"120.0.1.17", {}},
      {"260 code units, no terminator", bytes(full, 0), false, std::nullopt, {}},
      {"260 code units and the terminator", bytes(full, 2), false, std::nullopt, {}},
      {"522 bytes", bytes(full + L"\\", 0), false, std::nullopt, {}},
      {"2 bytes", bytes(L"1", 0), false, std::nullopt, {}},
      {"3 bytes", bytes(L"1", 1), false, std::nullopt, {}},
      {"no backslash", bytes(L"120.0.1.0", 2), false, std::nullopt, {}},
      {"version refused after it was written", bytes(old, 2), false, L"85.0.0.0", IncompatiblePieces(old)},
      // NULs of padding end the text; a NUL before more text makes the value
      // unusable: here the file tests would see the client library itself.
      {"padded with NULs", bytes(good, 6), true, L"120.0.1.0", {}},
      {"a NUL before more text",
       bytes(RuntimeLayout::ClientLibraryPath(good) + std::wstring(1, L'\0') + L"\\121.0.0.0", 2), false,
       std::nullopt, {}},
      {"a NUL before more text, no terminator", bytes(good + std::wstring(1, L'\0') + L"X", 0), false, std::nullopt,
       {}},
      // Found from the current directory, but not absolute: unusable.
      {"relative folder", bytes(L"values\\120.0.1.0", 2), false, L"120.0.1.0", {}},
  };
  // The relative folder resolves from this directory, so its refusal comes from the absoluteness
  // rule, not a missing folder; its version is still written first.
  const testing_support::ScopedCurrentDirectory current(layout_.Root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes exactly the case's bytes as REG_SZ, so terminators, odd sizes and embedded NULs reach
    // the reader unchanged.
    ASSERT_TRUE(layout_.Registry().SetRaw(HKEY_CURRENT_USER, key, L"EBWebView", REG_SZ, c.data.data(),
                                          static_cast<DWORD>(c.data.size()), RegistryView::Wow64_32));
    DebugOutputCapture output;
    WideStringBuffer path;
    WideStringBuffer versionText;
    (void)versionText.Assign(L"before");

    // Returns whether the candidate was accepted; on acceptance `path` must name the good folder's
    // client library.
    EXPECT_EQ(ReadRegistryCandidate(key.c_str(), false, HKEY_CURRENT_USER, &versionText, path), c.accepted);

    EXPECT_EQ(std::wstring(versionText.Data(), versionText.Length()), c.versionText.value_or(L"before"));
    if (c.accepted) {
      EXPECT_EQ(std::wstring(path.Data(), path.Length()), RuntimeLayout::ClientLibraryPath(good));
    }
    EXPECT_EQ(output.Pieces(), c.output);
  }
}

// ---------------------------------------------------------------------------
// Packaged runtimes.

const wchar_t kStableFamily[] = L"Microsoft.WebView2Runtime.Stable_8wekyb3d8bbwe";
const wchar_t kBetaFamily[] = L"Microsoft.WebView2Runtime.Beta_8wekyb3d8bbwe";

// The family name is matched without regard to case and the first match is taken, so the later,
// higher exact-case entry for the other folder is ignored.
TEST_F(Discovery, APackagedRuntimeIsFoundByItsFamilyWhateverTheCase) {
  const std::wstring other = layout_.AddRuntimeFolder(L"other", L"packages");
  const std::wstring stable = layout_.AddRuntimeFolder(L"stable", L"packages");
  g_graph.packages = {
      {L"Contoso.Unrelated_1234567890abc", other, PackVersion(130, 0, 0, 0), true},
      {L"MICROSOFT.WEBVIEW2RUNTIME.STABLE_8WEKYB3D8BBWE", stable, PackVersion(120, 0, 2210, 91), false},
      {kStableFamily, other, PackVersion(125, 0, 0, 0), false},  // a later match is not taken
  };

  const Outcome outcome = Find();

  EXPECT_EQ(outcome.result, S_OK);
  EXPECT_EQ(outcome.path, RuntimeLayout::ClientLibraryPath(stable));
  EXPECT_EQ(outcome.versionText, L"120.0.2210.91");
  EXPECT_EQ(outcome.channelName, L"");
  EXPECT_TRUE(outcome.output.empty());

  // The dependency is asked for the current user, any version and
  // architecture, for the life of the process; then added and its id freed.
  ASSERT_EQ(g_graph.dependencyCalls.size(), 1u);
  const DependencyCall& dependency = g_graph.dependencyCalls[0];
  EXPECT_TRUE(dependency.userWasNull);
  EXPECT_EQ(dependency.familyName, kStableFamily);
  EXPECT_EQ(dependency.minVersion, 0u);
  EXPECT_EQ(dependency.architectures, 0);
  EXPECT_EQ(dependency.lifetimeKind, 0);
  EXPECT_TRUE(dependency.artifactWasNull);
  EXPECT_EQ(dependency.options, 0);
  ASSERT_EQ(g_graph.addCalls.size(), 1u);
  // The id the add call received is the one the fake built for this family.
  EXPECT_EQ(g_graph.addCalls[0].id, std::wstring(L"dependency:") + kStableFamily);
  EXPECT_EQ(g_graph.addCalls[0].rank, 0);
  EXPECT_EQ(g_graph.addCalls[0].options, 0);
  EXPECT_TRUE(g_graph.addCalls[0].contextGiven);
  EXPECT_TRUE(g_graph.addCalls[0].fullNameWasNull);
  // Every id handed out was freed on the process heap, and only those.
  EXPECT_EQ(g_graph.idsFreed, g_graph.idsHandedOut);
  // Two package-info queries, both with the same flags.
  EXPECT_EQ(g_graph.packageInfoFlags, (std::vector<UINT32>{0x00180001, 0x00180001}));
}

// The packaged stable runtime outranks the per-machine beta registry entry.
TEST_F(Discovery, APackagedStableRuntimeWinsOverAPerMachineBetaOne) {
  const std::wstring stable = layout_.AddRuntimeFolder(L"stable", L"packages");
  g_graph.packages = {{kStableFamily, stable, PackVersion(120, 0, 0, 0), false}};
  ASSERT_FALSE(layout_.Install(HKEY_LOCAL_MACHINE, kBetaChannel, L"121.0.0.0").empty());

  const Outcome outcome = Find();

  EXPECT_EQ(outcome.result, S_OK);
  EXPECT_EQ(outcome.path, RuntimeLayout::ClientLibraryPath(stable));
}

TEST_F(Discovery, ThePackagedStepGoesOnWhenTheDependencyCannotBeCreated) {
  const std::wstring beta = layout_.AddRuntimeFolder(L"beta", L"packages");
  // Every dependency creation fails with this HRESULT; the beta package is still found because its
  // entry is marked as a static dependency.
  g_graph.tryCreateResult = static_cast<HRESULT>(0x80073D00);
  g_graph.packages = {{kBetaFamily, beta, PackVersion(121, 0, 0, 0), /*staticDependency=*/true}};

  const Outcome outcome = Find();

  EXPECT_EQ(outcome.result, S_OK);
  EXPECT_EQ(outcome.path, RuntimeLayout::ClientLibraryPath(beta));
  EXPECT_EQ(outcome.versionText, L"121.0.0.0");
  EXPECT_EQ(outcome.channelName, L"beta");
  // Stable is asked for first, then beta; no add call is made, so no id is handed out or freed.
  EXPECT_EQ(g_graph.dependencyCalls.size(), 2u);
  EXPECT_TRUE(g_graph.addCalls.empty());
  EXPECT_TRUE(g_graph.idsFreed.empty());
}

// Each case must end not found, with any skip message before the not-found line.
TEST_F(Discovery, APackagedRuntimeBelowTheMinimumOrOutsideTheGraphIsNotUsed) {
  const std::wstring stable = layout_.AddRuntimeFolder(L"stable", L"packages");
  struct Case {
    const char* name;
    std::vector<FakePackage> packages;
    std::vector<DebugPiece> output;
  };
  const Case cases[] = {
      {"empty graph", {}, {}},
      {"other families only", {{L"Contoso.Unrelated_1234567890abc", stable, PackVersion(120, 0, 0, 0), true}}, {}},
      {"below the minimum",
       {{kStableFamily, stable, PackVersion(86, 0, 615, 65535), false}},
       IncompatiblePieces(stable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_graph = PackageGraph{};
    // Only the packages are set; the process-wide kept dependencies survive this reset.
    g_graph.packages = c.packages;

    const Outcome outcome = Find();

    EXPECT_EQ(outcome.result, kFileNotFound);
    std::vector<DebugPiece> expected = c.output;
    expected.push_back({false, kNotFoundLine});
    EXPECT_EQ(outcome.output, expected);
    // A refused package must not leave its version in the output buffer.
    EXPECT_EQ(outcome.versionText, L"") << "a refused package leaves no version text";
    // Every family's dependency is added by the first search, and kept.
    EXPECT_EQ(g_graph.dependencyCalls.size(), &c == &cases[0] ? 5u : 0u);
  }
}

// A long-running host creates again and again: the package graph must not
// grow with it. A family whose dependency could not be created is tried again.
TEST_F(Discovery, EachFamilysDependencyIsAddedOncePerProcess) {
  // All five creations fail, so nothing is kept yet.
  g_graph.tryCreateResult = static_cast<HRESULT>(0x80073D00);
  EXPECT_EQ(Find().result, kFileNotFound);
  EXPECT_EQ(g_graph.dependencyCalls.size(), 5u);

  // The default graph lets creation succeed, so the retry asks for all five families again and
  // adds each.
  g_graph = PackageGraph{};
  EXPECT_EQ(Find().result, kFileNotFound);
  EXPECT_EQ(g_graph.dependencyCalls.size(), 5u) << "a failed creation is retried";
  EXPECT_EQ(g_graph.addCalls.size(), 5u);

  const std::wstring stable = layout_.AddRuntimeFolder(L"stable", L"packages");
  g_graph = PackageGraph{};
  g_graph.packages = {{kStableFamily, stable, PackVersion(120, 0, 0, 0), false}};
  // Three more searches after all five are kept make no dependency or add calls, so repeated
  // creation does not grow the graph.
  for (int search = 0; search < 3; ++search) {
    const Outcome outcome = Find();
    EXPECT_EQ(outcome.result, S_OK);
    EXPECT_EQ(outcome.path, RuntimeLayout::ClientLibraryPath(stable));
  }
  EXPECT_TRUE(g_graph.dependencyCalls.empty());
  EXPECT_TRUE(g_graph.addCalls.empty());
  // The process-wide record holds five families, one per channel, however often the search ran.
  EXPECT_EQ(testing_support::g_addedPackageFamilies.size(), 5u);
}

// The package functions are looked up once per process, so their absence is
// shown in a fresh process each: the statement runs in a child that has not
// looked them up yet.
using DiscoveryWithoutPackageFunctions = Discovery;

// Sets the presence flags before this child's first lookup; the stable package is marked as a
// static dependency, so a not-found result shows the packaged step did not run.
int FindWithAbsentFunctions(bool dependencyFunctionsPresent, std::vector<DependencyCall>* calls) {
  g_graph.tryCreatePresent = dependencyFunctionsPresent;
  g_graph.addPresent = dependencyFunctionsPresent;
  g_graph.packageInfoPresent = false;
  RuntimeLayout layout(L"discovery-absent");
  const std::wstring stable = layout.AddRuntimeFolder(L"stable", L"packages");
  g_graph.packages = {{kStableFamily, stable, PackVersion(120, 0, 0, 0), true}};
  WideStringBuffer path;
  // Null version and channel outputs: the test needs only the result and the recorded calls.
  const HRESULT hr = FindInstalledRuntime(LocatorRequest{}, path, nullptr, nullptr);
  *calls = g_graph.dependencyCalls;
  return hr;
}

TEST_F(DiscoveryWithoutPackageFunctions, ThePackagedStepIsSkipped) {
  // The threadsafe style starts the child as a fresh run of the test executable, so no package
  // function has been looked up there yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [](bool dependencyFunctionsPresent) {
    std::vector<DependencyCall> calls;
    const HRESULT hr = FindWithAbsentFunctions(dependencyFunctionsPresent, &calls);
    const size_t expectedCalls = dependencyFunctionsPresent ? 5 : 0;
    // A mismatch is printed to stderr and exits with 1; EXPECT_EXIT accepts only exit code 0.
    if (hr != kFileNotFound || calls.size() != expectedCalls) {
      std::fprintf(stderr, "hr 0x%08lx, %zu dependency calls\n", static_cast<unsigned long>(hr), calls.size());
      std::exit(1);
    }
    std::exit(0);
  };
  // With every package function absent, no dependency call is made.
  EXPECT_EXIT(child(false), ::testing::ExitedWithCode(0), "") << "no package function at all";
  // With the dependency functions present but GetCurrentPackageInfo absent, all five families are
  // still asked for, yet nothing is found.
  EXPECT_EXIT(child(true), ::testing::ExitedWithCode(0), "") << "no GetCurrentPackageInfo";
}

}  // namespace
}  // namespace locator
