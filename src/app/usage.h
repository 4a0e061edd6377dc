// What `corvane --help` and `corvane --version` print. Only a command tail that is exactly one of
// these words asks for them; every other tail is the door's command letter (or nothing).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The text to print for this command tail, or nothing when the tail is for the door itself.
// version: the release ("1.1").
std::optional<std::string> usage_for_tail(std::string_view command_tail, std::string_view version);

}  // namespace corvane
