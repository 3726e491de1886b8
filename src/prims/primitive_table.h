// The freq-func primitives, declared once: number, routine, operand count and
// the name that the disassembler and the assembler use. The primitive
// dispatcher builds its jump table from this list.
#pragma once

#include <cstdint>

// X(number, Routine, operand count, "name")
#define ZVR_PRIMITIVES(X)                       \
  X(0, FqfnAdd, 2, "add")                       \
  X(1, FqfnSubtract, 2, "subtract")             \
  X(2, FqfnAref, 2, "aref")                     \
  X(3, FqfnSetAref, 3, "set-aref")              \
  X(4, FqfnEquals, 2, "equals")                 \
  X(5, FqfnNot, 1, "not")                       \
  X(6, FqfnNotEquals, 2, "not-equals")          \
  X(7, FqfnMultiply, 2, "multiply")             \
  X(8, FqfnDivide, 2, "divide")                 \
  X(9, FqfnDiv, 2, "div")                       \
  X(10, FqfnLessThan, 2, "less-than")           \
  X(11, FqfnGreaterThan, 2, "greater-than")     \
  X(12, FqfnGreaterOrEqual, 2, "greater-or-equal") \
  X(13, FqfnLessOrEqual, 2, "less-or-equal")    \
  X(14, FqfnBitAnd, 2, "bit-and")               \
  X(15, FqfnBitOr, 2, "bit-or")                 \
  X(16, FqfnBitNot, 1, "bit-not")               \
  X(17, FqfnNewIterator, 2, "new-iterator")     \
  X(18, FqfnLength, 1, "length")                \
  X(19, FqfnClone, 1, "clone")                  \
  X(20, FqfnSetClass, 2, "set-class")           \
  X(21, FqfnAddArraySlot, 2, "add-array-slot")  \
  X(22, FqfnStringer, 1, "stringer")            \
  X(23, FqfnHasPath, 2, "has-path")             \
  X(24, FqfnClassOf, 1, "class-of")

namespace zvr {
inline constexpr int kPrimitiveCount = 25;
// The number of each primitive by its routine's name: kPrimitiveFqfnAdd is 0.
enum PrimitiveNumber : uint32_t {
#define ZVR_PRIMITIVE_NUMBER(number, routine, operands, name) kPrimitive##routine = number,
  ZVR_PRIMITIVES(ZVR_PRIMITIVE_NUMBER)
#undef ZVR_PRIMITIVE_NUMBER
};
inline constexpr const char* kPrimitiveNames[kPrimitiveCount] = {
#define ZVR_PRIMITIVE_NAME(number, routine, operands, name) name,
    ZVR_PRIMITIVES(ZVR_PRIMITIVE_NAME)
#undef ZVR_PRIMITIVE_NAME
};
inline constexpr int kPrimitiveOperands[kPrimitiveCount] = {
#define ZVR_PRIMITIVE_OPERANDS(number, routine, operands, name) operands,
    ZVR_PRIMITIVES(ZVR_PRIMITIVE_OPERANDS)
#undef ZVR_PRIMITIVE_OPERANDS
};
}  // namespace zvr
