// Owning, growable, always NUL-terminated UTF-16 buffer, and the non-owning
// view in which read-only text is handed to it.
//
// The rule for the library's texts: an operation that can fail says so in a
// result marked [[nodiscard]], and a caller either acts on it or discards it
// in plain sight where its arguments rule the failure out. These are texts of
// the library's own making, so running out of memory ends the process
// (TextStorage::kEndProcess in common/text_storage.h states the rule), and the
// results refuse only sizes that cannot be stored and positions outside the
// text; conditions that only a programming error can cause (a view into the
// buffer's own storage, a null text) stop the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace locator {

// A borrowed run of code units; it owns nothing and need not be terminated.
struct WideStringView {
  const wchar_t* data = nullptr;
  uint64_t length = 0;

  constexpr WideStringView() = default;
  constexpr WideStringView(const wchar_t* text, uint64_t count) : data(text), length(count) {}
  // Measures a NUL-terminated text; a null pointer stops the process.
  WideStringView(const wchar_t* text);  // NOLINT: implicit by design, literals read naturally

  // True when the view has no code units.
  bool IsEmpty() const { return length == 0; }
  // The code units from `start` to the end; a start beyond the end stops the process.
  WideStringView Sub(uint64_t start) const;
  // `count` code units from `start`; a range beyond the end stops the process.
  WideStringView Sub(uint64_t start, uint64_t count) const;
};

// Owned text whose growth is exact: storage grows only to the size asked for.
class WideStringBuffer {
 public:
  WideStringBuffer() = default;
  explicit WideStringBuffer(uint64_t capacity) { (void)Reserve(capacity); }
  ~WideStringBuffer() { Reset(); }
  WideStringBuffer(const WideStringBuffer&) = delete;
  WideStringBuffer& operator=(const WideStringBuffer&) = delete;

  // Code units of content, without the terminator.
  uint64_t Length() const { return length_; }
  // Code units the storage holds before the terminator's extra unit.
  uint64_t Capacity() const { return capacity_; }
  // Null until the first reservation; otherwise NUL-terminated at Length().
  wchar_t* Data() const { return data_; }
  // True when there is no content.
  bool IsEmpty() const { return length_ == 0; }
  // The content as a view, valid until the next change.
  WideStringView View() const { return WideStringView(data_, length_); }

  // Makes Capacity() >= n, growing to exactly n. Refuses the all-ones size.
  [[nodiscard]] bool Reserve(uint64_t n);
  // Room for a Windows call that reports its need in bytes.
  [[nodiscard]] bool ReserveBytes(uint64_t bytes) { return Reserve(bytes / 2 + 1); }
  // Replaces the content; the old content is gone even when this fails.
  [[nodiscard]] bool Assign(WideStringView text);
  // Adds after the content; unchanged on failure.
  [[nodiscard]] bool Append(WideStringView text);
  // Declares the first n code units of the storage as content.
  [[nodiscard]] bool SetLength(uint64_t n);
  // Overwrites one code unit below Length().
  [[nodiscard]] bool SetAt(uint64_t index, wchar_t unit);

  // Empties the content, keeping the storage.
  void Clear();
  // True when the content is exactly `text`.
  bool Equals(WideStringView text) const;
  // Frees the storage; harmless when repeated.
  void Reset();

 private:
  uint64_t length_ = 0;
  uint64_t capacity_ = 0;
  wchar_t* data_ = nullptr;
};

}  // namespace locator
