// The caller's answer to the another-download question (downloads/accounting).
#pragma once

#include <string>

namespace corvane {

struct AnotherDownload {
  bool answer_accepted = false;  // a Y or N stands echoed; Enter then takes it
  std::string another_answer;
};

}  // namespace corvane
