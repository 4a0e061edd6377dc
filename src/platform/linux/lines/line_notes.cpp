/*
 * Builds the sentences that tell the operator which line a port has and how its opening went. The
 * opened note asks descriptor_kind about the line's command descriptors, which sorts them by file
 * type and leaves terminals and sockets to closer tests. The failed note chooses its wording by
 * setting kind and error number, the more particular cases first. Ports count from 1 while the
 * settings array counts from 0, so a port passed in must lie between 1 and kLinePorts.
 */
#include "platform/linux/lines/line_notes.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace corvane {

namespace {

std::string setting_name(int port) {
  return "CORVANE_COM" + std::to_string(port);
}

std::string terminal_kind(int fd) {
  char name[256];
  // ttyname_r returns 0 on success, and 9 is the length of "/dev/pts/". A terminal whose name
  // cannot be found goes on to the modem line test.
  if (::ttyname_r(fd, name, sizeof name) == 0 && std::strncmp(name, "/dev/pts/", 9) == 0)
    return "a pseudo-terminal";
  int lines = 0;
  // Success means the driver has modem lines to report, which is taken as the sign of a serial
  // port; other terminals fall through to the plain answer.
  if (::ioctl(fd, TIOCMGET, &lines) == 0)
    return std::string("a serial port, carrier detect ") + ((lines & TIOCM_CAR) != 0 ? "on" : "off");
  return "a terminal";
}

std::string socket_kind(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // This asks for the socket's own address, not the peer's, so the family can be read even if the
  // caller has already gone.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "a socket";
  switch (address.ss_family) {
    case AF_INET:
    case AF_INET6:
      return "a TCP socket";
    case AF_UNIX:
      return "a local socket";
    default:
      return "a socket";
  }
}

// When the port the door opens has no setting of its own while others have, line 3 of info.bbs
// may name the wrong port: the operator is told which ports are set.
std::string other_ports_hint(int port, const LineSettings& settings) {
  // A port with its own setting needs no hint; an empty text counts as unset.
  if (!settings[port - 1].text.empty()) return {};
  std::string set;
  int count = 0;
  for (int other = 1; other <= kLinePorts; ++other) {
    if (settings[other - 1].text.empty()) continue;
    // With port 1 unset and ports 2 and 3 set, this builds "CORVANE_COM2 and CORVANE_COM3", and
    // the count of 2 selects "are" below.
    set += (set.empty() ? "" : " and ") + setting_name(other);
    ++count;
  }
  if (count == 0) return {};
  return "; only " + set + (count == 1 ? " is" : " are") +
         " set: does line 3 of info.bbs name the right port?";
}

}  // namespace

std::string descriptor_kind(int fd) {
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0) return "a descriptor that is not open";
  if (S_ISSOCK(info.st_mode)) return socket_kind(fd);
  if (S_ISFIFO(info.st_mode)) return "a pipe";
  if (S_ISREG(info.st_mode)) return "a file";
  // Terminals are character devices, but so is /dev/null; isatty separates them.
  if (S_ISCHR(info.st_mode)) return ::isatty(fd) ? terminal_kind(fd) : "a character device, not a terminal";
  return "a descriptor of another kind";
}

std::string line_name(int port, const LineSetting& setting) {
  std::string line;
  switch (setting.kind) {
    case LineSetting::Kind::kDevice:
      // The path is used instead of the text because the text is empty when the port fell back to
      // its default device.
      line = setting.device_path;
      break;
    case LineSetting::Kind::kDescriptor:
    case LineSetting::Kind::kStdio:
    case LineSetting::Kind::kNone:
      line = setting.text;
      break;
  }
  const std::string given =
      setting.text.empty() ? setting_name(port) + " unset" : setting_name(port) + "=" + setting.text;
  return "port " + std::to_string(port) + " is " + line + " (" + given + ")";
}

std::string line_opened_note(int port, const LineSettings& settings, LinuxLine& line) {
  const LineSetting& setting = settings[port - 1];
  std::string kind;
  const int input = line.command_input_descriptor();
  const int output = line.command_output_descriptor();
  // Tested first because such a line has -1 for both descriptors, which would otherwise be
  // described as not open.
  if (setting.kind == LineSetting::Kind::kNone) {
    kind = "no line: nothing reaches a caller";
  } else if (input == output || descriptor_kind(input) == descriptor_kind(output)) {
    // One description serves for a single descriptor used both ways, and for two of the same kind:
    // a pair of pipes is reported once as "a pipe".
    kind = descriptor_kind(input);
  } else {
    kind = "standard input " + descriptor_kind(input) + ", standard output " + descriptor_kind(output);
  }
  return line_name(port, setting) + ": opened, " + kind + other_ports_hint(port, settings);
}

std::string line_failed_note(int port, const LineSettings& settings, int error_number) {
  const LineSetting& setting = settings[port - 1];
  const std::string given = setting_name(port) + "=" + setting.text;
  // This must come before the EBADF case: a number that did not parse also fails with EBADF, and
  // the operator would read that descriptor -1 is not open.
  if (setting.kind == LineSetting::Kind::kDescriptor && setting.descriptor < 0)
    return given + " names no descriptor: fd: takes a descriptor number, such as fd:5";
  if (setting.kind == LineSetting::Kind::kDescriptor && error_number == EBADF) {
    return "descriptor " + std::to_string(setting.descriptor) + " is not open (" + given +
           "): the host must start the door with the caller's connection on it";
  }
  if (setting.kind == LineSetting::Kind::kStdio && error_number == EBADF)
    return "standard input or output is not open (" + given + ")";
  return line_name(port, setting) + ": cannot be opened: " + std::strerror(error_number) +
         other_ports_hint(port, settings);
}

// For a setting marked invalid. Its kind is kNone, so opening it succeeds with no line, and the
// wrong text would not show up as a failure.
std::string invalid_line_note(int port, const LineSetting& setting) {
  return setting_name(port) + "=" + setting.text +
         " is not a line: give a device path beginning with /, fd:N, telnet:fd:N, stdio, telnet:stdio or "
         "none";
}

}  // namespace corvane
