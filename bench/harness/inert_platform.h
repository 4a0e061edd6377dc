// A platform whose files are real and whose other parts do nothing: for benchmarks and fuzzers that
// exercise file handling alone.
#pragma once

#include <string>
#include <utility>

#include "platform/linux/files/linux_files.h"
#include "platform/platform.h"
#include "platform/screen_model.h"

namespace corvane::inert {

class InertKeyboard : public Keyboard {
 public:
  std::string read_key() override { return {}; }
};

class InertClock : public Clock {
 public:
  uint32_t ticks_since_midnight() override { return 0; }
  std::string date_text() override { return "12-22-2026"; }
  std::string time_text() override { return "12:00:00"; }
};

class InertUart : public Uart {
 public:
  void set_local_mode(bool) override {}
  uint8_t read_register(uint16_t, const Where&) override { return 0; }
  void write_register(uint16_t, uint8_t, const Where&) override {}
  void open_first_port_once(const Where&) override {}
};

class InertShell : public Shell {
 public:
  void run(const std::string&, const Where&) override {}
};

class InertMachine : public Machine {
 public:
  int restart() override { return 3; }
};

class InertIdle : public Idle {
 public:
  void idle(int32_t) override {}
};

struct InertPlatform {
  // Paths without a drive start in directory, and so does a leading separator.
  explicit InertPlatform(const std::string& directory)
      : InertPlatform(FileSystemLayout{directory, directory, {}}) {}
  // `names_index`: where the files keep what they learn of directories between platforms.
  explicit InertPlatform(FileSystemLayout layout, std::string names_index = {})
      : files(std::move(layout), std::move(names_index)), platform{files, screen,  keyboard, clock, uart,
                                                                   shell, machine, idle,     {},    {}} {}

  LinuxFiles files;
  ScreenModel screen;
  InertKeyboard keyboard;
  InertClock clock;
  InertUart uart;
  InertShell shell;
  InertMachine machine;
  InertIdle idle;
  Platform platform;
};

}  // namespace corvane::inert
