/*
 * Builds the simulated machine around a fresh temporary directory and deletes that directory at
 * the end. The device hooks lead to touch(), which first lets the scripts act and then compares a
 * snapshot of the machine with the previous one. Too many touches in a row without a difference
 * end in RunawayLoop.
 */
#include "platform/sim/sim_platform.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace corvane::sim {

namespace {

std::string make_temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/corvane-sim-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real directory name from here
  // on.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make the simulated machine's directory");
  }
  for (const char* sub : {"/door", "/root", "/c", "/d"}) std::filesystem::create_directory(pattern + sub);
  return pattern;
}

FileSystemLayout default_layout(const std::string& temp_dir) {
  FileSystemLayout layout;
  layout.current_directory = temp_dir + "/door";
  layout.root_directory = temp_dir + "/root";
  layout.drives['C'] = temp_dir + "/c";
  layout.drives['D'] = temp_dir + "/d";
  return layout;
}

}  // namespace

// Members are built in the order the header declares them, and later ones take references to
// earlier ones, so moving a declaration can hand a constructor an object not yet built.
SimPlatform::SimPlatform()
    : temp_dir_(make_temp_dir()),
      layout_(default_layout(temp_dir_)),
      linux_files_(std::make_unique<LinuxFiles>(layout_)),
      faulty_files_(*linux_files_),
      uart_(line_),
      scripts_(ScriptTargets{clock_, line_, keyboard_}),
      caller_(scripts_.add()),
      sysop_(scripts_.add()),
      idle_(clock_, scripts_),
      shell_(clock_, [this] { return !linux_files_->open_descriptors().empty(); }),
      platform_{faulty_files_, screen_, keyboard_, clock_, uart_,        shell_,
                machine_,      idle_,   {},        {},     operator_log_} {
  uart_.on_touch = [this] { touch(); };
  keyboard_.on_touch = [this] { touch(); };
  shell_.on_touch = [this] { touch(); };
}

SimPlatform::~SimPlatform() {
  linux_files_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(temp_dir_, ignored);
}

std::string SimPlatform::drive_dir(char letter) const {
  return temp_dir_ + "/" + static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
}

void SimPlatform::map_drive(char letter) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  std::filesystem::create_directories(drive_dir(upper));
  layout_.drives[upper] = drive_dir(upper);
  make_files();
}

void SimPlatform::unmap_drive(char letter) {
  layout_.drives.erase(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
  make_files();
}

// The assignment destroys the old LinuxFiles, so faulty_files_ must be pointed at the new one
// before any file is used, and references taken earlier from linux_files() dangle.
void SimPlatform::make_files() {
  linux_files_ = std::make_unique<LinuxFiles>(layout_);
  faulty_files_.set_inner(*linux_files_);
}

void SimPlatform::touch() {
  scripts_.touch();
  // Taken after the scripts ran, so a step fired by this very touch counts as progress.
  const Progress now{clock_.elapsed_microseconds(), line_.output().size(),  line_.bytes_waiting(),
                     keyboard_.keys_waiting(),      scripts_.steps_fired(), shell_.runs().size()};
  if (now != progress_) {
    progress_ = now;
    touches_ = 0;
    return;
  }
  // With a limit of 3, three unchanged touches pass and the fourth throws.
  if (++touches_ > touch_limit_) {
    touches_ = 0;
    throw RunawayLoop("the door polls the simulated machine without end: nothing changes and no time passes");
  }
}

}  // namespace corvane::sim
