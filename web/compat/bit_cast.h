// std::bit_cast for a standard library that lacks it (the wasm toolchain's
// libc++ 13), forced into every source of the wasm build.
#pragma once

#include <type_traits>
#include <version>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  static_assert(sizeof(To) == sizeof(From));
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
