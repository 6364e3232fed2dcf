/*
 * Reserve is the only place storage grows: it moves content and terminator into new storage from
 * common::AllocateText. Assign and Append reserve first and then rewrite the terminator, so a
 * failed Reserve leaves the text as it was.
 */
#include "embedding/wide_text.h"

#include <cstdint>
#include <cstring>

#include "common/text_storage.h"

namespace embedding {

bool WideText::Reserve(size_t capacity) {
  // Storage that already fits is kept; a text with no storage gets some even for a capacity of 0.
  if (data_ != nullptr && capacity <= capacity_) return true;
  wchar_t* storage = common::AllocateText(capacity, common::TextStorage::kRefuse);
  if (storage == nullptr) return false;
  if (data_ != nullptr) memcpy(storage, data_, length_ * sizeof(wchar_t));
  // New storage gets its terminator after the old content, or at 0 when there was none.
  storage[data_ != nullptr ? length_ : 0] = L'\0';
  common::FreeText(data_);
  data_ = storage;
  capacity_ = capacity;
  return true;
}

bool WideText::Assign(const wchar_t* text, size_t length) {
  if (!Reserve(length)) return false;
  memcpy(data_, text, length * sizeof(wchar_t));
  length_ = length;
  data_[length_] = L'\0';
  return true;
}

bool WideText::Append(const wchar_t* text, size_t length) {
  // Refuses a length whose sum with length_, plus room, would overflow the byte count before
  // Reserve computes it.
  if (length > SIZE_MAX / sizeof(wchar_t) - length_ - 2) return false;
  if (!Reserve(length_ + length)) return false;
  memcpy(data_ + length_, text, length * sizeof(wchar_t));
  length_ += length;
  data_[length_] = L'\0';
  return true;
}

void WideText::Swap(WideText& other) {
  wchar_t* data = data_;
  const size_t length = length_;
  const size_t capacity = capacity_;
  data_ = other.data_;
  length_ = other.length_;
  capacity_ = other.capacity_;
  other.data_ = data;
  other.length_ = length;
  other.capacity_ = capacity;
}

void WideText::Reset() {
  common::FreeText(data_);
  data_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

}  // namespace embedding
