/*
 * Turns a Windows or Winsock error code into one line of text and a coarse kind; NoteOpenError
 * joins both with the device name to record a failed open.
 */
#include "platform/system_error_win32.h"

#include <winsock2.h>  // before windows.h, which would bring the old one
#include <windows.h>

#include "platform/line/serial_line.h"

namespace platform {

std::string SystemErrorText(unsigned long code) {
  char buf[256];
  // No insert arguments are passed, so placeholders such as %1 must stay unexpanded. On failure n
  // is 0 and text starts empty.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buf, sizeof buf, nullptr);
  std::string text(buf, n);
  // Strips the message's ending in whatever order it comes: "Access is denied.\r\n" becomes
  // "Access is denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '.'))
    text.pop_back();
  // Keeps the result from ever being empty: a code without a message, say 99999, gives "error
  // 99999".
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

OpenFailureKind OpenFailureKindOf(unsigned long code) {
  using K = OpenFailureKind;
  K kind = K::kOther;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
      kind = K::kMissing;
      break;
    case ERROR_ACCESS_DENIED:  // what Windows says of a port another program has open
    case ERROR_SHARING_VIOLATION:
      kind = K::kInUse;
      break;
    case WSAECONNREFUSED:
      kind = K::kRefused;
      break;
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
    case WSATRY_AGAIN:
      kind = K::kNameNotFound;
      break;
    case WSAETIMEDOUT:
      kind = K::kNoAnswer;
      break;
    // Other codes stay kOther; NoteOpenError still passes their text along.
    default:
      break;
  }
  return kind;
}

void NoteOpenError(const std::string& device, unsigned long code) {
  NoteOpenFailure(MakeOpenFailure(OpenFailureKindOf(code), device, SystemErrorText(code)));
}

}  // namespace platform
