// vtsim's RFC 2217 transport, driven pass by pass as the serving loop drives it, with a raw
// client on 127.0.0.1: the answer to every com port command, the line format the unit hears,
// DTR and RTS reaching the unit, and the modem state going out.
#include "rfc2217_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/line/telnet_codec.h"
#include "unit.h"

namespace {

using namespace platform::telnet;

Bytes Sub(uint8_t command, std::initializer_list<uint8_t> value) {
  Bytes v(value), b;
  EncodeComPort(command, v.data(), v.size(), &b);
  return b;
}
bool Contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

class Rfc2217Server : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = sim::Rfc2217Transport::Create("0", false, &error);
    ASSERT_NE(server_, nullptr) << error;
    int port = std::stoi(server_->Name().substr(server_->Name().rfind(':') + 1));
    client_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;  // each Send goes out at once, as the tests count on
    setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    Pass(0);  // accepts
    // The client's side of the negotiation: the com port option.
    Send({kIac, kWill, kOptComPort});
    Pass(0);
  }
  void TearDown() override {
    if (client_ >= 0) close(client_);
  }

  void Send(const Bytes& b) { ASSERT_EQ(send(client_, b.data(), b.size(), 0), static_cast<ssize_t>(b.size())); }

  // One pass of the serving loop at nowUs: what the unit heard, each byte with its format.
  std::vector<std::pair<uint8_t, sim::LineFormat>> Pass(uint64_t nowUs) {
    std::vector<std::pair<uint8_t, sim::LineFormat>> heard;
    std::vector<pollfd> fds;
    server_->AddPollFds(fds);
    poll(fds.data(), fds.size(), 50);
    uint8_t buf[256];
    for (int n; (n = server_->ReadFromPc(buf, sizeof buf)) > 0;)
      for (int i = 0; i < n; ++i) heard.push_back({buf[i], server_->PcFormat()});
    server_->Service(unit_, nowUs);
    return heard;
  }

  // All the client has received so far.
  const Bytes& Received() {
    pollfd p{client_, POLLIN, 0};
    while (poll(&p, 1, 50) > 0) {
      uint8_t buf[4096];
      ssize_t n = recv(client_, buf, sizeof buf, 0);
      if (n <= 0) break;
      received_.insert(received_.end(), buf, buf + n);
    }
    return received_;
  }

  sim::Unit unit_{sim::UnitState{}, sim::Faults{},
                  sim::ModemLines{sim::ModemScript::kActiveAfter, 1'000'000}};
  std::unique_ptr<sim::Rfc2217Transport> server_;
  int client_ = -1;
  Bytes received_;
};

TEST_F(Rfc2217Server, AnswersEveryComPortCommand) {
  struct Case {
    Bytes request;
    Bytes reply;
  } cases[] = {
      {Sub(kSetBaudrate, {0, 0, 0xE1, 0}), Sub(101, {0, 0, 0xE1, 0})},
      {Sub(kSetBaudrate, {0, 0, 0, 0}), Sub(101, {0, 0, 0xE1, 0})},  // a query
      {Sub(kSetDatasize, {7}), Sub(102, {7})},
      {Sub(kSetParity, {kParityEven}), Sub(103, {kParityEven})},
      {Sub(kSetStopsize, {kStop2}), Sub(104, {kStop2})},
      {Sub(kSetControl, {kControlNoFlow}), Sub(105, {kControlNoFlow})},
      {Sub(kSetControl, {kControlDtrOn}), Sub(105, {kControlDtrOn})},
      {Sub(kSetControl, {kControlRtsOff}), Sub(105, {kControlRtsOff})},
      {Sub(kSetControl, {7}), Sub(105, {kControlDtrOn})},    // DTR query
      {Sub(kSetControl, {10}), Sub(105, {kControlRtsOff})},  // RTS query
      {Sub(kSetModemstateMask, {0xBB}), Sub(111, {0xBB})},
      {Sub(kSetLinestateMask, {0}), Sub(110, {0})},
      {Sub(kPurgeData, {kPurgeBoth}), Sub(112, {kPurgeBoth})},
      {Sub(kNotifyModemstate, {}), Sub(107, {0})},  // lines still down
      {Sub(kSignature, {}), Sub(100, {'v', 't', 's', 'i', 'm'})},
      {Sub(kFlowSuspend, {}), Sub(108, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.request));
    size_t before = Received().size();
    Send(c.request);
    Pass(1000);
    const Bytes& all = Received();
    EXPECT_EQ(Bytes(all.begin() + static_cast<long>(before), all.end()), c.reply);
  }
  EXPECT_EQ(server_->PcFormat(), (sim::LineFormat{57600, 7, 'E', 2}));
  EXPECT_TRUE(unit_.Dtr());
  EXPECT_FALSE(unit_.Rts());
  Send(Sub(kSetControl, {kControlDtrOff}));
  Pass(2000);
  EXPECT_FALSE(unit_.Dtr());
}

// A client that drops its lines and closes at once (vtset at the end of a flow-mode run):
// the unit still sees both drop.
TEST_F(Rfc2217Server, LinesDroppedJustBeforeTheCloseReachTheUnit) {
  Send(Sub(kSetControl, {kControlDtrOn}));
  Send(Sub(kSetControl, {kControlRtsOn}));
  Pass(0);
  ASSERT_TRUE(unit_.Dtr() && unit_.Rts());
  Send(Sub(kSetControl, {kControlDtrOff}));
  Send(Sub(kSetControl, {kControlRtsOff}));
  close(client_);
  client_ = -1;
  Pass(1000);
  Pass(2000);
  EXPECT_FALSE(unit_.Dtr());
  EXPECT_FALSE(unit_.Rts());
}

// Bytes sent before a baud change are heard in the old baud, those after it in the new one,
// even when all of it arrives in one piece; 0xFF arrives undoubled.
TEST_F(Rfc2217Server, BaudChangeTakesEffectBetweenTheBytes) {
  Bytes all = {'A', kIac, kIac};
  Bytes change = Sub(kSetBaudrate, {0, 0, 0x4B, 0});  // 19200
  all.insert(all.end(), change.begin(), change.end());
  all.push_back('B');
  Send(all);
  auto heard = Pass(0);
  auto more = Pass(0);
  heard.insert(heard.end(), more.begin(), more.end());
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].first, 'A');
  EXPECT_EQ(heard[0].second.baud, 9600u);
  EXPECT_EQ(heard[1].first, 0xFF);
  EXPECT_EQ(heard[1].second.baud, 9600u);
  EXPECT_EQ(heard[2].first, 'B');
  EXPECT_EQ(heard[2].second.baud, 19200u);
}

// The lines go out once when the option comes up, and again when the unit's script changes
// them, with the change bits; the unit's bytes go out with 0xFF doubled.
TEST_F(Rfc2217Server, ModemStateAndDataGoOut) {
  EXPECT_TRUE(Contains(Received(), Sub(107, {0x00})));
  Pass(500'000);
  EXPECT_FALSE(Contains(Received(), Sub(107, {0xBB})));
  Pass(1'000'000);
  EXPECT_TRUE(Contains(Received(), Sub(107, {0xBB})));  // DCD, DSR, CTS and their deltas
  server_->SendToPc(0xFF);
  server_->SendToPc(0x18);
  EXPECT_TRUE(Contains(Received(), {0xFF, 0xFF, 0x18}));
}

}  // namespace
