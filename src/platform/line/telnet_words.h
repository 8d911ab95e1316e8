// The telnet negotiation of an RFC 2217 port in words, for the trace: each option offered or
// answered and each com port command, one event apiece. Data bytes say nothing here (the line's
// own trace shows them). One of these follows one direction of the stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/line/telnet_codec.h"

namespace platform::telnet {

class Words : public Sink {
 public:
  explicit Words(const char* who) : who_(who) {}
  // Takes the next raw bytes of this direction; writes an event for each command in them.
  void Feed(const uint8_t* in, size_t n) { parser_.Feed(in, n, *this); }

  void OnData(uint8_t) override {}
  void OnOption(uint8_t verb, uint8_t option) override;
  void OnSubneg(uint8_t option, const uint8_t* value, size_t n) override;

  // The words of one com port command (without the speaker): "SET-BAUDRATE 9600".
  static std::string ComPortText(const uint8_t* value, size_t n);

 private:
  const char* who_;
  Parser parser_;
};

}  // namespace platform::telnet
