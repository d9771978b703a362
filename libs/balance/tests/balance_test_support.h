// Helpers shared by the engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "cException.h"

namespace balance_test {

// Small deterministic generator (xorshift) so that every run sees the same "random" pixels.
class Rng {
 public:
  explicit Rng(uint64_t pSeed) : fState(pSeed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    fState ^= fState << 13;
    fState ^= fState >> 7;
    fState ^= fState << 17;
    return fState;
  }
  float Uniform(float pLo, float pHi) {
    return pLo + (pHi - pLo) * static_cast<float>(Next() >> 40) / static_cast<float>(1 << 24);
  }

 private:
  uint64_t fState;
};

}  // namespace balance_test

// Expects the statement to raise the engine exception `Kind` with exactly this message.
#define EXPECT_TM_THROW(statement, Kind, message)                \
  do {                                                           \
    bool caught_ = false;                                        \
    try {                                                        \
      statement;                                                 \
    } catch (const ::TmEngine::Kind& e_) {                       \
      caught_ = true;                                            \
      EXPECT_STREQ(e_.GetMessage(), message);                    \
      EXPECT_STREQ(e_.GetType(), #Kind);                         \
    }                                                            \
    EXPECT_TRUE(caught_) << "expected " #Kind ": " << (message); \
  } while (0)
