// Where the runtime updater records the installed runtimes. The updater
// writes its entries through the 32-bit registry view, under the machine or
// the user hive; these paths are fixed by the updater, not by this library.
#pragma once

#include <windows.h>

namespace common {

// Followed by a release channel's GUID: the entry whose "EBWebView" value
// names that channel's installed runtime folder.
inline constexpr wchar_t kClientStateKeyPrefix[] = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
// The stable channel's entry.
inline constexpr wchar_t kStableClientStateKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The edge-view runtime's entry: install folder in "location", version in "pv".
inline constexpr wchar_t kEdgeViewClientsKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{56EB18F8-B008-4CBD-B6D2-8C97FE7E9062}";
// How the updater's entries are opened.
inline constexpr REGSAM kUpdaterKeyAccess = KEY_READ | KEY_WOW64_32KEY;  // 0x20219

}  // namespace common
