// Text storage under its two out-of-memory policies, at the sizes that cannot
// be stored: the host's texts come back refused, the library's own reach the
// throwing allocator as an impossible request, never as a wrapped byte count
// that the copy after it would overrun. And the embedding's text, which the
// host sizes, refusing them without losing what it holds.
#include "common/text_storage.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "embedding/wide_text.h"

using common::AllocateText;
using common::FreeText;
using common::TextStorage;

namespace {

// The first count whose bytes, terminator included, no longer fit a signed size.
constexpr uint64_t kFirstUnstorable = static_cast<uint64_t>(PTRDIFF_MAX) / sizeof(wchar_t);

enum class Outcome { kStorage, kNull, kAllocatorRefused };

Outcome Allocate(uint64_t units, TextStorage policy) {
  wchar_t* storage = nullptr;
  try {
    storage = AllocateText(units, policy);
  } catch (const std::bad_alloc&) {
    return Outcome::kAllocatorRefused;
  }
  if (storage == nullptr) return Outcome::kNull;
  storage[units] = L'\0';  // the terminator's unit is there
  FreeText(storage);
  return Outcome::kStorage;
}

TEST(TextStorage, EachPolicyAnswersSizesThatCannotBeStoredItsOwnWay) {
  struct Case {
    const char* name;
    uint64_t units;
    Outcome refuse;
    Outcome endProcess;
  };
  const Case cases[] = {
      {"empty text", 0, Outcome::kStorage, Outcome::kStorage},
      {"small text", 3, Outcome::kStorage, Outcome::kStorage},
      {"no room for the terminator", UINT64_MAX, Outcome::kNull, Outcome::kNull},
      {"terminator would wrap the byte count", UINT64_MAX - 1, Outcome::kNull, Outcome::kAllocatorRefused},
      {"bytes past the signed size", uint64_t{1} << 63, Outcome::kNull, Outcome::kAllocatorRefused},
      {"first count past the signed size", kFirstUnstorable, Outcome::kNull, Outcome::kAllocatorRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Allocate(c.units, TextStorage::kRefuse), c.refuse);
    EXPECT_EQ(Allocate(c.units, TextStorage::kEndProcess), c.endProcess);
  }
}

TEST(WideText, RefusesWhatCannotBeStoredAndKeepsItsContent) {
  static const wchar_t kElsewhere[] = L"elsewhere";  // never copied: every row is refused
  struct Case {
    const char* name;
    bool (*operation)(embedding::WideText&);
  };
  const Case cases[] = {
      {"reserve of the all-ones size", [](embedding::WideText& t) { return t.Reserve(SIZE_MAX); }},
      {"reserve past the signed size", [](embedding::WideText& t) { return t.Reserve(kFirstUnstorable); }},
      {"append whose total wraps", [](embedding::WideText& t) { return t.Append(kElsewhere, SIZE_MAX - 1); }},
      {"append whose total is past the signed size",
       [](embedding::WideText& t) { return t.Append(kElsewhere, size_t{1} << 62); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    embedding::WideText text;
    ASSERT_TRUE(text.Assign(L"abc", 3));
    EXPECT_FALSE(c.operation(text));
    ASSERT_NE(text.Get(), nullptr);
    EXPECT_EQ(std::wstring(text.Get()), L"abc");
    EXPECT_EQ(text.Length(), 3u);
  }
}

}  // namespace
