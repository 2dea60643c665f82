/*
 * Checks the rounding and bits-to-float helpers at ties, range limits and the highest input, then
 * the scope object that sets round-to-nearest and gives the caller's mode back when it ends.
 */
#include <gtest/gtest.h>

#include <cfenv>

#include "synth/numeric.h"

using namespace orl::synth;

TEST(RoundToInt, TiesGoToEven) {
  struct Case {
    float in;
    int32_t out;
  } cases[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-0.5f, 0}, {-1.5f, -2}, {16383.5f, 16384}, {0.49999997f, 0}};
  for (const Case& c : cases) EXPECT_EQ(roundToInt(c.in), c.out) << c.in;
}

TEST(RoundToInt, OutOfRangeAndNanGiveIntegerIndefinite) {
  EXPECT_EQ(roundToInt(2147483648.0f), INT32_MIN);
  EXPECT_EQ(roundToInt(3.0e9f), INT32_MIN);
  EXPECT_EQ(roundToInt(-3.0e9f), INT32_MIN);
  EXPECT_EQ(roundToInt(std::nanf("")), INT32_MIN);
  EXPECT_EQ(roundToInt(-2147483648.0f), INT32_MIN);
}

TEST(FracBits, TakesTheTop23Bits) {
  EXPECT_EQ(fracBits(0), 0.0f);
  EXPECT_EQ(fracBits(0x80000000u), 0.5f);
  EXPECT_EQ(fracBits(0xFFFFFFFFu), 1.0f - 0x1p-23f);
  EXPECT_EQ(mantissaTwoToFour(0x80000000u), 3.0f);
}

TEST(EngineNumericMode, RestoresTheCallersRounding) {
  // Starting from truncation makes both changes visible: inside the scope 2.6 becomes 3, where
  // truncation would give 2. The last line of the test restores the usual mode for later tests.
  std::fesetround(FE_TOWARDZERO);
  {
    EngineNumericMode mode;
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    EXPECT_EQ(roundToInt(2.5f), 2);
    EXPECT_EQ(roundToInt(2.6f), 3);
  }
  EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
  std::fesetround(FE_TONEAREST);
}
