/*
 * Turns the words of a dsz command line into a DszRun without starting anything; lists and files
 * are reached through the callbacks in DszFiles. One index runs over the words once: take_prefix
 * consumes the options up to the stem (sx, sb or sz), then plan_dsz_run reads switches, names and
 * @lists after it. Names are gathered first and checked for presence afterwards, so listed and
 * directly named files get the same treatment. A word that cannot be used does not stop the
 * planning, but a missing stem or an empty file list sets the error, which the caller must test
 * before using the rest.
 */
#include "dsz/dsz_command.h"

#include <algorithm>
#include <cctype>

namespace corvane::adapters {

namespace {

std::string lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for the negative values that a
  // signed char gives for bytes above 0x7F.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool is_number(const std::string& text) {
  // The empty test is needed because std::all_of is true for an empty range.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool is_stem(const std::string& word) {
  const std::string name = lower(word);
  return name == "sx" || name == "sb" || name == "sz";
}

// dsz modifiers that take one word after them, and why this adapter has no use for them: the line
// is the adapter's standard input and output, opened and set up by the host and the door.
struct ModifierWithValue {
  const char* name;
  const char* reason;
};
constexpr ModifierWithValue modifiers_with_value[] = {
    {"port", "the line is standard input and output"},  {"portx", "the line is standard input and output"},
    {"speed", "the line's speed is the host's set-up"}, {"ha", "flow control is the line's set-up"},
    {"handshake", "flow control is the line's set-up"},
};

struct PlainModifier {
  const char* name;
  const char* reason;
};
constexpr PlainModifier plain_modifiers[] = {
    {"d", "the line's carrier is watched by the host"},
    {"restrict", "it restricts receiving only"},
};

// Options before the stem.
void take_prefix(const std::vector<std::string>& words, size_t& index, DszRun& run) {
  // Leaves index on the stem, or at words.size() when there is none; the caller tells the two
  // apart by that.
  while (index < words.size() && !is_stem(words[index])) {
    const std::string& word = words[index];
    const std::string name = lower(word);
    ++index;

    const auto with_value = std::find_if(std::begin(modifiers_with_value), std::end(modifiers_with_value),
                                         [&](const ModifierWithValue& m) { return name == m.name; });
    if (with_value != std::end(modifiers_with_value)) {
      // A stem is not swallowed as a value: "port 2 sz A" drops "port 2", while "port sz A" drops
      // "port" alone and still sends.
      if (index < words.size() && !is_stem(words[index])) {
        run.notes.push_back("option '" + word + " " + words[index] + "' left out: " + with_value->reason);
        ++index;
      } else {
        run.notes.push_back("option '" + word + "' without its value left out");
      }
      continue;
    }
    const auto plain = std::find_if(std::begin(plain_modifiers), std::end(plain_modifiers),
                                    [&](const PlainModifier& m) { return name == m.name; });
    if (plain != std::end(plain_modifiers)) {
      run.notes.push_back("option '" + word + "' left out: " + plain->reason);
      continue;
    }
    // pB<n>: the disk buffer, which lrzsz has as well.
    if (word.size() > 2 && word[0] == 'p' && word[1] == 'B' && is_number(word.substr(2))) {
      // "pB4096" becomes two arguments, "--bufsize" and "4096". Unlike the modifiers above, the
      // match is case-sensitive, so "pb4096" ends as unknown.
      run.options.push_back("--bufsize");
      run.options.push_back(word.substr(2));
      continue;
    }
    run.notes.push_back("option '" + word + "' is not known to this adapter: left out");
  }
}

void take_list(const std::string& list, const DszFiles& files, std::vector<std::string>& named, DszRun& run) {
  std::vector<std::string> lines;
  if (list.empty()) {
    run.notes.push_back("'@' without a list name left out");
    return;
  }
  if (!files.read_list(list, lines)) {
    run.notes.push_back("cannot read the batch list " + list);
    return;
  }
  for (const auto& line : lines) {
    // A list line is taken whole as a file name, even one that starts with '-' or '@', so lists do
    // not nest.
    if (!line.empty()) named.push_back(line);
  }
}

}  // namespace

DszRun plan_dsz_run(const std::vector<std::string>& arguments, bool line_is_transparent,
                    const DszFiles& files) {
  DszRun run;
  size_t index = 0;
  take_prefix(arguments, index, run);
  if (index == arguments.size()) {
    run.error = "no command: this adapter sends with sx, sb or sz";
    return run;
  }
  const std::string stem = lower(arguments[index++]);
  run.program = stem;

  bool one_k = false;
  std::vector<std::string> named;
  for (; index < arguments.size(); ++index) {
    const std::string& word = arguments[index];
    if (word == "-k" && stem != "sz") {
      one_k = true;
    } else if (word == "-g" && stem == "sb") {
      // Ymodem-G is the receiver's choice: see below.
    } else if (word.size() > 1 && word[0] == '-') {
      run.notes.push_back("switch '" + word + "' of " + stem + " is not known to this adapter: left out");
    } else if (word.empty()) {
      continue;
    } else if (word[0] == '@') {
      take_list(word.substr(1), files, named, run);
    } else {
      // A lone "-" also arrives here, since a switch needs a second character.
      named.push_back(word);
    }
  }
  for (const auto& file : named) {
    if (files.present(file)) {
      run.files.push_back(file);
    } else {
      run.notes.push_back("file not found, not sent: " + file);
    }
  }

  if (stem == "sz") {
    if (!line_is_transparent) run.options.insert(run.options.begin(), "--escape");
  } else if (stem == "sb") {
    // lrzsz's Ymodem sender has no G switch: it sends 1024-byte blocks and streams them without
    // waiting for acknowledgements when the receiver asks for G mode; a receiver that asks for
    // plain Ymodem gets plain Ymodem.
    run.options.insert(run.options.begin(), "--1k");
  } else if (one_k) {
    run.options.insert(run.options.begin(), "--1k");
  }

  // Counted after the presence check: "sx GONE A B" with GONE missing sends A and reports 1 more
  // left out.
  if (stem == "sx" && run.files.size() > 1) {
    run.notes.push_back("Xmodem sends one file: " + std::to_string(run.files.size() - 1) + " more left out");
    run.files.resize(1);
  }
  if (run.files.empty()) run.error = "no file to send";
  return run;
}

}  // namespace corvane::adapters
