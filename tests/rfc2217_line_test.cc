// The RFC 2217 line against a scripted server on 127.0.0.1: what goes on the wire, what the
// line makes of the answers, a peer that goes away, and the bounds on its buffers.
#include "platform/line/rfc2217_line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/line/telnet_codec.h"
#include "platform/time/time_source.h"

namespace {

using namespace platform::telnet;

// A listening socket on a free port of 127.0.0.1.
int Listen(int backlog, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// The server side of one connection, on its own thread: it sends `greeting` on accept, then
// records everything it receives and sends what the test queues.
class ScriptedServer {
 public:
  explicit ScriptedServer(Bytes greeting, bool reads = true)
      : greeting_(std::move(greeting)), reads_(reads) {
    listen_ = Listen(4, &port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  std::string Name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  void Send(const Bytes& b) {
    std::lock_guard<std::mutex> lock(mu_);
    outgoing_.insert(outgoing_.end(), b.begin(), b.end());
  }
  void Hangup() { hangup_ = true; }
  Bytes Received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }
  size_t Sent() const { return sent_; }

 private:
  void Serve() {
    int c = -1;
    while (!stop_ && c < 0) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) c = accept(listen_, nullptr, nullptr);
    }
    if (c < 0) return;
    Send(greeting_);
    while (!stop_ && !hangup_) {
      Bytes out;
      {
        std::lock_guard<std::mutex> lock(mu_);
        out.swap(outgoing_);
      }
      size_t off = 0;
      while (off < out.size() && !stop_) {
        ssize_t s = send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (s > 0) {
          off += static_cast<size_t>(s);
          sent_ += static_cast<size_t>(s);
        } else {
          pollfd p{c, POLLOUT, 0};
          poll(&p, 1, 10);
        }
      }
      pollfd p{c, static_cast<short>(reads_ ? POLLIN : 0), 0};
      if (poll(&p, 1, 5) > 0 && reads_) {
        uint8_t buf[4096];
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mu_);
        received_.insert(received_.end(), buf, buf + n);
      }
    }
    close(c);
  }

  Bytes greeting_;
  bool reads_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  Bytes outgoing_, received_;
  std::atomic<bool> stop_{false}, hangup_{false};
  std::atomic<size_t> sent_{0};
};

// The greeting of a server that agrees to everything at once and reports its lines.
const Bytes kAgree = {kIac, kDo, 0, kIac, kWill, 0, kIac, kDo, 3, kIac, kWill, 3, kIac, kDo, 44};
Bytes Sub(uint8_t command, uint8_t value) {
  Bytes b;
  EncodeComPort(command, value, &b);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
bool Contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Lets the line and the server work until the condition holds, for 3 s at most.
template <typename Cond>
bool Within(platform::SerialLine& line, Cond cond) {
  uint32_t end = platform::GetTickCount() + 3000;
  while (!cond()) {
    if (static_cast<int32_t>(platform::GetTickCount() - end) >= 0) return false;
    line.InputCount();
    platform::IdleUntilMs(platform::GetTickCount() + 2);
  }
  return true;
}

// The open settles the line: 9600 8N1, no flow control, DTR and RTS up, the three inputs
// asked for; the first notification gives the modem status, without its delta bits.
TEST(Rfc2217Line, OpenSendsTheWholeStateOnceTheServerAgrees) {
  ScriptedServer server(Cat({kAgree, Sub(107, 0x33)}));
  std::string error;
  auto line = platform::OpenRfc2217Line(server.Name(), &error);
  ASSERT_NE(line, nullptr) << error;
  Bytes state;
  EncodeBaud(kSetBaudrate, 9600, &state);
  for (auto [cmd, value] : std::vector<std::pair<uint8_t, uint8_t>>{{kSetDatasize, 8},
                                                                    {kSetParity, kParityNone},
                                                                    {kSetStopsize, kStop1},
                                                                    {kSetControl, kControlNoFlow},
                                                                    {kSetControl, kControlDtrOn},
                                                                    {kSetControl, kControlRtsOn},
                                                                    {kSetModemstateMask, 0xBB}})
    EncodeComPort(cmd, value, &state);
  EXPECT_TRUE(Within(*line, [&] { return Contains(server.Received(), state); }));
  EXPECT_TRUE(Within(*line, [&] { return line->ModemStatus() == 0x30; }));
  EXPECT_EQ(line->Settings(), platform::LineSettings{});
}

TEST(Rfc2217Line, EachOperationSendsItsCommand) {
  ScriptedServer server(kAgree);
  auto line = platform::OpenRfc2217Line(server.Name(), nullptr);
  ASSERT_NE(line, nullptr);
  // The open's own state goes first; each case then looks at what follows it.
  ASSERT_TRUE(
      Within(*line, [&] { return Contains(server.Received(), Sub(kSetModemstateMask, 0xBB)); }));
  Bytes baud;
  EncodeBaud(kSetBaudrate, 57600, &baud);
  struct Case {
    const char* what;
    std::function<void()> act;
    Bytes wire;
  } cases[] = {
      {"line settings",
       [&] {
         line->Configure({57600, 7, 'E', 2});
       },
       Cat({baud, Sub(kSetDatasize, 7), Sub(kSetParity, kParityEven), Sub(kSetStopsize, kStop2)})},
      {"odd parity, one stop bit",
       [&] {
         line->Configure({57600, 8, 'O', 1});
       },
       Cat({baud, Sub(kSetDatasize, 8), Sub(kSetParity, kParityOdd), Sub(kSetStopsize, kStop1)})},
      {"DTR off", [&] { line->SetDTR(false); }, Sub(kSetControl, kControlDtrOff)},
      {"RTS off", [&] { line->SetRTS(false); }, Sub(kSetControl, kControlRtsOff)},
      {"DTR on", [&] { line->SetDTR(true); }, Sub(kSetControl, kControlDtrOn)},
      {"input purge", [&] { line->PurgeInput(); }, Sub(kPurgeData, kPurgeReceive)},
      {"output purge", [&] { line->PurgeOutput(); }, Sub(kPurgeData, kPurgeTransmit)},
      {"data, the wake byte doubled",
       [&] {
         const uint8_t d[] = {0xFF, 0x80, 0xFF};
         EXPECT_EQ(line->Write(d, 3), 3);
       },
       {0xFF, 0xFF, 0x80, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = server.Received().size();
    c.act();
    EXPECT_TRUE(Within(*line, [&] {
      Bytes r = server.Received();
      return r.size() >= before + c.wire.size() &&
             Bytes(r.begin() + static_cast<long>(before), r.end()) == c.wire;
    }));
  }
  EXPECT_EQ(line->Settings(), (platform::LineSettings{57600, 8, 'O', 1}));
}

// Data from the server arrives undoubled and in order, with negotiation and notifications
// mixed in; the replies a server may or may not send change nothing.
TEST(Rfc2217Line, ReadsDataAroundCommands) {
  ScriptedServer server(kAgree);
  auto line = platform::OpenRfc2217Line(server.Name(), nullptr);
  ASSERT_NE(line, nullptr);
  server.Send(Cat({{'A', kIac, kIac},
                   Sub(107, 0x20),
                   Sub(105, kControlDtrOn),
                   {'B'},
                   {kIac, kWill, 24},
                   Sub(5, 8),
                   {kIac, kIac, 0x18}}));
  EXPECT_TRUE(Within(*line, [&] { return line->InputCount() == 5; }));
  uint8_t buf[16] = {};
  ASSERT_EQ(line->Read(buf, 2), 2);
  ASSERT_EQ(line->Read(buf + 2, 16), 3);
  EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{'A', 0xFF, 'B', 0xFF, 0x18}));
  EXPECT_EQ(line->ModemStatus(), platform::kModemDsr);
  EXPECT_TRUE(Within(*line, [&] { return Contains(server.Received(), {kIac, kDont, 24}); }));
}

// A peer that goes away: what arrived can still be read, then reads find nothing, writes are
// taken and go nowhere, and nothing waits.
TEST(Rfc2217Line, PeerClosingMidRun) {
  ScriptedServer server(Cat({kAgree, Sub(107, 0x30), {'x', 'y'}}));
  auto line = platform::OpenRfc2217Line(server.Name(), nullptr);
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(Within(*line, [&] { return line->InputCount() == 2; }));
  server.Hangup();
  const uint8_t wake = 0xFF;
  // Writing into a closed connection fails at the second send at the latest.
  EXPECT_TRUE(Within(*line, [&] {
    line->Write(&wake, 1);
    return line->OutputCount() == 0 && line->Write(&wake, 1) == 1 && line->OutputCount() == 0;
  }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(line->Write(&wake, 1), 1);
  uint8_t buf[8];
  EXPECT_EQ(line->Read(buf, 8), 2);
  EXPECT_EQ(line->Read(buf, 8), 0);
  EXPECT_EQ(line->InputCount(), 0);
  EXPECT_EQ(line->ModemStatus(), 0x30);
  line->SetDTR(false);  // no server to hear it; must not fail or wait
  // The socket has left the idle wait: a wait now lasts its full time instead of waking on
  // the dead socket over and over.
  uint32_t t0 = platform::GetTickCount();
  int passes = 0;
  while (static_cast<int32_t>(platform::GetTickCount() - (t0 + 50)) < 0) {
    platform::IdleUntilMs(t0 + 50);
    ++passes;
  }
  EXPECT_LT(passes, 5);
}

// A server that floods data nobody reads, and one that reads nothing we send: neither makes
// the line hold more than its bounds.
TEST(Rfc2217Line, BuffersStayBounded) {
  ScriptedServer flood(kAgree);
  auto in = platform::OpenRfc2217Line(flood.Name(), nullptr);
  ASSERT_NE(in, nullptr);
  flood.Send(Bytes(1 << 20, 'z'));
  EXPECT_TRUE(Within(*in, [&] { return in->InputCount() == 64 * 1024; }));
  EXPECT_EQ(in->InputCount(), 64 * 1024);
  uint8_t buf[1024];
  EXPECT_EQ(in->Read(buf, sizeof buf), 1024);  // reading makes room, and more comes in
  EXPECT_TRUE(Within(*in, [&] { return in->InputCount() == 64 * 1024; }));

  ScriptedServer deaf(kAgree, /*reads=*/false);
  auto out = platform::OpenRfc2217Line(deaf.Name(), nullptr);
  ASSERT_NE(out, nullptr);
  const Bytes chunk(4096, 0xFF);  // every byte doubles on the wire
  long total = 0;
  int accepted = 1;
  for (int i = 0; i < 100000 && accepted > 0; ++i) {
    accepted = out->Write(chunk.data(), static_cast<int>(chunk.size()));
    total += accepted;
  }
  EXPECT_EQ(accepted, 0) << "wrote " << total << " bytes into a peer that reads nothing";
  EXPECT_LE(out->OutputCount(), 16 * 1024);
}

// A server that sends without pause cannot hold a read loop inside the line: between two idle
// waits the line hands on what it held and reads the socket no further, so a loop that reads
// and never waits comes to an empty line (and to its signal test) after at most 64 KiB.
TEST(Rfc2217Line, BetweenTwoIdleWaitsTheSocketIsReadOnce) {
  ScriptedServer flood(kAgree);
  auto in = platform::OpenRfc2217Line(flood.Name(), nullptr);
  ASSERT_NE(in, nullptr);
  flood.Send(Bytes(1 << 20, 'z'));
  ASSERT_TRUE(Within(*in, [&] { return in->InputCount() == 64 * 1024; }));
  uint8_t buf[1024];
  long total = 0;
  for (int n; (n = in->Read(buf, sizeof buf)) > 0;) total += n;
  EXPECT_EQ(total, 64 * 1024) << "read on past what one pass holds";
  platform::IdleUntilMs(platform::GetTickCount());  // one pass: more comes in
  EXPECT_GT(in->Read(buf, sizeof buf), 0);
}

// Without the com port option the line still carries data, and sends no settings the server
// could mistake for data.
TEST(Rfc2217Line, ServerWithoutComPortIsAPlainPipe) {
  ScriptedServer server({kIac, kDont, 44, 'h', 'i'});
  auto line = platform::OpenRfc2217Line(server.Name(), nullptr);
  ASSERT_NE(line, nullptr);
  line->Configure({19200, 8, 'N', 1});
  line->SetDTR(false);
  const uint8_t d[] = {'o', 'k'};
  EXPECT_EQ(line->Write(d, 2), 2);
  EXPECT_TRUE(Within(*line, [&] {
    Bytes r = server.Received();
    return r.size() >= 2 && r[r.size() - 2] == 'o' && r.back() == 'k';
  }));
  EXPECT_FALSE(Contains(server.Received(), {kIac, kSb}));
  EXPECT_EQ(line->InputCount(), 2);
  EXPECT_EQ(line->ModemStatus(), 0);
}

TEST(Rfc2217Line, RefusedConnectFailsTheOpen) {
  int port = 0;
  int fd = Listen(1, &port);
  ASSERT_GE(fd, 0);
  close(fd);  // nobody listens there now
  std::string error;
  EXPECT_EQ(platform::OpenRfc2217Line("rfc2217://127.0.0.1:" + std::to_string(port), &error),
            nullptr);
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
}

// A host that never answers the connect: a listener whose queue is full drops new attempts.
TEST(Rfc2217Line, SilentHostTimesOutAfterFiveSeconds) {
  int port = 0;
  int fd = Listen(0, &port);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  uint32_t t0 = platform::GetTickCount();
  std::string error;
  EXPECT_EQ(platform::OpenRfc2217Line("rfc2217://127.0.0.1:" + std::to_string(port), &error),
            nullptr);
  uint32_t took = platform::GetTickCount() - t0;
  EXPECT_GE(took, 5000u);
  EXPECT_LT(took, 6000u);
  EXPECT_NE(error.find("timed out"), std::string::npos) << error;
  for (int c : fillers) close(c);
  close(fd);
}

TEST(Rfc2217Line, Names) {
  struct Case {
    const char* name;
    bool ok;
    const char* host;
    const char* port;
  } cases[] = {
      {"rfc2217://127.0.0.1:7000", true, "127.0.0.1", "7000"},
      {"rfc2217://localhost:1", true, "localhost", "1"},
      {"RFC2217://unit-7.example:65535", true, "unit-7.example", "65535"},
      {"rfc2217://[::1]:2217", true, "::1", "2217"},
      {"rfc2217://[fe80::1%eth0]:2217/", true, "fe80::1%eth0", "2217"},
      {"rfc2217://::1:2217", false, "", ""},  // IPv6 without brackets
      {"rfc2217://host", false, "", ""},      // no port
      {"rfc2217://host:", false, "", ""},
      {"rfc2217://:7000", false, "", ""},  // no host
      {"rfc2217://host:0", false, "", ""},
      {"rfc2217://host:65536", false, "", ""},
      {"rfc2217://host:70x", false, "", ""},
      {"rfc2217://[::1]2217", false, "", ""},
      {"rfc2217://[::1", false, "", ""},
      {"rfc2217://a/b:7000", false, "", ""},
      {"/dev/ttyUSB0", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string host, port;
    ASSERT_EQ(platform::ParseRfc2217Name(c.name, &host, &port), c.ok);
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
  EXPECT_EQ(platform::OpenRfc2217Line("rfc2217://host", nullptr), nullptr);
}

}  // namespace
