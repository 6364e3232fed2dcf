// An owned, NUL-terminated UTF-16 text for the embedding interface: texts whose
// size the host chooses, so running out of memory is a false result that the
// call answers as E_OUTOFMEMORY (TextStorage::kRefuse in common/text_storage.h
// states the rule).
#pragma once

#include <cstddef>

namespace embedding {

class WideText {
 public:
  WideText() = default;
  ~WideText() { Reset(); }
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;

  // Null until storage was reserved; otherwise NUL-terminated at Length().
  const wchar_t* Get() const { return data_; }
  wchar_t* Data() { return data_; }
  size_t Length() const { return length_; }

  // Makes room for `capacity` code units plus the terminator, keeping the
  // content (and its terminator); the rest of new storage is not filled.
  [[nodiscard]] bool Reserve(size_t capacity);
  // Replaces the content with `length` code units of `text`.
  [[nodiscard]] bool Assign(const wchar_t* text, size_t length);
  // Adds `length` code units of `text` after the content; unchanged on failure.
  [[nodiscard]] bool Append(const wchar_t* text, size_t length);
  // Frees the storage.
  void Reset();
  // Exchanges the contents of two texts.
  void Swap(WideText& other);

 private:
  wchar_t* data_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
};

}  // namespace embedding
