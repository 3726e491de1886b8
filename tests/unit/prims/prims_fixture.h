// A fresh machine for the primitives' tests: the interpreter's fixture (heap,
// stacks, global environment, value pushers) plus pushers for reals and
// strings, a read-only object window that stands for a package, and a runner
// that calls CallFqfn on freshly pushed operands.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "interp/interp_fixture.h"
#include "prims/prims.h"
#include "support/machine_fixture.h"

namespace zvr::test {

class PrimsTest : public InterpTest {
 protected:
  static constexpr uint32_t kReadOnlyWindow = kFirstPackageWindow + 6;

  void SetUp() override {
    InterpTest::SetUp();
    std::memset(readOnlyBlock_, 0, sizeof readOnlyBlock_);
    readOnlyUsed_ = 0;
    SetWindowHost(kReadOnlyWindow, readOnlyBlock_);
  }
  void TearDown() override {
    SetWindowHost(kReadOnlyWindow, nullptr);
    InterpTest::TearDown();
  }

  // Pushes the operands (first to last), runs primitive number and checks
  // that they were replaced by exactly one result, which stays on top of the
  // Ref stack (a root for whatever the test does next) and is returned.
  static Ref Prim(uint16_t number, const std::vector<Pusher>& operands) {
    const int16_t base = gRefTop;
    for (const Pusher& p : operands) p();
    CallFqfn(number);
    EXPECT_EQ(gRefTop, base + 1) << "primitive " << number << " must leave exactly its result";
    return PeekRef(0);
  }

  static Pusher Real(double value) {
    return [value] { PushRef(MakeReal(value)); };
  }
  static Pusher RealBits(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, 8);
    return Real(value);
  }
  static uint64_t Bits(Ref real) {
    double value = RealValue(real);
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return bits;
  }
  static Pusher Char(uint16_t code) { return Raw(CharToRef(code)); }

  // The 16-bit units (high byte first) of text and a terminating unit 0.
  static std::vector<uint8_t> StringUnits(const std::string& text) {
    std::vector<uint8_t> units;
    for (unsigned char c : text) {
      units.push_back(0);
      units.push_back(c);
    }
    units.push_back(0);
    units.push_back(0);
    return units;
  }
  // A heap string of text.
  static Pusher Str(const std::string& text) { return Binary(StringUnits(text), Sym("String")); }
  // The units of a string, low bytes only, the terminating unit excluded.
  static std::string Text(Ref string) {
    const uint32_t object = RefToPointer(string);
    const uint8_t* data = DataAddress(object);
    std::string text;
    for (uint32_t i = 0; i + 1 < DataLength(object) / 2; ++i) text.push_back(static_cast<char>(data[2 * i + 1]));
    return text;
  }

  // An object in the read-only window (as if loaded from a package): kind,
  // class word and data as given. Its Ref, which no collection moves.
  static Ref ReadOnlyObject(uint8_t kind, Ref cls, const std::vector<uint8_t>& data) {
    const uint32_t offset = readOnlyUsed_;
    const uint32_t size = kHeaderSize + static_cast<uint32_t>(data.size());
    if (offset + size > sizeof readOnlyBlock_) ADD_FAILURE() << "read-only block full";
    const uint32_t address = WindowBase(kReadOnlyWindow) + offset;
    WriteWord(address, (size << 8) | kind);
    SetClassOrMap(address, cls);
    if (!data.empty()) std::memcpy(DataAddress(address), data.data(), data.size());
    readOnlyUsed_ = RoundUp8(offset + size);
    return PointerToRef(address);
  }
  static Ref ReadOnlySymbol(const char* name) {
    const Ref symbol = ReadOnlyObject(kKindBinary, kNil, std::vector<uint8_t>(SymbolDataLength(name)));
    return FillSymbol(RefToPointer(symbol), name);
  }
  static Ref ReadOnlyString(const std::string& text) {
    const Ref cls = ReadOnlySymbol("String");
    return ReadOnlyObject(kKindBinary, cls, StringUnits(text));
  }

  // Makes fn the global function name (a slot of the global functions frame).
  static void DefineGlobalFunction(const char* name, const Pusher& fn) {
    const int16_t base = gRefTop;
    PushRef(gGlobalFunctions);
    PushRef(InternSymbol(name));
    fn();
    SetSlot(PeekRef(2), PeekRef(1), PeekRef(0));
    gRefTop = base;
  }

  // Runs the instruction loop when a primitive set up a call.
  static void RunCalls() {
    if (gDepth >= 0) InstructionLoop();
  }

 private:
  alignas(8) static inline uint8_t readOnlyBlock_[1024];
  static inline uint32_t readOnlyUsed_ = 0;
};

// The regex of a fatal report's first line.
inline std::string Report(const std::string& message) { return "^" + message + "\n"; }

}  // namespace zvr::test
