// A machine with a global environment for the built-in function tests, and
// helpers that call a built-in by name through CallIgfn the way a script's
// global call does, with arguments described by pushers (so that what is
// being built is a root while the next argument allocates).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "globals/igfn.h"
#include "interp/interp_fixture.h"
#include "objects/arrays.h"
#include "support/machine_fixture.h"

namespace zvr::test {

inline Pusher Real(double value) {
  return [value] { PushRef(MakeReal(value)); };
}
inline Pusher Char(uint16_t code) { return Raw(CharToRef(code)); }
// A string of the given 16-bit units (no unit added).
inline Pusher Units(std::vector<uint16_t> units) {
  return [units] {
    std::vector<uint8_t> bytes;
    for (uint16_t u : units) {
      bytes.push_back(static_cast<uint8_t>(u >> 8));
      bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    }
    Binary(bytes, Sym("String"))();
  };
}
// A string of text with its terminating unit 0, as a compiler makes it.
inline Pusher Str(const std::string& text) {
  std::vector<uint16_t> units(text.begin(), text.end());
  for (uint16_t& u : units) u &= 0xFF;
  units.push_back(0);
  return Units(units);
}

class GlobalsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMachine(kHeapSize, true); }
  void TearDown() override {
    EmptyRefStack();
    gDepth = -1;
  }
  static constexpr uint32_t kHeapSize = 1u << 16;

  // Pushes the arguments, then calls the built-in named name through
  // CallIgfn; returns the value it pushed (the Ref stack is as before).
  static Ref Call(const char* name, std::vector<Pusher> args = {}) {
    const int16_t before = gRefTop;
    for (const Pusher& a : args) a();
    const Ref symbol = InternSymbol(name);
    CallIgfn(symbol, static_cast<uint16_t>(args.size()));
    EXPECT_EQ(gRefTop, before + 1) << name << " must leave exactly its result";
    return PopRef();
  }

  // The text that fn writes on standard output.
  template <typename Fn>
  static std::string StdoutOf(Fn fn) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  // The text of a string Ref, one byte per unit (the low byte).
  static std::string StringText(Ref string) {
    EXPECT_TRUE(IsString(string));
    uint32_t object = RefToPointer(string);
    std::string text;
    for (uint32_t i = 0; i + 1 < DataLength(object); i += 2) text += static_cast<char>(DataAddress(object)[i + 1]);
    return text;
  }
};

}  // namespace zvr::test
