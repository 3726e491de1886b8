// Recursive-descent JSON parsing for the conformance runner. Strings keep
// their escapes decoded for the ASCII range; \u escapes above it are stored
// as UTF-8.
#include "json_reader.h"

namespace zvr {

namespace {

// Turns one JSON text into a JsonValue tree in a single forward pass. ParseDocument starts
// ParseValue, which looks at the next character, calls itself for the members of arrays and
// objects, and leaves strings and numbers to ParseString and ParseNumber. All of them share the
// cursor pos_ and leave it just after what they consumed. The first fault throws JsonError through
// Fail with the current offset, so no partial tree is returned.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Only white space may follow the value: "1 2" fails at the 2.
  JsonValue ParseDocument() {
    JsonValue v = ParseValue(0);
    SkipSpace();
    if (pos_ != text_.size()) Fail("text after the value");
    return v;
  }

 private:
  // Bounds the recursion of ParseValue and with it the use of the call stack. The outermost value
  // has depth 0, so depth 64 is accepted and 65 fails.
  static constexpr int kMaxDepth = 64;

  [[noreturn]] void Fail(const char* what) const {
    throw JsonError("JSON: " + std::string(what) + " at offset " + std::to_string(pos_));
  }

  void SkipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }

  // On a mismatch the white space stays skipped, but the character is left for the caller to try
  // something else.
  bool Consume(char c) {
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  void Expect(char c) {
    if (!Consume(c)) Fail("unexpected character");
  }

  void ExpectWord(std::string_view word) {
    // substr shortens its result at the end of the text, so a cut-off word such as "tru" fails to
    // match and nothing is read past the end.
    if (text_.substr(pos_, word.size()) != word) Fail("bad literal");
    pos_ += word.size();
  }

  JsonValue ParseValue(int depth) {
    if (depth > kMaxDepth) Fail("nesting too deep");
    SkipSpace();
    if (pos_ >= text_.size()) Fail("unexpected end");
    JsonValue v;
    char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      v.kind = JsonValue::Kind::kObject;
      // The empty object must be caught here, since the loop demands a member each time round. For
      // the same reason a comma before the closing brace is an error.
      if (Consume('}')) return v;
      do {
        SkipSpace();
        // One key and one value are added per round, which keeps keys and items parallel as Find
        // requires. Repeated names are all kept.
        v.keys.push_back(ParseString());
        Expect(':');
        v.items.push_back(ParseValue(depth + 1));
      } while (Consume(','));
      Expect('}');
    } else if (c == '[') {
      ++pos_;
      v.kind = JsonValue::Kind::kArray;
      if (Consume(']')) return v;
      do {
        v.items.push_back(ParseValue(depth + 1));
      } while (Consume(','));
      Expect(']');
    } else if (c == '"') {
      v.kind = JsonValue::Kind::kString;
      v.text = ParseString();
    } else if (c == 't') {
      ExpectWord("true");
      v.kind = JsonValue::Kind::kBool;
      v.boolean = true;
    } else if (c == 'f') {
      ExpectWord("false");
      v.kind = JsonValue::Kind::kBool;
    } else if (c == 'n') {
      ExpectWord("null");
    } else {
      // Any other first character lands here, so a stray one is reported as "bad number".
      v.kind = JsonValue::Kind::kNumber;
      v.number = ParseNumber();
    }
    return v;
  }

  int64_t ParseNumber() {
    bool negative = false;
    if (text_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') Fail("bad number");
    uint64_t magnitude = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      // Checked before multiplying: up to this bound, ten times the magnitude plus 9 still fits in
      // 64 bits, so the unsigned value cannot wrap round unnoticed.
      if (magnitude > (UINT64_MAX - 9) / 10) Fail("number too large");
      magnitude = magnitude * 10 + static_cast<uint64_t>(text_[pos_] - '0');
      ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
      Fail("only integers are supported");
    }
    // The limit applies to both signs, so the negation below cannot overflow; the lowest int64_t,
    // whose magnitude is one above INT64_MAX, is rejected.
    if (magnitude > uint64_t{INT64_MAX}) Fail("number too large");
    int64_t value = static_cast<int64_t>(magnitude);
    return negative ? -value : value;
  }

  // Expects the cursor on the opening quote, without skipping space. Bytes other than a quote or
  // backslash are copied unchanged, so UTF-8 in the text passes through.
  std::string ParseString() {
    if (pos_ >= text_.size() || text_[pos_] != '"') Fail("string expected");
    ++pos_;
    std::string out;
    for (;;) {
      if (pos_ >= text_.size()) Fail("unterminated string");
      char c = text_[pos_++];
      if (c == '"') break;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) Fail("unterminated escape");
      char e = text_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': out.push_back(e); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          if (pos_ + 4 > text_.size()) Fail("bad \\u escape");
          uint32_t code = 0;
          for (int i = 0; i < 4; ++i) {
            char h = text_[pos_++];
            code <<= 4;
            if (h >= '0' && h <= '9') code |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') code |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') code |= static_cast<uint32_t>(h - 'A' + 10);
            else Fail("bad \\u escape");
          }
          // The code is split into groups of six bits, lowest last: 00E9 becomes C3 A9, and 20AC
          // becomes E2 82 AC.
          if (code < 0x80) {
            out.push_back(static_cast<char>(code));
          } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
          } else {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
          }
          break;
        }
        default: Fail("bad escape");
      }
    }
    return out;
  }

  // A view, not a copy: the text must outlive the parser. The resulting tree holds its own
  // strings.
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

const JsonValue* JsonValue::Find(std::string_view key) const {
  if (kind != Kind::kObject) return nullptr;
  // A linear search that returns the first of repeated names. The pointer leads into items and is
  // valid only while that vector is unchanged.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &items[i];
  }
  return nullptr;
}

JsonValue ParseJson(std::string_view text) { return Parser(text).ParseDocument(); }

}  // namespace zvr
