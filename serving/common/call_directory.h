// A call's own host directory: the host files a door reads, as links to the board's own, plus
// the files written for this call alone (info.bbs, the batch list the door writes), so that two
// calls at once never share a file they write. It is removed whatever end the call takes; one
// left behind by a waiter that was killed outright is removed by a later call.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane::serving {

// How long a call's directory may stand before a later call takes it for a killed waiter's.
constexpr long kStaleCallDirectorySeconds = 24L * 60 * 60;

// The directory calls' directories are made in: $TMPDIR when set and not empty, else /tmp.
std::string temporary_base();

class CallDirectory {
 public:
  // Makes BASE/PREFIX.XXXXXX (mode 0700, a fresh unique name). Empty, with `error` set to a
  // sentence for the sysop, when it cannot be made.
  static std::optional<CallDirectory> make(const std::string& base, const std::string& prefix,
                                           std::string& error);

  CallDirectory(CallDirectory&& other) noexcept;
  CallDirectory& operator=(CallDirectory&&) = delete;
  CallDirectory(const CallDirectory&) = delete;
  CallDirectory& operator=(const CallDirectory&) = delete;
  ~CallDirectory();  // removes the directory and everything in it

  const std::string& path() const { return path_; }

  // A symbolic link NAME in the directory to `target`.
  bool link(const std::string& target, const std::string& name, std::string& error);

  // A link for each of `names` to the file of that name in `board_directory`.
  bool link_files(const std::string& board_directory, const std::vector<std::string>& names,
                  std::string& error);

  // A link to every entry of `directory` (the door's own directory: its driver links, probe files,
  // corvane.cfg), except the names in `except` (compared without regard to case), which a call
  // writes for itself.
  bool link_entries(const std::string& directory, const std::vector<std::string>& except, std::string& error);

  // A file NAME in the directory holding `content` (mode 0600).
  bool write_file(const std::string& name, const std::string& content, std::string& error);

  // Removes the directory now (the destructor then does nothing).
  void remove();

 private:
  explicit CallDirectory(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Removes a directory and everything in it without following any symbolic link in it (a link is
// removed, never what it names). False when something could not be removed.
bool remove_tree(const std::string& path);

// Removes every BASE/PREFIX.* directory of this user that has not changed for `max_age_seconds`:
// those that waiters killed outright (SIGKILL, a crash) left behind. Returns how many went.
int remove_stale_call_directories(const std::string& base, const std::string& prefix,
                                  long max_age_seconds = kStaleCallDirectorySeconds);

}  // namespace corvane::serving
