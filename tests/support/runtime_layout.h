// Lays the stand-in client library out as an installed runtime: a runtime
// folder whose last component names its version, the client library at
// EBWebView\x64\EmbeddedBrowserWebView.dll below it, and the updater's
// registry entries (32-bit view) that point discovery at it. Everything it
// made is removed when it goes out of scope.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "tests/support/registry_sandbox.h"

namespace testing_support {

// Release channels by index: 0 stable, 1 beta, 2 dev, 3 canary, 4 internal.
inline constexpr int kStableChannel = 0;
inline constexpr int kBetaChannel = 1;
inline constexpr int kDevChannel = 2;
inline constexpr int kCanaryChannel = 3;
inline constexpr int kInternalChannel = 4;

class RuntimeLayout {
 public:
  // `tag` names the scratch folder that holds the runtime folders.
  explicit RuntimeLayout(const std::wstring& tag = L"runtime-layout");
  ~RuntimeLayout();
  RuntimeLayout(const RuntimeLayout&) = delete;
  RuntimeLayout& operator=(const RuntimeLayout&) = delete;

  // The scratch folder, without a trailing backslash.
  const std::wstring& Root() const { return root_; }

  // Copies a stand-in variant to the client library path below the runtime
  // folder <Root>\<install>\<version>; returns that folder, or an empty text
  // when the copy failed.
  std::wstring AddRuntimeFolder(const std::wstring& version, const std::wstring& install = L"Application",
                                const std::wstring& variant = L"normal");

  // Writes "EBWebView" = folder in the channel's client-state entry of the hive.
  bool RegisterClientState(HKEY hive, int channel, const std::wstring& folder);
  // Writes the edge-view Clients entry of the hive: "location", and "pv" when given.
  bool RegisterEdgeView(HKEY hive, const std::wstring& location, const std::optional<std::wstring>& pv);

  // AddRuntimeFolder and RegisterClientState together, with the install
  // folder named after the hive and channel so that several can coexist.
  // Returns the runtime folder, or an empty text on failure.
  std::wstring Install(HKEY hive, int channel, const std::wstring& version, const std::wstring& variant = L"normal");

  // The registry entries, for tests that write malformed values themselves.
  RegistrySandbox& Registry() { return registry_; }

  // "Software\Microsoft\EdgeUpdate\ClientState\{GUID}" of a channel.
  static std::wstring ClientStateKey(int channel);
  static std::wstring EdgeViewKey();
  // <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll
  static std::wstring ClientLibraryPath(const std::wstring& folder);

 private:
  std::wstring root_;
  RegistrySandbox registry_;
};

}  // namespace testing_support
