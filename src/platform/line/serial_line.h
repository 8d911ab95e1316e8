// One serial line under both comm APIs: a tty, an RFC 2217 port, or an in-memory line joined to
// the simulated unit. Nothing here waits: reads take what has arrived, writes take what fits.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace platform {

struct LineSettings {
  uint32_t baud = 9600;
  uint8_t dataBits = 8;
  char parity = 'N';  // 'N', 'O', 'E', 'M', 'S'
  uint8_t stopBits = 1;
  bool operator==(const LineSettings&) const = default;
};

// Modem status bits, as in the UART's modem status register.
constexpr uint8_t kModemCts = 0x10;
constexpr uint8_t kModemDsr = 0x20;
constexpr uint8_t kModemDcd = 0x80;

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  virtual void Configure(const LineSettings& settings) = 0;
  virtual LineSettings Settings() const = 0;

  // Bytes received and not yet read: at most max; 0 when none; -1 on error.
  virtual int Read(uint8_t* buf, int max) = 0;
  // Bytes accepted for sending (possibly fewer than n, possibly 0); -1 on error.
  virtual int Write(const uint8_t* buf, int n) = 0;
  virtual int InputCount() = 0;   // received, not yet read
  virtual int OutputCount() = 0;  // accepted, not yet sent

  virtual void SetDTR(bool on) = 0;
  virtual void SetRTS(bool on) = 0;
  virtual uint8_t ModemStatus() = 0;  // kModemCts | kModemDsr | kModemDcd; 0 without modem lines

  virtual void PurgeInput() = 0;
  virtual void PurgeOutput() = 0;
};

// Why the last OpenLine failed, kept for the message that tells the user why and what to do.
enum class OpenFailureKind {
  kNone,
  kMissing,       // no such device, or nothing behind it
  kNoPermission,  // the device's mode keeps this user out
  kInUse,         // another program holds it (a lock file, a lock, the exclusive flag)
  kNotSerial,     // it exists but is no terminal device
  kRefused,       // RFC 2217: the host refused the connection
  kNameNotFound,  // RFC 2217: the host name could not be looked up
  kNoAnswer,      // RFC 2217: no answer within the connect time
  kOther,         // any other reason; detail says it
};

struct OpenFailure {
  OpenFailureKind kind = OpenFailureKind::kNone;
  std::string device;   // the device as it was asked for
  std::string detail;   // the system's own words, when it gave any
  std::string owner;    // kNoPermission: the device's owner and group, and its mode bits
  std::string group;
  unsigned mode = 0;
  long holder = 0;      // kInUse: the process holding the port, 0 when it cannot be known
  std::string lockFile;  // kInUse: the lock file that names the holder, when one does
};

inline OpenFailure MakeOpenFailure(OpenFailureKind kind, std::string device,
                                   std::string detail = {}, long holder = 0) {
  OpenFailure f;
  f.kind = kind;
  f.device = std::move(device);
  f.detail = std::move(detail);
  f.holder = holder;
  return f;
}

// The reason of the last failed OpenLine (kind kNone after one that worked).
const OpenFailure& LastOpenFailure();
// The openers record why they failed; OpenLine fills in a reason an opener left out.
void NoteOpenFailure(OpenFailure failure);

// Opens a line by device name, exclusively. "COM1:" to "COM4:" (the colon optional) name the
// machine's serial ports; any other name is the device itself: a path, or
// rfc2217://HOST:PORT for a port served over the network.
// On failure returns nullptr and puts the system's reason in *error when error is given.
std::unique_ptr<SerialLine> OpenLine(const std::string& name, std::string* error = nullptr);

// The device path for a port name: "COM1:" .. "COM4:" are /dev/ttyS0 .. /dev/ttyS3 (on
// Windows \\.\COM1 .. \\.\COM4); other names are returned unchanged. Opens nothing.
std::string DeviceForPortName(const std::string& name);
// The number of "COM1".."COM4", with or without the colon and in any case; 0 otherwise.
int ComPortNumber(const std::string& name);
// True when a command-line argument names a device rather than a port number or an action:
// it holds a "/" (on Windows also a "\\").
bool NamesDevice(const std::string& arg);

// How names are opened instead of the system's way (the test kit joins them to the simulated
// unit, testkit/line_testing.h); empty for the system's way.
using LineOpener =
    std::function<std::unique_ptr<SerialLine>(const std::string& name, std::string* error)>;
extern LineOpener g_installedLineOpener;
// True while an opener other than the real one is in place.
bool LineOpenerReplaced();

}  // namespace platform
