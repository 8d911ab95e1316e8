#include "platform/terminal/esc_pause.h"

#include "platform/signals.h"
#include "platform/time/time_source.h"

namespace platform {

void WaitOutEscPause(KeyDecoder& decoder, const std::function<void()>& readInput) {
  while (decoder.Pending()) {
    CheckSignals();
    Time().WaitUntil(decoder.DeadlineUs());
    CheckSignals();
    readInput();
    decoder.Settle(Time().NowUs());  // an input that cannot be read now still ends the pause
  }
}

}  // namespace platform
