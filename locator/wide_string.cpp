/*
 * Implements the view's null check and range-checked slicing, and the buffer's storage. Reserve is
 * the single place where storage is allocated, copied and freed; Assign and Append grow through it
 * and then write the terminator at length_. Because Reserve frees the old storage, each copy first
 * checks that its source does not lie inside the buffer's own storage, and stops the process if it
 * does.
 */
#include "locator/wide_string.h"

#include <windows.h>

#include <cstring>

#include "common/fail_fast.h"
#include "common/text_storage.h"

namespace locator {

using common::AllocateText;
using common::FailFast;
using common::FreeText;
using common::TextStorage;

namespace {

// True when `p` lies inside the `count` code units starting at `window`.
bool PointsInto(const wchar_t* p, const wchar_t* window, uint64_t count) {
  // A null or empty window contains no address, so nothing can point into it.
  if (window == nullptr || count == 0) return false;
  auto pv = reinterpret_cast<uintptr_t>(p);
  auto wv = reinterpret_cast<uintptr_t>(window);
  // The comparison is in bytes: a window at 0x1000 with a count of 3 covers 0x1000 up to, but not
  // including, 0x1006.
  return pv >= wv && pv < wv + count * sizeof(wchar_t);
}

}  // namespace

WideStringView::WideStringView(const wchar_t* text) : data(text) {
  if (text == nullptr) FailFast();
  length = wcslen(text);
}

WideStringView WideStringView::Sub(uint64_t start) const {
  // A start equal to length is allowed and gives an empty view at the end.
  if (start > length) FailFast();
  return WideStringView(data + start, length - start);
}

WideStringView WideStringView::Sub(uint64_t start, uint64_t count) const {
  // The check is written as count > length - start so that start + count cannot wrap around.
  if (start > length || count > length - start) FailFast();
  return WideStringView(data + start, count);
}

bool WideStringBuffer::Reserve(uint64_t n) {
  if (n <= capacity_) return true;
  // Only the all-ones size comes back; running out of memory ends the process.
  wchar_t* storage = AllocateText(n, TextStorage::kEndProcess);
  if (storage == nullptr) return false;
  if (length_ > 0) {
    // The copy includes length_ + 1 units, so the terminator moves along with the text.
    if (PointsInto(data_, storage, length_ + 1)) FailFast();
    memcpy(storage, data_, (length_ + 1) * sizeof(wchar_t));
  } else {
    // Fresh storage gets a terminator, so Data() reads as an empty string right away.
    storage[0] = L'\0';
  }
  FreeText(data_);
  data_ = storage;
  capacity_ = n;
  return true;
}

bool WideStringBuffer::Assign(WideStringView text) {
  // A view into our own storage would be read after a reservation may have
  // freed it: that is a caller's bug, never a result.
  if (!text.IsEmpty() && PointsInto(text.data, data_, capacity_ + 1)) FailFast();
  // The length is cleared before Reserve, so Reserve takes its no-copy branch; this is also why
  // the old content is lost when Assign fails.
  length_ = 0;
  if (data_ != nullptr) data_[0] = L'\0';
  if (text.IsEmpty()) return true;
  if (!Reserve(text.length)) return false;
  memcpy(data_, text.data, text.length * sizeof(wchar_t));
  length_ = text.length;
  data_[length_] = L'\0';
  return true;
}

bool WideStringBuffer::Append(WideStringView text) {
  if (text.IsEmpty()) return true;
  if (PointsInto(text.data, data_, capacity_ + 1)) FailFast();
  const uint64_t total = length_ + text.length;
  // The sum wrapped around, so no size could hold it.
  if (total < length_) return false;
  if (!Reserve(total)) return false;
  memcpy(data_ + length_, text.data, text.length * sizeof(wchar_t));
  length_ = total;
  data_[length_] = L'\0';
  return true;
}

bool WideStringBuffer::SetLength(uint64_t n) {
  // Any n up to capacity_ is accepted, and capacity_ + 1 units are allocated, so data_[n] stays in
  // bounds.
  if (n > capacity_) return false;
  length_ = n;
  if (data_ != nullptr) data_[n] = L'\0';
  return true;
}

bool WideStringBuffer::SetAt(uint64_t index, wchar_t unit) {
  if (index >= length_) return false;
  data_[index] = unit;
  return true;
}

void WideStringBuffer::Clear() {
  length_ = 0;
  if (data_ != nullptr) data_[0] = L'\0';
}

bool WideStringBuffer::Equals(WideStringView text) const {
  // An empty text equals an empty buffer, even one whose storage was never allocated.
  if (text.IsEmpty()) return length_ == 0;
  if (text.length != length_ || data_ == nullptr) return false;
  return memcmp(data_, text.data, length_ * sizeof(wchar_t)) == 0;
}

void WideStringBuffer::Reset() {
  length_ = 0;
  if (data_ != nullptr) data_[0] = L'\0';
  FreeText(data_);
  data_ = nullptr;
  capacity_ = 0;
}

}  // namespace locator
