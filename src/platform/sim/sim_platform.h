// The whole simulated PC for one test: a temporary directory with the door's current directory,
// the file-system root and the drives; real files on it (LinuxFiles behind FaultyFiles); the
// screen, keyboard, clock, UARTs, shell, machine, idle and operator's log of the simulation; the scripts of
// the caller and the operator; the environment entries and the command tail. Everything is removed again when
// it goes away.
//
//   <tmp>/door   the door's current directory (its own files, the driver programs)
//   <tmp>/root   what a leading "\" without a drive means
//   <tmp>/c      drive C:   (C:\HOST is <tmp>/c/HOST)
//   <tmp>/d      drive D:
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/files/linux_files.h"
#include "platform/platform.h"
#include "platform/screen_model.h"
#include "platform/sim/faulty_files.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_devices.h"
#include "platform/sim/sim_keyboard.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_operator_log.h"
#include "platform/sim/sim_script.h"

namespace corvane::sim {

// Thrown into the program when it touches the simulated machine more often than any sound run
// could without time passing (a busy loop that would never end); the program does not catch it.
struct RunawayLoop : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SimPlatform {
 public:
  SimPlatform();
  ~SimPlatform();
  SimPlatform(const SimPlatform&) = delete;
  SimPlatform& operator=(const SimPlatform&) = delete;

  Platform& platform() { return platform_; }
  std::vector<std::string>& environment() { return platform_.environment; }
  std::string& command_tail() { return platform_.command_tail; }

  // Directories on disk.
  const std::string& temp_dir() const { return temp_dir_; }
  std::string door_dir() const { return temp_dir_ + "/door"; }
  std::string root_dir() const { return temp_dir_ + "/root"; }
  std::string drive_dir(char letter) const;  // <tmp>/<letter in lower case>, whether mapped or not
  // Changes the drive map (C and D by default). Only between runs: the files are made anew.
  void map_drive(char letter);
  void unmap_drive(char letter);
  const FileSystemLayout& layout() const { return layout_; }

  // The devices.
  SimClock& clock() { return clock_; }
  ScreenModel& screen() { return screen_; }
  const ScreenModel& screen() const { return screen_; }
  SimKeyboard& keyboard() { return keyboard_; }
  SimLine& line() { return line_; }
  SimUart& uart() { return uart_; }
  SimShell& shell() { return shell_; }
  SimMachine& machine() { return machine_; }
  SimIdle& idle() { return idle_; }
  SimOperatorLog& operator_log() { return operator_log_; }
  FaultyFiles& files() { return faulty_files_; }
  LinuxFiles& linux_files() { return *linux_files_; }

  // The caller at the far end of the line, and the operator at the local keyboard: two scripts
  // that run independently (either may use every action).
  Script& caller() { return caller_; }
  Script& sysop() { return sysop_; }
  Script& add_script() { return scripts_.add(); }
  Scripts& scripts() { return scripts_; }

  // How many touches of the simulated machine a run may make while neither time passes nor a step
  // fires; beyond that the run is a busy loop that would never end.
  void set_touch_limit(int64_t touches) { touch_limit_ = touches; }

 private:
  void touch();
  void make_files();

  std::string temp_dir_;
  FileSystemLayout layout_;
  std::unique_ptr<LinuxFiles> linux_files_;
  FaultyFiles faulty_files_;
  SimClock clock_;
  ScreenModel screen_;
  SimKeyboard keyboard_;
  SimLine line_;
  SimUart uart_;
  Scripts scripts_;
  Script& caller_;
  Script& sysop_;
  SimIdle idle_;
  SimShell shell_;
  SimMachine machine_;
  SimOperatorLog operator_log_;
  Platform platform_;
  int64_t touch_limit_ = 20'000'000;
  // What changes when a run moves on; touches_ counts the touches since it last changed.
  struct Progress {
    int64_t time = 0;
    size_t output = 0;
    size_t incoming = 0;
    size_t keys = 0;
    size_t steps = 0;
    size_t commands = 0;
    bool operator==(const Progress&) const = default;
  };
  Progress progress_;
  int64_t touches_ = 0;
};

}  // namespace corvane::sim
