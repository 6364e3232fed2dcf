/*
 * JsonWriter builds one JSON document as text in a std::string, and JsonQuote turns UTF-16 text
 * into a quoted JSON string. Every value and key first goes through BeforeValue, which uses a
 * stack with one flag per open object or array to put a comma before each member but the first.
 * After Key, the afterKey_ flag suppresses that comma for the value that follows. The caller must
 * supply the order: Key before each value inside an object, and balanced Begin/End calls, which
 * the writer does not check.
 */
#include "json_writer.h"

#include <cstdio>

#include "output.h"

namespace doctor {

std::string JsonQuote(const std::wstring& text) {
  std::string out = "\"";
  const auto escape = [&out](unsigned unit) {
    char code[8];
    snprintf(code, sizeof(code), "\\u%04X", unit);
    out += code;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast reads each wchar_t as a 16-bit UTF-16 unit, so the range tests below work on units
    // 0 to 0xFFFF.
    const unsigned unit = static_cast<unsigned short>(text[i]);
    switch (unit) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (unit < 0x20) {
      escape(unit);
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
               static_cast<unsigned short>(text[i + 1]) >= 0xDC00 &&
               static_cast<unsigned short>(text[i + 1]) <= 0xDFFF) {
      // A high surrogate followed by a low one is a single character, e.g. D83D DE00 is U+1F600,
      // written as four UTF-8 bytes; ++i then skips the low unit.
      out += Utf8FromWide(text.substr(i, 2));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      escape(unit);
    } else {
      out += Utf8FromWide(std::wstring(1, text[i]));
    }
  }
  out += '"';
  return out;
}

// A value right after a key takes no comma. At the top level, where the stack is empty, nothing is
// written.
void JsonWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!hasMembers_.empty()) {
    if (hasMembers_.back()) out_ += ',';
    hasMembers_.back() = true;
  }
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  out_ += bracket;
  // The new container starts with no members, so its first value gets no comma.
  hasMembers_.push_back(false);
}

void JsonWriter::Close(char bracket) {
  out_ += bracket;
  if (!hasMembers_.empty()) hasMembers_.pop_back();
}

JsonWriter& JsonWriter::BeginObject() {
  Open('{');
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  Close('}');
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Open('[');
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  Close(']');
  return *this;
}

JsonWriter& JsonWriter::Key(const char* name) {
  BeforeValue();
  // Key names are widened byte by byte; for ASCII names this leaves the text unchanged.
  out_ += JsonQuote(WidenBytes(name));
  out_ += ':';
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(const std::wstring& text) {
  BeforeValue();
  out_ += JsonQuote(text);
  return *this;
}

JsonWriter& JsonWriter::String(const char* text) { return String(WidenBytes(text)); }

JsonWriter& JsonWriter::String(const wchar_t* text) { return text != nullptr ? String(std::wstring(text)) : Null(); }

JsonWriter& JsonWriter::String(const std::optional<std::wstring>& text) {
  return text.has_value() ? String(*text) : Null();
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Number(int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

}  // namespace doctor
