// Numeric helpers shared by every block of the engine.
//
// All synthesis runs in IEEE single precision with rounding to nearest, ties to even.
// Transcendental functions used by set operations are evaluated in double precision
// and rounded once to float, so results do not depend on the C library's float
// variants. The guard constant kGuard is added at fixed points of recursive filters
// to keep them out of denormal numbers; where it appears it is part of the arithmetic.
#pragma once

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#if defined(__SSE2__)
#include <xmmintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace orl::synth {

constexpr float kGuard = 3.814697265625e-06f;  // 2^-18
constexpr float kTwoPi = 6.2831855f;           // 2*pi as the engine's float
constexpr int kMaxFrameSize = 280;             // sample frames in every Frame buffer

// Four floats in the lanes of one vector register (SSE2, or WebAssembly's SIMD).
typedef float Float4 __attribute__((vector_size(16)));

typedef int32_t Int4 __attribute__((vector_size(16)));
typedef double Double2 __attribute__((vector_size(16)));

inline Float4 splat4(float x) { return Float4{x, x, x, x}; }

// A stereo frame in one register: left, right, and the same again, so that one
// instruction takes a recursion's step on both sides. Loaded from and stored to
// interleaved buffers as one 8-byte access.
inline Float4 stereo4(float left, float right) { return Float4{left, right, left, right}; }
// WebAssembly takes two 4-byte accesses: clang 14 there reorders its 8-byte lane
// store with a following load from the same place (a compressor read its lookahead
// line after writing it).
__attribute__((always_inline)) inline Float4 loadStereo(const float* p) {
#if defined(__wasm__)
  return Float4{p[0], p[1], p[0], p[1]};
#else
  double d;
  std::memcpy(&d, p, sizeof d);
  return (Float4)(Double2{d, d});
#endif
}
__attribute__((always_inline)) inline void storeStereo(float* p, Float4 v) {
#if defined(__wasm__)
  p[0] = v[0];
  p[1] = v[1];
#else
  const double d = ((Double2)v)[0];
  std::memcpy(p, &d, sizeof d);
#endif
}

// Each lane's correctly rounded square root, the same bits as the scalar one.
__attribute__((always_inline)) inline Float4 sqrt4(Float4 x) {
#if defined(__SSE2__)
  return (Float4)_mm_sqrt_ps((__m128)x);
#elif defined(__wasm_simd128__)
  return (Float4)wasm_f32x4_sqrt((v128_t)x);
#else
  return Float4{__builtin_sqrtf(x[0]), __builtin_sqrtf(x[1]), __builtin_sqrtf(x[2]), __builtin_sqrtf(x[3])};
#endif
}

// Calls f(std::integral_constant<int, k>{}) for the k in 0 .. kCount - 1 that equals
// value (none if no k does): a loop's choice among its variants made once, outside it.
template <int kCount, typename F>
__attribute__((always_inline)) inline void withConstant(int value, F&& f) {
  [&]<int... k>(std::integer_sequence<int, k...>) {
    static_cast<void>(((value == k ? (f(std::integral_constant<int, k>{}), true) : false) || ...));
  }(std::make_integer_sequence<int, kCount>{});
}

// A 4 x 4 block of floats transposed: rows a..d become columns (four samples of four
// signals become each sample's four signals, and back).
__attribute__((always_inline)) inline void transpose4(Float4& a, Float4& b, Float4& c, Float4& d) {
  const Float4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const Float4 t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const Float4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  const Float4 t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

inline uint32_t floatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

inline float bitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Float to the nearest 32-bit integer, ties to even. Values outside the int32 range
// and NaN give 0x80000000, the processor's "integer indefinite", which several set
// operations rely on (a colour or phase of exactly 1.0 wraps to 0).
inline int32_t roundToInt(float x) {
#if defined(__SSE2__)
  // The conversion instruction itself: no library call (MinGW's lrintf goes through
  // the x87 unit), and its answer outside the range is that integer indefinite.
  return _mm_cvtss_si32(_mm_set_ss(x));
#else
  long r = lrintf(x);
  if (r < INT32_MIN || r > INT32_MAX) return INT32_MIN;
  return static_cast<int32_t>(r);
#endif
}

// Top 23 bits of u as a fraction in [0, 1), formed through the mantissa of 1.0.
inline float fracBits(uint32_t u) { return bitsFloat(0x3F800000u | (u >> 9)) - 1.0f; }

// Top 23 bits of u in the mantissa of 2.0: a value in [2, 4).
inline float mantissaTwoToFour(uint32_t u) { return bitsFloat(0x40000000u | (u >> 9)); }

// The engine's random generator: x * 196314165 + 907633515 modulo 2^32.
inline uint32_t randomNext(uint32_t x) { return x * 196314165u + 907633515u; }

// Set-operation transcendentals: double evaluation, one rounding to float.
//
// exp2Set runs every Frame for every voice (pitch, cutoff, envelope rates), so it is
// evaluated here rather than by the C library, whose exp2 on Windows is the x87 unit's
// (a fifth of a render there): 2^f for the nearest-integer split x = k + f, |f| <= 1/2,
// by its Taylor series to degree 13 in double, scaled by 2^k. Rounded to float it
// equals glibc's exp2 rounded to float for every float from -149 to 127 (checked
// exhaustively); outside that range the library answers (0, the smallest
// subnormals, infinity, NaN).
inline float exp2Set(float x) {
  if (!(x >= -149.0f && x <= 127.0f)) return static_cast<float>(std::exp2(static_cast<double>(x)));
  constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52: rounds to an integer
  constexpr double kTaylor[14] = {
      1.0,
      0.69314718055994530942,
      0.24022650695910071233,
      0.05550410866482157995,
      0.00961812910762847716,
      0.00133335581464284434,
      0.00015403530393381609,
      0.00001525273380405984,
      0.00000132154867901443,
      0.00000010178086009239,
      0.00000000705491162080,
      0.00000000044455382718,
      0.00000000002567843599,
      0.00000000000136914148,
  };
  const double xd = static_cast<double>(x);
  const double k = (xd + kShift) - kShift;
  const double f = xd - k;  // exact
  double p = kTaylor[13];
  for (int i = 12; i >= 1; --i) p = p * f + kTaylor[i];
  const double twoToF = 1.0 + p * f;
  uint64_t scaleBits = static_cast<uint64_t>(static_cast<int64_t>(k) + 1023) << 52;
  double scale;
  std::memcpy(&scale, &scaleBits, sizeof scale);
  return static_cast<float>(twoToF * scale);
}
inline float powSet(float base, float e) {
  return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(e)));
}
inline float sqrtSet(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }
inline float sinSet(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
inline float cosSet(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
// On Windows atan is the only one of these that the C runtime DLL supplies, and that
// DLL differs between systems; the x87 arctangent of the statically linked long double
// atanl, rounded to double and then to float, gives glibc's float for every float
// from 0 to 128 (checked exhaustively), so renders stay the same bytes everywhere.
#ifdef _WIN32
inline float atanSet(float x) {
  return static_cast<float>(static_cast<double>(atanl(static_cast<long double>(x))));
}
#else
inline float atanSet(float x) { return static_cast<float>(std::atan(static_cast<double>(x))); }
#endif
inline float expSet(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
inline float log2Set(float x) { return static_cast<float>(std::log2(static_cast<double>(x))); }

// Saves the caller's floating-point environment and selects the engine's mode:
// round to nearest, all exceptions masked, no flush-to-zero. Restores on destruction.
// The SSE control word is set by hand as well: MinGW's default environment resets
// only the x87 unit, and the engine rounds with SSE instructions.
class EngineNumericMode {
 public:
  EngineNumericMode() {
    std::fegetenv(&saved_);
    std::fesetenv(FE_DFL_ENV);
#if defined(__SSE2__)
    savedCsr_ = _mm_getcsr();
    _mm_setcsr(kDefaultCsr);
#endif
  }
  ~EngineNumericMode() {
    std::fesetenv(&saved_);
#if defined(__SSE2__)
    _mm_setcsr(savedCsr_);
#endif
  }
  EngineNumericMode(const EngineNumericMode&) = delete;
  EngineNumericMode& operator=(const EngineNumericMode&) = delete;

 private:
  std::fenv_t saved_;
#if defined(__SSE2__)
  // Every exception masked, round to nearest, no flush-to-zero, no flags.
  static constexpr unsigned kDefaultCsr = 0x1F80u;
  unsigned savedCsr_;
#endif
};

}  // namespace orl::synth
