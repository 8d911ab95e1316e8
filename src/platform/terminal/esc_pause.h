// The pause after an Esc, waited out the same way by every console that decodes key bytes.
//
// An Esc alone is the key Esc only once KeyDecoder::kEscPauseUs have passed with no "[" or "O"
// after it. A key test that answered "no key" meanwhile would put the user's Esc off to the
// next test, which in a baud search is a whole try later; so the key test and the key read
// both wait out what is left of the pause (at most 50 ms), taking what arrives, then answer.
#pragma once
#include <functional>

#include "platform/terminal/key_decoder.h"

namespace platform {

// Returns once the decoder holds no Esc or partial sequence that a further byte could still
// change. readInput takes what has arrived meanwhile into the decoder (and ends the input at
// its end); the caller watches its input for the wait. A halting signal meanwhile halts.
void WaitOutEscPause(KeyDecoder& decoder, const std::function<void()>& readInput);

}  // namespace platform
