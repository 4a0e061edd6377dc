// corvane-demo-caller: the caller's end of the demo's line.
//
//   corvane-demo-caller --script LINE DIR NAME...   types a Zmodem batch of the NAMEs, receives it
//                                                   with rz into DIR, answers n, and tells what came
//   corvane-demo-caller --terminal LINE DIR         a terminal for a person: keys go to the line, what
//                                                   the door sends is shown; a Zmodem batch starts rz
//                                                   into DIR by itself; Ctrl-] leaves
//
// LINE is the caller's side of the linked pseudo-terminals that `make demo-remote` sets up.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const kReceiver = "/usr/bin/rz";
// The start of a Zmodem sender's first header (ZRQINIT): "**", ZDLE, 'B', "00".
const std::string kZmodemStart =
    "**\x18"
    "B00";

class Line {
 public:
  explicit Line(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return;
    termios raw{};
    if (tcgetattr(fd_, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(fd_, TCSANOW, &raw);
    }
  }
  ~Line() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Reads for at most `limit`; false when the line has ended.
  bool read_some(std::string& into, std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) into.append(buffer, static_cast<size_t>(n));
    return n > 0 || (n < 0 && errno == EAGAIN);
  }

  void send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

 private:
  int fd_ = -1;
};

// rz in `directory`, reading the line through a pipe (its closing flush then cannot throw away what
// the door sends next) and writing to it directly. What arrives from the line meanwhile is also
// kept in `seen`, so the door's next prompt is not missed.
int receive_batch(Line& line, const fs::path& directory, std::string& seen, int error_fd) {
  fs::create_directories(directory);
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    dup2(pipe_ends[0], STDIN_FILENO);
    dup2(line.fd(), STDOUT_FILENO);
    dup2(error_fd, STDERR_FILENO);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execl(kReceiver, "rz", "--overwrite", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_ends[0]);
  signal(SIGPIPE, SIG_IGN);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    std::string chunk;
    if (!line.read_some(chunk, 10ms)) break;
    if (!chunk.empty()) {
      seen += chunk;
      if (write(pipe_ends[1], chunk.data(), chunk.size()) < 0) {
        // rz has stopped reading; it is about to end.
      }
    }
  }
  close(pipe_ends[1]);
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ScriptedCaller {
 public:
  ScriptedCaller(Line& line, std::ostream& log) : line_(line), log_(log) {}

  // Waits until the door has sent `text`; false after `limit`.
  bool await(const std::string& text, std::chrono::seconds limit = 30s) {
    const auto end = Clock::now() + limit;
    for (;;) {
      const auto found = seen_.find(text);
      if (found != std::string::npos) {
        seen_.erase(0, found + text.size());
        return true;
      }
      if (Clock::now() >= end) break;
      std::string chunk;
      if (!line_.read_some(chunk, 100ms)) break;
      log_ << chunk << std::flush;
      seen_ += chunk;
    }
    log_ << "\n[caller: '" << text << "' did not come]\n";
    return false;
  }

  // Typed as a person types, a little after the prompt.
  void type(const std::string& keys) {
    std::this_thread::sleep_for(400ms);
    for (const char key : keys) {
      line_.send(std::string(1, key));
      std::this_thread::sleep_for(120ms);
    }
  }

  int receive(const fs::path& directory, int error_fd) {
    std::string during;
    const int status = receive_batch(line_, directory, during, error_fd);
    seen_ += during;
    return status;
  }

 private:
  Line& line_;
  std::ostream& log_;
  std::string seen_;
};

int run_script(Line& line, const fs::path& directory, const std::vector<std::string>& names) {
  ScriptedCaller caller(line, std::cerr);
  if (!caller.await("Select: ")) return 1;
  caller.type("z\r");
  for (size_t i = 0; i < names.size(); ++i) {
    if (!caller.await("Enter File #" + std::to_string(i + 1) + ": ")) return 1;
    caller.type(names[i] + "\r");
  }
  if (!caller.await("Enter File #" + std::to_string(names.size() + 1) + ": ")) return 1;
  caller.type("\r");
  if (!caller.await("Start Your Transfer Procedure Via Zmodem")) return 1;
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int received = caller.receive(directory, null_fd);
  close(null_fd);
  std::cerr << "\n[caller: rz ended with status " << received << "]\n";
  if (caller.await("Download Another File(s) [y,n]? ", 20s)) caller.type("n\r");
  std::this_thread::sleep_for(500ms);
  return received == 0 ? 0 : 1;
}

class RawTerminal {
 public:
  RawTerminal() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    cfmakeraw(&raw);
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() { restore(); }
  void restore() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    active_ = false;
  }
  void enter() {
    termios raw = saved_;
    cfmakeraw(&raw);
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }

 private:
  termios saved_{};
  bool active_ = false;
};

int run_terminal(Line& line, const fs::path& directory) {
  std::cout << "Caller's terminal on the demo line. A Zmodem batch is received into " << directory.string()
            << ". Ctrl-] leaves.\r\n"
            << std::flush;
  RawTerminal terminal;
  std::string recent;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {line.fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[4096];
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) break;
      if (std::memchr(buffer, 0x1D, static_cast<size_t>(n)) != nullptr) break;
      line.send(std::string(buffer, static_cast<size_t>(n)));
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = read(line.fd(), buffer, sizeof buffer);
      if (n <= 0) break;
      const std::string chunk(buffer, static_cast<size_t>(n));
      recent += chunk;
      if (recent.size() > 64) recent.erase(0, recent.size() - 64);
      const auto start = recent.find(kZmodemStart);
      if (start == std::string::npos) {
        if (write(STDOUT_FILENO, buffer, static_cast<size_t>(n)) < 0) break;
        continue;
      }
      terminal.restore();
      std::cout << "\r\n[receiving a Zmodem batch into " << directory.string() << "]\r\n" << std::flush;
      // The header rz has to answer was read here already; a sender repeats it until answered.
      std::string during;
      const int status = receive_batch(line, directory, during, STDERR_FILENO);
      std::cout << "\r\n[rz ended with status " << status << "]\r\n" << std::flush;
      terminal.enter();
      recent.clear();
      if (!during.empty() && write(STDOUT_FILENO, during.data(), during.size()) < 0) break;
    }
  }
  terminal.restore();
  std::cout << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 3 || (args[0] != "--script" && args[0] != "--terminal") ||
      (args[0] == "--terminal" && args.size() != 3)) {
    std::cerr << "usage: corvane-demo-caller --script LINE DIR NAME...\n"
                 "       corvane-demo-caller --terminal LINE DIR\n";
    return 2;
  }
  Line line(args[1]);
  if (!line.ok()) {
    std::cerr << "corvane-demo-caller: cannot open " << args[1] << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  if (args[0] == "--terminal") return run_terminal(line, args[2]);
  return run_script(line, args[2], std::vector<std::string>(args.begin() + 3, args.end()));
}
