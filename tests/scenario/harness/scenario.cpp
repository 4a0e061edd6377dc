/*
 * Builds the files of a simulated DOS machine on the real disk, runs the door program over them in
 * this process, and reads back what it left. The constructor writes the default host; a test then
 * changes files, environment or scripts before it calls run() and looks at the results. The file
 * helpers, by DOS path or by name in the host's or the door's directory, all go through
 * native_path. Host names are resolved through host_path_, so that field, the files and HALVERN=
 * have to move together.
 */
#include "scenario/harness/scenario.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/program.h"
#include "errors/failure.h"

namespace corvane::scenario {

namespace fs = std::filesystem;

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string trim_right(std::string text) {
  // For a text of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

Scenario::Scenario() {
  build_default_host();
}

void Scenario::build_default_host() {
  environment() = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\DOS", std::string("HALVERN=") + kHostPath};
  command_tail().clear();
  write_host_file("info.bbs", info_bbs());
  write_host_file("sysop.dat", sysop_dat(0, 213));
  write_host_file("config.bbs", config_bbs(60, {{10, "100"}}));
  write_host_file("users.bbs", users_bbs({UserSpec{}}));
  write_host_file("fileinfo.sys",
                  fileinfo_sys({FileArea{.download_dir = kAreaDir1}, FileArea{.download_dir = kAreaDir2}}));
  make_directory(kAreaDir1);
  make_directory(kAreaDir2);
}

std::string Scenario::native_path(const std::string& dos_path) const {
  std::string_view rest = dos_path;
  fs::path path;
  if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
    path = sim_.drive_dir(rest[0]);
    rest.remove_prefix(2);
  } else if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    path = sim_.root_dir();
  } else {
    path = sim_.door_dir();
  }
  // Each component as it is spelled on disk when only its case differs, as the door finds it.
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string component(rest.substr(start, end - start));
    if (!component.empty()) {
      fs::path next = path / component;
      std::error_code error;
      // An exact spelling wins; the directory is searched only when there is none. Empty
      // components, from leading or doubled separators, never get here.
      if (!fs::exists(next, error) && fs::is_directory(path, error)) {
        for (const auto& entry : fs::directory_iterator(path, error)) {
          if (same_ignoring_case(entry.path().filename().string(), component)) {
            next = entry.path();
            break;
          }
        }
      }
      path = next;
    }
    start = end + 1;
  }
  return path.string();
}

void Scenario::write_file(const std::string& dos_path, std::string_view bytes) {
  const fs::path path = native_path(dos_path);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << dos_path << " at " << path;
}

std::string Scenario::read_file(const std::string& dos_path) {
  const std::string path = native_path(dos_path);
  std::ifstream in(path, std::ios::binary);
  if (!in || fs::is_directory(path)) {
    ADD_FAILURE() << "no file " << dos_path << " (" << path << ")";
    return {};
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool Scenario::file_exists(const std::string& dos_path) const {
  return fs::is_regular_file(native_path(dos_path));
}

void Scenario::remove_file(const std::string& dos_path) {
  fs::remove(native_path(dos_path));
}

void Scenario::make_directory(const std::string& dos_path) {
  fs::create_directories(native_path(dos_path));
}

void Scenario::write_host_file(const std::string& name, std::string_view bytes) {
  write_file(host_path_ + "\\" + name, bytes);
}
std::string Scenario::read_host_file(const std::string& name) {
  return read_file(host_path_ + "\\" + name);
}
bool Scenario::host_file_exists(const std::string& name) const {
  return file_exists(host_path_ + "\\" + name);
}
void Scenario::remove_host_file(const std::string& name) {
  remove_file(host_path_ + "\\" + name);
}

void Scenario::write_door_file(const std::string& name, std::string_view bytes) {
  write_file(name, bytes);
}
std::string Scenario::read_door_file(const std::string& name) {
  return read_file(name);
}
bool Scenario::door_file_exists(const std::string& name) const {
  return file_exists(name);
}
void Scenario::remove_door_file(const std::string& name) {
  remove_file(name);
}

void Scenario::add_download_file(const std::string& dos_dir, const std::string& name, int64_t size) {
  write_file(dos_dir + "\\" + name, file_of_size(size));
}

void Scenario::move_host(const std::string& dos_dir) {
  // Both places are worked out before host_path_ changes, since the old directory is known only
  // through it.
  const fs::path from = native_path(host_path_);
  const fs::path to = native_path(dos_dir);
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from))
    fs::rename(entry.path(), to / entry.path().filename());
  host_path_ = dos_dir;
  for (auto& entry : environment()) {
    if (entry.find("HALVERN=") != std::string::npos) entry = "HALVERN=" + dos_dir;
  }
}

int Scenario::run() {
  // Reset first, so that a run ended by an exception gives -1 and not the status of an earlier
  // run().
  exit_status_ = -1;
  try {
    exit_status_ = run_program(sim_.platform());
  } catch (const sim::RunawayLoop& loop) {
    // An exception of these types that gets out of run_program becomes a test failure; run() then
    // still returns, with -1, and the test's later checks are made.
    ADD_FAILURE() << loop.what();
  } catch (const Failure& failure) {
    ADD_FAILURE() << "failure " << failure.code << " at " << failure.location << " escaped the program";
  } catch (const CarrierLost&) {
    ADD_FAILURE() << "CarrierLost escaped the program";
  } catch (const ProgramEnd&) {
    ADD_FAILURE() << "ProgramEnd escaped the program";
  } catch (const MachineRestart&) {
    ADD_FAILURE() << "MachineRestart escaped the program";
  }
  return exit_status_;
}

std::string Scenario::row(int n) const {
  return trim_right(sim_screen().row_text(n));
}

std::string Scenario::row_text(int n) const {
  return sim_screen().row_text(n);
}

std::string Scenario::screen_text() const {
  std::vector<std::string> rows;
  for (int n = 1; n <= Screen::kRows; ++n) rows.push_back(row(n));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string text;
  // Blank rows between others stay as empty lines, so line n of the text is screen row n; a text
  // found on its third line was on row 3.
  for (size_t i = 0; i < rows.size(); ++i) text += (i == 0 ? "" : "\n") + rows[i];
  return text;
}

UserFields Scenario::user_record(int64_t n) {
  return decode_user(record_of(read_host_file("users.bbs"), kUserRecordLength, n));
}

std::vector<std::string> Scenario::caller_log() {
  // The default host has no callers.log, so asking before one exists fails the test through
  // read_file.
  return caller_log_texts(read_host_file("callers.log"));
}

sim::Script& Scenario::batch_download(std::string_view key, const std::vector<std::string>& names) {
  sim::Script& script = caller().after_output("Select: ").send(std::string(key) + "\r");
  for (size_t i = 0; i < names.size(); ++i) {
    script.after_output("Enter File #" + std::to_string(i + 1) + ": ").send(names[i] + "\r");
  }
  // With two names the empty answer goes to File #3. The script comes back waiting at the [y,n]
  // prompt with nothing queued for it, so the test must add the answer.
  return script.after_output("Enter File #" + std::to_string(names.size() + 1) + ": ")
      .send("\r")
      .after_output("[y,n]? ");
}

}  // namespace corvane::scenario
