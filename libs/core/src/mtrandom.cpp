// Mersenne-twister random words whose state the caller owns, so that each thread of a parallel
// search can draw its own reproducible sequence.
#include "vantelo-core.h"

namespace {
constexpr int kN = 624;
constexpr int kM = 397;
constexpr mt_rand_int_t kMatrix = 0x9908B0DFu;
constexpr mt_rand_int_t kUpper = 0x80000000u;
constexpr mt_rand_int_t kLower = 0x7FFFFFFFu;
constexpr int32_t kUsedUp = kN * 4;  // byte offset past the last word

void Regenerate(mt_rand_int_t *mt) {
  // In place and in order, so that the wrapped neighbours are the already regenerated words.
  for (int k = 0; k < kN; ++k) {
    const mt_rand_int_t y = (mt[k] & kUpper) | (mt[(k + 1) % kN] & kLower);
    mt[k] = mt[(k + kM) % kN] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
  }
}
}  // namespace

extern "C" {

VL_EXPORT void mt_init(mt_rand_data *state) {
  if (!state) return;
  for (int i = 0; i < kN; ++i) state->mt_buffer[i] = static_cast<mt_rand_int_t>(i);
  state->mt_index = kUsedUp;
}

VL_EXPORT mt_rand_int_t mt_random(mt_rand_data *state) {
  if (!state) return 0;
  const int32_t at = state->mt_index;
  // Any offset that does not name a word of the buffer counts as used up: a damaged index must
  // not read past the state.
  if (at >= 0 && at < kUsedUp && at % 4 == 0) {
    state->mt_index = at + 4;
    return state->mt_buffer[at / 4];
  }
  Regenerate(state->mt_buffer);
  state->mt_index = 4;
  return state->mt_buffer[0];  // raw word: no tempering
}

}  // extern "C"
