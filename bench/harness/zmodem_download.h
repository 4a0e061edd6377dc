// The caller's half of a Zmodem download of one file: the keys at the door's menu that ask for it
// as a batch, and lrzsz's rz that receives it.
#pragma once

#include <string>
#include <vector>

namespace corvane::bench {

// Up to the door's last line before its driver starts. `Caller` waits for a text with
// await(text) (false when it did not come) and types with type(keys).
template <class Caller>
bool ask_for_zmodem_batch(Caller& caller, const std::string& file) {
  bool ok = caller.await("Select: ");
  caller.type("z\r");
  ok = ok && caller.await("Enter File #1: ");
  caller.type(file + "\r");
  ok = ok && caller.await("Enter File #2: ");
  caller.type("\r");
  return ok && caller.await("Start Your Transfer Procedure Via Zmodem\r\n");
}

inline std::vector<std::string> receiver_argv() {
  return {"/usr/bin/rz", "--overwrite"};
}

// All that sz and rz need of an environment.
inline std::vector<std::string> plain_environment() {
  return {"PATH=/usr/bin:/bin", "LANG=C"};
}

}  // namespace corvane::bench
