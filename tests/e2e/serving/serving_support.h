// What the serving tests share: the recipes and programs of this tree, TCP listeners on the
// loopback interface, guest hosts, and the processes a call leaves.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness/door_call.h"

namespace corvane::e2e {

inline fs::path example(const std::string& name) {
  return fs::path(CORVANE_SOURCE_DIR) / "examples" / name;
}

// The compiled guest waiter of this build, laid out as installed beside the adapters.
inline fs::path guest_binary() {
  return fs::path(CORVANE_BINARY_DIR) / "serving" / "libexec" / "corvane" / "corvane-guest";
}

// PATH for the recipes: corvane-setup from this build before the system's programs.
inline std::string recipe_path() {
  return "PATH=" + setup_script().parent_path().string() + ":/usr/local/bin:/usr/bin:/bin";
}

inline std::vector<std::string> recipe_environment(std::vector<std::string> settings) {
  settings.push_back(recipe_path());
  settings.push_back("CORVANE_DOOR=" + door_binary().string());
  settings.push_back("LANG=C");
  return settings;
}

// Makes a guest host at `root` with corvane-guest-host and these extra arguments.
inline bool make_guest_host(const fs::path& root, const std::string& arguments = "") {
  const std::string command = recipe_path() + " " + sh_quoted(example("guest/corvane-guest-host").string()) +
                              " " + arguments + " " + sh_quoted(root.string()) + " >/dev/null";
  return system(command.c_str()) == 0;
}

// A free TCP port on the loopback interface, for a listener started next.
inline int free_port() {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(probe);
  return port;
}

// A connection to a listener that is still starting: tries for a few seconds.
inline int connect_when_listening(int port) {
  const auto end = SteadyClock::now() + 5s;
  while (SteadyClock::now() < end) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

// True once something listens on the TCP port (IPv4 or IPv6), as the kernel's tables say:
// no probe connection, which would start a call of its own.
inline bool listening_on(int port, std::chrono::milliseconds limit = 5s) {
  char wanted[16];
  snprintf(wanted, sizeof wanted, ":%04X", port);
  const auto end = SteadyClock::now() + limit;
  for (;;) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::ifstream in(table);
      std::string local, skip, state, line;
      std::getline(in, line);  // the heading
      while (in >> skip >> local >> skip >> state && std::getline(in, line))
        if (state == "0A" && local.ends_with(wanted)) return true;
    }
    if (SteadyClock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// The children the kernel lists for a process (its main thread).
inline std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  for (pid_t child = 0; list >> child;) out.push_back(child);
  return out;
}

// A process and every descendant it has now.
inline std::set<pid_t> process_tree(pid_t root) {
  std::set<pid_t> out{root};
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t next = todo.back();
    todo.pop_back();
    for (const pid_t child : children_of(next))
      if (out.insert(child).second) todo.push_back(child);
  }
  return out;
}

// True once none of `pids` exists any more (a zombie counts as gone), within the limit.
inline bool all_gone(const std::set<pid_t>& pids, std::chrono::milliseconds limit) {
  const auto end = SteadyClock::now() + limit;
  for (;;) {
    bool any = false;
    for (const pid_t pid : pids) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      const size_t close_paren = line.rfind(')');
      if (close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] == 'Z')
        continue;
      any = true;
    }
    if (!any) return true;
    if (SteadyClock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace corvane::e2e
