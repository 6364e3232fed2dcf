// A small writer of one JSON document; strings are escaped so that any path
// the registry or the environment holds comes out as valid JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace doctor {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(const char* name);
  JsonWriter& String(const std::wstring& text);
  JsonWriter& String(const char* text);  // ASCII
  JsonWriter& String(const wchar_t* text);  // null when null
  JsonWriter& String(const std::optional<std::wstring>& text);  // null when absent
  JsonWriter& Bool(bool value);
  JsonWriter& Number(int64_t value);
  JsonWriter& Null();

  const std::string& Text() const { return out_; }

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);

  std::string out_;
  std::vector<bool> hasMembers_;  // one per open object or array
  bool afterKey_ = false;
};

// The JSON string literal of UTF-16 text, quotes included. Surrogate pairs
// become UTF-8; an unpaired surrogate is kept as its \u escape.
std::string JsonQuote(const std::wstring& text);

}  // namespace doctor
