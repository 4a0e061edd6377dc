// The whole call that the fault and carrier sweeps break at every point: start-up, the menu, a
// Zmodem batch of two files, another download of one file by Xmodem, then N. One WholeCall is one
// run on a fresh simulated PC with a fresh host; the sweeps make one for every point they break.
//
// Two hosts: the older one with config.bbs, and one of host version 1.4 with halvern.cfg (users.bbs
// found through its users directory) and the operator's corvane.cfg, which the menu reads anew each
// time it is shown.
//
// The host's caller log starts with three records of its own. Bookings (the caller-log entry and
// the caller's record written back) are noted with the number of bytes the door had sent to the
// caller at that moment, so a sweep can tell which files were accepted before a given point.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "scenario/harness/scenario.h"

namespace corvane::scenario {

inline const std::vector<std::string> kOldLog = {"     Sysop logged on at 08:00:00",
                                                 "     MARY JONES logged on at 09:12:40",
                                                 "     MARY JONES logged off at 09:40:03"};

inline const std::vector<std::string> kCallEntries = {"     File [game.zip] downloaded using Zmodem",
                                                      "     File [demo.zip] downloaded using Zmodem",
                                                      "     File [game.zip] downloaded using Xmodem-CRC"};

inline const std::string kErrorEntryStart = "     Error in Corvane Program at ";

// Passes every operation to the files beneath and notes the bookings.
class BookingRecorder : public Files {
 public:
  struct Booking {
    int64_t bytes_sent;  // what the door had sent to the caller when it wrote the record
    bool caller_log;     // a caller-log record; otherwise the caller's record in users.bbs
    std::string record;
  };

  BookingRecorder(Files& inner, const sim::SimLine& line) : inner_(inner), line_(line) {}
  const std::vector<Booking>& bookings() const { return bookings_; }

  FileNumber open_input(const std::string& path, const Where& where) override {
    return inner_.open_input(path, where);
  }
  FileNumber open_output(const std::string& path, const Where& where) override {
    return inner_.open_output(path, where);
  }
  FileNumber open_append(const std::string& path, const Where& where) override {
    return inner_.open_append(path, where);
  }
  FileNumber open_regular_input(const std::string& path, const Where& where) override {
    return inner_.open_regular_input(path, where);
  }
  std::optional<int64_t> existing_length(const std::string& path, const Where& where) override {
    return inner_.existing_length(path, where);
  }
  FileNumber open_existing_records(const std::string& path, int record_length, RecordAccess access,
                                   const Where& where) override {
    const FileNumber file = inner_.open_existing_records(path, record_length, access, where);
    kinds_.emplace_back(file, record_length);
    return file;
  }
  bool at_end(FileNumber file, const Where& where) override { return inner_.at_end(file, where); }
  std::string read_line(FileNumber file, const Where& where) override {
    return inner_.read_line(file, where);
  }
  void write_text(FileNumber file, std::string_view bytes, const Where& where) override {
    inner_.write_text(file, bytes, where);
  }
  FileNumber open_records(const std::string& path, int record_length, const Where& where) override {
    const FileNumber file = inner_.open_records(path, record_length, where);
    kinds_.emplace_back(file, record_length);
    return file;
  }
  std::string read_record(FileNumber file, int64_t record_number, const Where& where) override {
    return inner_.read_record(file, record_number, where);
  }
  void write_record(FileNumber file, int64_t record_number, std::string_view bytes,
                    const Where& where) override {
    inner_.write_record(file, record_number, bytes, where);
    note_booking(file, bytes);
  }
  void write_records(FileNumber file, int64_t record_number, std::string_view bytes,
                     const Where& where) override {
    inner_.write_records(file, record_number, bytes, where);
    note_booking(file, bytes);
  }
  void note_booking(FileNumber file, std::string_view bytes) {
    int length = 0;
    for (const auto& [number, record_length] : kinds_) {
      if (number == file) length = record_length;
    }
    if (length == 80 || length == 184)
      bookings_.push_back({line_.bytes_sent(), length == 80, std::string(bytes)});
  }
  void lock(FileNumber file, const Where& where) override { inner_.lock(file, where); }
  void lock_records(FileNumber file, int64_t record_number, int64_t count, const Where& where) override {
    inner_.lock_records(file, record_number, count, where);
  }
  void unlock(FileNumber file) override { inner_.unlock(file); }
  void truncate(FileNumber file, int64_t length, const Where& where) override {
    inner_.truncate(file, length, where);
  }
  int64_t length(FileNumber file, const Where& where) override { return inner_.length(file, where); }
  void close(FileNumber file) override {
    forget(file);
    inner_.close(file);
  }
  void close_all() override {
    kinds_.clear();
    inner_.close_all();
  }
  void remove(const std::string& path, const Where& where) override { inner_.remove(path, where); }
  std::string native_path(const std::string& path, const Where& where) override {
    return inner_.native_path(path, where);
  }
  DeviceError last_device_error() const override { return inner_.last_device_error(); }

 private:
  void forget(FileNumber file) {
    for (auto it = kinds_.begin(); it != kinds_.end();) it = it->first == file ? kinds_.erase(it) : it + 1;
  }

  Files& inner_;
  const sim::SimLine& line_;
  std::vector<std::pair<FileNumber, int>> kinds_;  // open record files and their record lengths
  std::vector<Booking> bookings_;
};

enum class HostShape { kConfigBbs, kHalvernCfg };

inline const char* shape_name(HostShape shape) {
  return shape == HostShape::kConfigBbs ? "ConfigBbs" : "HalvernCfg";
}

class WholeCall : public Scenario {
 public:
  explicit WholeCall(HostShape shape = HostShape::kConfigBbs)
      : shape_(shape), recorder_(sim().linux_files(), sim().line()) {
    sim().files().set_inner(recorder_);
    if (shape == HostShape::kHalvernCfg) {
      write_host_file("halvern.cfg", halvern_cfg({.exempt_level = 100, .users_dir = kHostPath}));
      write_door_file("corvane.cfg", "-r\r\n");
    }
    write_host_file("callers.log", callers_log(kOldLog));
    add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
    add_download_file(kAreaDir2, "DEMO.ZIP", 12'500);
    batch_download("z", {"game.zip", "demo.zip"})
        .send("y\r")
        .after_output("Select: ")
        .send("x\r")
        .after_output("Enter File Name > ")
        .send("game.zip\r")
        .after_output("[y,n]? ")
        .send("n\r");
    // The driver takes a minute per file.
    shell().set_action([this](const std::string&) { clock().advance_seconds(60); });
    host_files_before_ = read_only_host_files();
    users_before_ = read_host_file("users.bbs");
  }
  void TestBody() override {}

  using Scenario::caller_log;
  using Scenario::door_file_exists;
  using Scenario::faults;
  using Scenario::host_file_exists;
  using Scenario::line;
  using Scenario::line_output;
  using Scenario::read_door_file;
  using Scenario::read_host_file;
  using Scenario::restarts;
  using Scenario::run;
  using Scenario::screen_text;
  using Scenario::sim;
  using Scenario::user_record;

  const std::vector<BookingRecorder::Booking>& bookings() const { return recorder_.bookings(); }
  const std::string& users_before() const { return users_before_; }
  // info.bbs, sysop.dat, config.bbs, fileinfo.sys, halvern.cfg and corvane.cfg as the call found
  // them: nothing of the call may change them. A host without halvern.cfg may be left an empty one
  // by an existence test cut short (the test creates what it looks for and removes it when empty),
  // which the next call's test removes again.
  bool other_host_files_unchanged() {
    if (shape_ == HostShape::kConfigBbs && host_file_exists("halvern.cfg") &&
        !read_host_file("halvern.cfg").empty()) {
      return false;
    }
    return host_files_before_ == read_only_host_files();
  }
  bool files_all_closed() { return sim().linux_files().open_descriptors().empty(); }

 private:
  std::vector<std::string> read_only_host_files() {
    std::vector<std::string> files = {read_host_file("info.bbs"), read_host_file("sysop.dat"),
                                      read_host_file("config.bbs"), read_host_file("fileinfo.sys")};
    if (shape_ == HostShape::kHalvernCfg) {
      files.push_back(read_host_file("halvern.cfg"));
      files.push_back(read_door_file("corvane.cfg"));
    }
    return files;
  }

  HostShape shape_;
  BookingRecorder recorder_;
  std::vector<std::string> host_files_before_;
  std::string users_before_;
};

}  // namespace corvane::scenario
