// A small JSON reader for the conformance runner: parses a whole text into a
// tree of values. Numbers are kept as 64-bit integers (the suite has no
// others); a malformed text throws JsonError with the offset of the fault.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zvr {

struct JsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct JsonValue {
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  int64_t number = 0;
  std::string text;              // a string's contents
  std::vector<JsonValue> items;  // array elements, or object member values
  std::vector<std::string> keys; // object member names, parallel to items

  // The member named key, or nullptr (also when this is not an object).
  const JsonValue* Find(std::string_view key) const;
};

JsonValue ParseJson(std::string_view text);

}  // namespace zvr
