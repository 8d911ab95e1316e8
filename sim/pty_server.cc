#include "pty_server.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

struct SpeedEntry {
  speed_t speed;
  uint32_t baud;
};
constexpr SpeedEntry kSpeeds[] = {
    {B50, 50},       {B75, 75},       {B110, 110},     {B134, 134},       {B150, 150},
    {B200, 200},     {B300, 300},     {B600, 600},     {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},   {B9600, 9600},   {B19200, 19200},   {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
};

uint32_t BaudOf(speed_t speed) {
  for (const SpeedEntry& e : kSpeeds)
    if (e.speed == speed) return e.baud;
  return 0;  // B0 or unknown: hears nothing
}

}  // namespace

std::unique_ptr<PtyTransport> PtyTransport::Create(std::string* error) {
  std::unique_ptr<PtyTransport> t(new PtyTransport());
  t->master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  const char* name = nullptr;
  if (t->master_ < 0 || grantpt(t->master_) != 0 || unlockpt(t->master_) != 0 ||
      (name = ptsname(t->master_)) == nullptr) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  t->slavePath_ = name;
  t->slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (t->slave_ < 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  // Raw from the start: a cooked slave would echo the unit's own bytes back to it.
  termios tio{};
  tcgetattr(t->slave_, &tio);
  cfmakeraw(&tio);
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  // EXTPROC with packet mode on the master: every change of the slave's settings comes to
  // the master as a status packet, so the settings are read again only after one, not on
  // every pass of the serving loop.
  tio.c_lflag |= EXTPROC;
  tcsetattr(t->slave_, TCSANOW, &tio);
  int on = 1;
  if (ioctl(t->master_, TIOCPKT, &on) != 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  fcntl(t->master_, F_SETFL, fcntl(t->master_, F_GETFL) | O_NONBLOCK);
  return t;
}

PtyTransport::~PtyTransport() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

void PtyTransport::AddPollFds(std::vector<pollfd>& fds) {
  fds.push_back({master_, POLLIN, 0});
}

int PtyTransport::ReadFromPc(uint8_t* buf, int max) {
  // In packet mode each read gives one packet: a status byte, then the data when it is 0.
  uint8_t packet[4097];
  size_t want = static_cast<size_t>(max) + 1 < sizeof packet ? static_cast<size_t>(max) + 1
                                                              : sizeof packet;
  for (;;) {
    ssize_t n = read(master_, packet, want);
    if (n < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
    if (n == 0) return 0;
    if (packet[0] != TIOCPKT_DATA) {
      formatKnown_ = false;  // the settings changed, or a queue was flushed: read them anew
      continue;
    }
    std::memcpy(buf, packet + 1, static_cast<size_t>(n - 1));
    return static_cast<int>(n - 1);
  }
}

void PtyTransport::SendToPc(uint8_t byte) {
  // A full pty buffer means nobody is reading: the byte is lost, as on a real line.
  ssize_t n = write(master_, &byte, 1);
  (void)n;
}

void PtyTransport::SendToPc(const uint8_t* bytes, int n) {
  // One write, so that the PC reads the group as one arrival.
  ssize_t w = write(master_, bytes, static_cast<size_t>(n));
  (void)w;
}

LineFormat PtyTransport::PcFormat() {
  if (formatKnown_) return format_;
  termios tio{};
  if (tcgetattr(master_, &tio) != 0) return LineFormat{0, 8, 'N', 1};
  format_.baud = BaudOf(cfgetospeed(&tio));
  format_.dataBits = (tio.c_cflag & CSIZE) == CS7 ? 7 : 8;
  format_.parity = !(tio.c_cflag & PARENB) ? 'N' : (tio.c_cflag & PARODD) ? 'O' : 'E';
  format_.stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
  formatKnown_ = true;
  // A program that set the line from scratch took EXTPROC away (that change, too, came as a
  // status packet): put it back, or the next change would go unseen.
  if (!(tio.c_lflag & EXTPROC)) {
    tio.c_lflag |= EXTPROC;
    tcsetattr(slave_, TCSANOW, &tio);
  }
  return format_;
}

}  // namespace sim
