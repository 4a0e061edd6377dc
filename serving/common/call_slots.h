// At most N calls at once on one node, whatever starts them: each call holds one of N lock bytes
// of a file shared by the node's calls. The kernel drops the lock when the holder ends, however
// it ends, so a killed call never keeps a line busy.
#pragma once

#include <optional>
#include <string>

namespace corvane::serving {

class CallSlot {
 public:
  // Takes a free slot of the `count` in `lock_file` (made when missing) without waiting. Empty
  // when all are taken (`error` stays empty) or the file cannot be used (`error` says why).
  static std::optional<CallSlot> take(const std::string& lock_file, int count, std::string& error);

  CallSlot(CallSlot&& other) noexcept;
  CallSlot& operator=(CallSlot&&) = delete;
  CallSlot(const CallSlot&) = delete;
  CallSlot& operator=(const CallSlot&) = delete;
  ~CallSlot();

  int number() const { return number_; }  // 1 to count

 private:
  CallSlot(int fd, int number) : fd_(fd), number_(number) {}
  int fd_;
  int number_;
};

}  // namespace corvane::serving
