// Texts the stand-in keeps or hands out. What the page says is untrusted and
// of any length, so these are heap copies, never cut to the journal's size.
#include "tests/stand_in_runtime/stand_in_runtime.h"

#include <objbase.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <new>

namespace stand_in {
namespace {

// Appends to a text being built; counts only when `out` is null, so the
// same walk measures and then writes.
struct Builder {
  wchar_t* out;
  size_t length;
  void Put(wchar_t unit) {
    if (out != nullptr) out[length] = unit;
    ++length;
  }
};

void Quote(const wchar_t* text, Builder& builder) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  builder.Put(L'"');
  for (const wchar_t* unit = text; *unit != L'\0'; ++unit) {
    switch (*unit) {
      case L'"': builder.Put(L'\\'); builder.Put(L'"'); break;
      case L'\\': builder.Put(L'\\'); builder.Put(L'\\'); break;
      case L'\b': builder.Put(L'\\'); builder.Put(L'b'); break;
      case L'\f': builder.Put(L'\\'); builder.Put(L'f'); break;
      case L'\n': builder.Put(L'\\'); builder.Put(L'n'); break;
      case L'\r': builder.Put(L'\\'); builder.Put(L'r'); break;
      case L'\t': builder.Put(L'\\'); builder.Put(L't'); break;
      default:
        if (*unit < 0x20) {
          builder.Put(L'\\');
          builder.Put(L'u');
          builder.Put(L'0');
          builder.Put(L'0');
          builder.Put(kHex[(*unit >> 4) & 0xF]);
          builder.Put(kHex[*unit & 0xF]);
        } else {
          builder.Put(*unit);
        }
        break;
    }
  }
  builder.Put(L'"');
}

bool IsJsonSpace(wchar_t unit) { return unit == L' ' || unit == L'\t' || unit == L'\n' || unit == L'\r'; }

int HexValue(wchar_t unit) {
  if (unit >= L'0' && unit <= L'9') return unit - L'0';
  if (unit >= L'a' && unit <= L'f') return unit - L'a' + 10;
  if (unit >= L'A' && unit <= L'F') return unit - L'A' + 10;
  return -1;
}

// Walks one JSON string literal starting at `*at` (its opening quote),
// writing what it holds through `builder`. False when it is not one.
bool Unquote(const wchar_t*& at, Builder& builder) {
  if (*at != L'"') return false;
  for (++at;; ++at) {
    const wchar_t unit = *at;
    if (unit == L'\0' || unit < 0x20) return false;
    if (unit == L'"') {
      ++at;
      return true;
    }
    if (unit != L'\\') {
      builder.Put(unit);
      continue;
    }
    switch (*++at) {
      case L'"': builder.Put(L'"'); break;
      case L'\\': builder.Put(L'\\'); break;
      case L'/': builder.Put(L'/'); break;
      case L'b': builder.Put(L'\b'); break;
      case L'f': builder.Put(L'\f'); break;
      case L'n': builder.Put(L'\n'); break;
      case L'r': builder.Put(L'\r'); break;
      case L't': builder.Put(L'\t'); break;
      case L'u': {
        int value = 0;
        for (int digit = 0; digit < 4; ++digit) {
          const int hex = HexValue(*++at);
          if (hex < 0) return false;
          value = value * 16 + hex;
        }
        builder.Put(static_cast<wchar_t>(value));
        break;
      }
      default:
        return false;
    }
  }
}

bool IsHtmlSpace(wchar_t unit) {
  return unit == L' ' || unit == L'\t' || unit == L'\n' || unit == L'\f' || unit == L'\r';
}

wchar_t Lower(wchar_t unit) { return unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit - L'A' + L'a') : unit; }

// Whether `text` starts with `word` (lower case), letter case ignored.
bool StartsWithWord(const wchar_t* text, const wchar_t* word) {
  for (; *word != L'\0'; ++text, ++word) {
    if (Lower(*text) != *word) return false;
  }
  return true;
}

// The start of the first <title> element's text, or null.
const wchar_t* TitleStart(const wchar_t* html) {
  for (const wchar_t* at = html; (at = wcschr(at, L'<')) != nullptr; ++at) {
    if (!StartsWithWord(at + 1, L"title")) continue;
    const wchar_t after = at[6];
    if (after != L'>' && after != L'/' && !IsHtmlSpace(after)) continue;  // <titles> is another element
    const wchar_t* end = wcschr(at + 6, L'>');
    return end != nullptr ? end + 1 : nullptr;
  }
  return nullptr;
}

// The character a reference at `at` (just after its '&') stands for, moving
// `at` past it; 0 when it is none the page's title uses here.
wchar_t Reference(const wchar_t*& at) {
  static const struct {
    const wchar_t* name;
    wchar_t unit;
  } kNamed[] = {{L"amp;", L'&'}, {L"lt;", L'<'}, {L"gt;", L'>'}, {L"quot;", L'"'}, {L"apos;", L'\''},
                {L"nbsp;", 0xA0}};
  for (const auto& named : kNamed) {
    if (wcsncmp(at, named.name, wcslen(named.name)) == 0) {
      at += wcslen(named.name);
      return named.unit;
    }
  }
  if (*at != L'#') return 0;
  const bool hex = at[1] == L'x' || at[1] == L'X';
  const wchar_t* digits = at + (hex ? 2 : 1);
  wchar_t* end = nullptr;
  const unsigned long value = wcstoul(digits, &end, hex ? 16 : 10);
  if (end == digits || *end != L';' || value == 0 || value > 0xFFFF) return 0;
  at = end + 1;
  return static_cast<wchar_t>(value);
}

// The title's text, as a page's document.title gives it: references
// resolved, white space trimmed and each run of it made one space.
void TitleText(const wchar_t* html, Builder& builder) {
  const wchar_t* at = TitleStart(html);
  if (at == nullptr) return;
  bool space = false;
  while (*at != L'\0' && !(at[0] == L'<' && at[1] == L'/' && StartsWithWord(at + 2, L"title"))) {
    wchar_t unit = *at++;
    if (unit == L'&') {
      const wchar_t* reference = at;
      const wchar_t resolved = Reference(reference);
      if (resolved != 0) {
        unit = resolved;
        at = reference;
      }
    }
    if (IsHtmlSpace(unit)) {
      space = true;
      continue;
    }
    if (space && builder.length > 0) builder.Put(L' ');
    space = false;
    builder.Put(unit);
  }
}

// Runs `fill` once to measure and once into new storage of that size; null
// when there is none.
template <typename Fill>
wchar_t* NewBuilt(const Fill& fill) {
  Builder measure{nullptr, 0};
  fill(measure);
  Builder write{new (std::nothrow) wchar_t[measure.length + 1], 0};
  if (write.out == nullptr) return nullptr;
  fill(write);
  write.out[write.length] = L'\0';
  return write.out;
}

}  // namespace

wchar_t* NewTitleOf(const wchar_t* html) {
  if (html == nullptr) html = L"";
  return NewBuilt([html](Builder& builder) { TitleText(html, builder); });
}

wchar_t* NewText(const wchar_t* from) {
  if (from == nullptr) return nullptr;
  const size_t length = wcslen(from);
  auto* text = new (std::nothrow) wchar_t[length + 1];
  if (text != nullptr) memcpy(text, from, (length + 1) * sizeof(wchar_t));
  return text;
}

void FreeText(wchar_t* text) { delete[] text; }

wchar_t* NewJsonStringLiteral(const wchar_t* text) {
  if (text == nullptr) return nullptr;
  return NewBuilt([text](Builder& builder) { Quote(text, builder); });
}

wchar_t* NewStringFromJson(const wchar_t* json) {
  if (json == nullptr) return nullptr;
  const wchar_t* start = json;
  while (IsJsonSpace(*start)) ++start;
  const wchar_t* at = start;
  Builder measure{nullptr, 0};
  if (!Unquote(at, measure)) return nullptr;
  while (IsJsonSpace(*at)) ++at;
  if (*at != L'\0') return nullptr;
  Builder write{new (std::nothrow) wchar_t[measure.length + 1], 0};
  if (write.out == nullptr) return nullptr;
  at = start;
  Unquote(at, write);
  write.out[write.length] = L'\0';
  return write.out;
}

LPWSTR NewCoTaskText(const wchar_t* from) {
  if (from == nullptr) from = L"";
  const size_t bytes = (wcslen(from) + 1) * sizeof(wchar_t);
  auto* text = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (text != nullptr) memcpy(text, from, bytes);
  return text;
}

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
  return text != nullptr && wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

}  // namespace stand_in
