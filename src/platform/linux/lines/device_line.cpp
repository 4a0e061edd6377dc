/*
 * Turns a line setting into descriptors wrapped in a line object, and separately programs a
 * terminal at 2400 bps. open_line has open_raw_line pick the descriptors by kind, then lays telnet
 * over the result when the setting asks for it. A failed opening gives nullptr and an error
 * number, which line_failure_code turns into a failure code. program_first_port builds no line
 * object: it works on a descriptor directly and closes it again only if it opened it.
 */
#include "platform/linux/lines/device_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/lines/descriptor_line.h"
#include "platform/linux/lines/telnet_line.h"
#include "platform/linux/machine/errno_map.h"

namespace corvane {

namespace {

// O_NONBLOCK only for the opening, so that a serial port without carrier does not hold it; the line
// is then blocking again, as a transfer driver that inherits it expects.
int open_device(const std::string& path, int& error_number) {
  // O_NOCTTY keeps a terminal opened here from becoming the door's controlling terminal; O_CLOEXEC
  // keeps the descriptor from leaking into programs the door executes.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error_number = errno;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool is_open_descriptor(int fd) {
  // F_GETFD only reads a flag, so an inherited descriptor is tested without being changed.
  return fd >= 0 && ::fcntl(fd, F_GETFD) >= 0;
}

bool parent_directory_exists(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // "/dev/ttyS0" gives "/dev" and a bare "ttyS0" gives "."; "/ttyS0" needs its own case, since the
  // text before its slash is empty.
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat info;
  return ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void program_terminal(int fd) {
  termios mode;
  if (::tcgetattr(fd, &mode) != 0) return;
  ::cfsetispeed(&mode, B2400);
  ::cfsetospeed(&mode, B2400);
  // CSIZE is a mask over the whole character size field, so it is cleared before CS8 is set;
  // otherwise bits of the old size could remain. With PARENB and CSTOPB clear there is no parity
  // and one stop bit.
  mode.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
  mode.c_cflag |= CS8;
  ::tcsetattr(fd, TCSANOW, &mode);
  // TIOCMBIC clears just the bits named here and leaves the other modem lines as they are.
  const int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIC, &lines);  // a pseudo-terminal has no modem lines to drop
}

}  // namespace

// The line of the descriptors themselves, before any protocol they carry.
static std::unique_ptr<LinuxLine> open_raw_line(const LineSetting& setting, int& error_number) {
  using Kind = LineSetting::Kind;
  switch (setting.kind) {
    case Kind::kNone:
      return std::make_unique<NoLine>();
    case Kind::kDevice: {
      const int fd = open_device(setting.device_path, error_number);
      if (fd < 0) return nullptr;
      // Opened here, so the line is told it owns the descriptor; the inherited ones below are
      // passed as borrowed, because they belong to the host.
      auto line = std::make_unique<DescriptorLine>(fd, fd, DescriptorLine::Ownership::kOwned);
      line->make_raw();
      return line;
    }
    case Kind::kDescriptor: {
      // An fd: setting whose number did not parse holds -1, which fails here too and gives EBADF.
      if (!is_open_descriptor(setting.descriptor)) {
        error_number = EBADF;
        return nullptr;
      }
      auto line = std::make_unique<DescriptorLine>(setting.descriptor, setting.descriptor,
                                                   DescriptorLine::Ownership::kBorrowed);
      line->make_raw();
      return line;
    }
    case Kind::kStdio: {
      if (!is_open_descriptor(STDIN_FILENO) || !is_open_descriptor(STDOUT_FILENO)) {
        error_number = EBADF;
        return nullptr;
      }
      auto line =
          std::make_unique<DescriptorLine>(STDIN_FILENO, STDOUT_FILENO, DescriptorLine::Ownership::kBorrowed);
      line->make_raw();
      return line;
    }
  }
  error_number = EINVAL;
  return nullptr;
}

std::unique_ptr<LinuxLine> open_line(const LineSetting& setting, int& error_number) {
  auto line = open_raw_line(setting, error_number);
  // The null test comes first so that a failed opening reaches the caller as nullptr instead of
  // being wrapped.
  if (line && setting.telnet) return std::make_unique<TelnetLine>(std::move(line));
  return line;
}

int line_failure_code(const LineSetting& setting, int error_number) {
  // ENOENT alone does not tell a missing device from a missing directory, so the directory is
  // looked up separately. Kinds without a path count as having one.
  const bool parent_exists =
      setting.kind != LineSetting::Kind::kDevice || parent_directory_exists(setting.device_path);
  return failure_code_for_errno(error_number, parent_exists);
}

int program_first_port(const LineSetting& setting) {
  using Kind = LineSetting::Kind;
  switch (setting.kind) {
    case Kind::kNone:
      return 0;
    case Kind::kDevice: {
      int error_number = 0;
      const int fd = open_device(setting.device_path, error_number);
      if (fd < 0) return error_number;
      if (::isatty(fd)) program_terminal(fd);
      ::close(fd);
      return 0;
    }
    case Kind::kDescriptor:
      if (!is_open_descriptor(setting.descriptor)) return EBADF;
      if (::isatty(setting.descriptor)) program_terminal(setting.descriptor);
      return 0;
    case Kind::kStdio:
      if (::isatty(STDIN_FILENO)) program_terminal(STDIN_FILENO);
      return 0;
  }
  return 0;
}

}  // namespace corvane
