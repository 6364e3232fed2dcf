// The locator's request record, which owns its texts.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstdint>

#include "locator/wide_string.h"

namespace locator {

// One text of the request: absent, empty or a text. It owns its copy, so a
// request copied as a whole (into the retry handler, which outlives the
// entry call) carries every text with it. Absent and empty stay apart: the
// client library is handed exactly what the caller or an override gave.
class RequestText {
 public:
  RequestText() = default;
  RequestText(const RequestText& other) { Set(other.Get()); }
  RequestText& operator=(const RequestText& other) {
    if (this != &other) Set(other.Get());
    return *this;
  }
  // Copies `text`; null makes the text absent.
  RequestText& operator=(const wchar_t* text) {
    Set(text);
    return *this;
  }

  // Null when absent; otherwise NUL-terminated, "" for the empty text.
  const wchar_t* Get() const { return !present_ ? nullptr : text_.Data() != nullptr ? text_.Data() : L""; }
  // Reads as the pointer it holds, so code that reads a request reads texts.
  operator const wchar_t*() const { return Get(); }  // NOLINT: implicit by design

 private:
  void Set(const wchar_t* text) {
    present_ = text != nullptr;
    if (present_) {
      (void)text_.Assign(WideStringView(text));
    } else {
      text_.Clear();
    }
  }

  WideStringBuffer text_;
  bool present_ = false;
};

// Built by the entry from the caller's arguments, the overrides and the
// options object, then read by each attempt and copied into the retry handler.
struct LocatorRequest {
  RequestText browserExecutableFolder;  // may be absent
  RequestText downgradeVersionFolder;   // absent unless a version is pinned
  RequestText userDataFolder;           // may be absent
  IUnknown* environmentOptions = nullptr;  // borrowed, no reference taken
  int32_t channelSearchKind = 0;           // 0 most stable first, 1 reverse
  bool useEdgeView = false;
  bool releaseChannelsSet = false;
  bool channelSearchKindSet = false;
  int32_t releaseChannels = 0;  // bit n selects channel n
};

}  // namespace locator
