#include "platform/linux/processes/command_error_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvane {

CommandErrorOutput::CommandErrorOutput(int terminal) : terminal_(terminal) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  read_end_ = ends[0];
  write_end_ = ends[1];
  ::fcntl(read_end_, F_SETFL, ::fcntl(read_end_, F_GETFL) | O_NONBLOCK);
  // Best effort: where the system allows no pipe this large, the default one still works, only
  // with a driver that reports fast waiting for the door's next look more often.
  (void)::fcntl(read_end_, F_SETPIPE_SZ, kPipeSize);
}

CommandErrorOutput::~CommandErrorOutput() {
  release_command_end();
  if (read_end_ >= 0) ::close(read_end_);
}

void CommandErrorOutput::release_command_end() {
  if (write_end_ >= 0) ::close(write_end_);
  write_end_ = -1;
}

int CommandErrorOutput::wait_descriptor() const {
  return resting_until_ && Clock::now() < *resting_until_ ? -1 : read_end_;
}

int CommandErrorOutput::milliseconds_to_next(int longest) const {
  if (!resting_until_ || read_end_ < 0) return longest;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*resting_until_ - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, longest));
}

void CommandErrorOutput::after_wait(bool readable) {
  if (readable || (resting_until_ && Clock::now() >= *resting_until_)) take();
}

void CommandErrorOutput::take() {
  resting_until_.reset();
  // A command that writes without end costs at most a pipe's worth of reads per look, never
  // memory; the pipe holds the rest (and the command waits) until the next look.
  for (int reads = 0; read_end_ >= 0 && reads < kReadsPerLook; ++reads) {
    char buffer[4096];
    const ssize_t got = ::read(read_end_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      // Every writer has closed it (or it failed): nothing more will come.
      ::close(read_end_);
      read_end_ = -1;
      return;
    }
    show(buffer, static_cast<std::size_t>(got));
    keep(buffer, static_cast<std::size_t>(got));
    resting_until_ = Clock::now() + kRest;
  }
}

void CommandErrorOutput::keep(const char* bytes, std::size_t count) {
  kept_.append(bytes, count);
  if (kept_.size() > kKeptLimit) {
    kept_.erase(0, kept_.size() - kKeptLimit);
    front_dropped_ = true;
  }
}

void CommandErrorOutput::show(const char* bytes, std::size_t count) {
  if (terminal_ < 0) return;
  // The terminal is the operator's: a terminal that does not take the bytes now (scroll lock, a
  // stopped reader) loses them rather than hold the wait.
  const int flags = ::fcntl(terminal_, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(terminal_, F_SETFL, flags | O_NONBLOCK);
  while (count > 0) {
    const ssize_t put = ::write(terminal_, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(terminal_, F_SETFL, flags);
}

std::vector<std::string> CommandErrorOutput::lines() const {
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  // The first line of a kept text whose front was dropped is a piece of a line: it is left out.
  if (front_dropped_) {
    i = kept_.find('\n');
    i = i == std::string::npos ? kept_.size() : i + 1;
  }
  for (; i < kept_.size(); ++i) {
    const auto byte = static_cast<unsigned char>(kept_[i]);
    if (byte == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else if (byte == '\r') {
      // A return alone starts the line over, as on the terminal: a progress line a driver rewrites
      // in place is the one line the operator saw last.
      if (i + 1 < kept_.size() && kept_[i + 1] != '\n') line.clear();
    } else {
      line += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace corvane
