#include "downloads/accounting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "call/another_download.h"
#include "call/caller_input.h"
#include "call/file_request.h"
#include "call/host_environment.h"
#include "call/open_files.h"
#include "caller_io/caller_input.h"
#include "caller_io/caller_output.h"
#include "caller_io/serial_port.h"
#include "downloads/protocols.h"
#include "host/host_files.h"
#include "platform/platform.h"

namespace corvane {

namespace {

constexpr int64_t kLogRecord = CallerLogRecord::kLength;
constexpr int64_t kCounterLimit = 32767;

// numerator / kLogRecord to the nearest whole number, a half to the even neighbour, in integers so
// that a log of any length gets its exact record number.
int64_t records_rounded(int64_t numerator) {
  int64_t quotient = numerator / kLogRecord;
  int64_t remainder = numerator % kLogRecord;
  if (remainder < 0) {
    remainder += kLogRecord;
    --quotient;
  }
  if (2 * remainder > kLogRecord || (2 * remainder == kLogRecord && quotient % 2 != 0)) ++quotient;
  return quotient;
}

// A counter that would pass the largest 16-bit value stays there, so the record is still written
// and the caller can go on downloading; the download count likewise never wraps to a negative
// number, which every reader of the record would take for a wrong one.
int16_t add_to_counter(int16_t counter, int64_t amount) {
  return static_cast<int16_t>(std::min<int64_t>(counter + amount, kCounterLimit));
}

// The bytes of a log from record `first` on, as they were before an insertion touched them.
struct LogTail {
  int64_t length = 0;
  int64_t first = 0;
  std::vector<std::string> records;
};

// Best effort: the failure being put right is the one to report, whatever this meets. A record
// that started past the old end held nothing and is cut off by the truncation: writing it again on
// a full disk would only fail once more, and that failure would take the place of the one the
// operator is to be told about (with the file it concerns).
void put_back(Files& files, FileNumber log, const LogTail& tail) {
  for (std::size_t i = 0; i < tail.records.size(); ++i) {
    const int64_t number = tail.first + static_cast<int64_t>(i);
    if ((number - 1) * kLogRecord >= tail.length) continue;
    try {
      files.write_record(log, number, tail.records[i]);
    } catch (const Failure&) {
    }
  }
  try {
    files.truncate(log, tail.length);
  } catch (const Failure&) {
  }
}

// What a booking added to the three counters, in 16-bit steps, so that taking it back undoes
// exactly that (a counter that stopped at its limit had less added) and keeps what another node or
// the host added meanwhile.
struct CountersAdded {
  uint16_t count = 0;
  uint16_t kbytes_1 = 0;
  uint16_t kbytes_2 = 0;
};

uint16_t added_to(int16_t before, int16_t after) {
  return static_cast<uint16_t>(static_cast<uint16_t>(after) - static_cast<uint16_t>(before));
}

int16_t taken_from(int16_t value, uint16_t added) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(value) - added));
}

CountersAdded counters_added(const UserRecord& before, const UserRecord& after) {
  return {added_to(before.download_count(), after.download_count()),
          added_to(before.download_kbytes_1(), after.download_kbytes_1()),
          added_to(before.download_kbytes_2(), after.download_kbytes_2())};
}

// The record as it would be without the booking whose log entry failed. The failure being handled
// is the one to report; a take-back that fails too is told to the operator, who must then correct
// the record by hand.
void take_back(const HostFiles& host_files, const OpenFiles& open, Platform& platform,
               const CountersAdded& added) {
  try {
    update_caller_record(host_files, open, platform, [&added](UserRecord& record) {
      record.set_download_count(taken_from(record.download_count(), added.count));
      record.set_download_kbytes_1(taken_from(record.download_kbytes_1(), added.kbytes_1));
      record.set_download_kbytes_2(taken_from(record.download_kbytes_2(), added.kbytes_2));
    });
  } catch (...) {
    platform.operator_log.note("users.bbs record " + std::to_string(host_files.caller_record_number) +
                               ": a download whose callers.log entry failed stays counted (the record " +
                               "could not be put back)");
  }
}

// The local half of erasing an echoed key: one step of the 8, 32, 8 sequence.
void erase_step(const HostEnvironment& host, Platform& platform, uint8_t byte) {
  write_data_register(host, platform, byte);
  wait_transmitter_empty(host, platform);
  if (byte == 8) {
    platform.screen.move_left();
  } else {
    platform.screen.write(" ");
  }
}

bool is_answer_key(const std::string& key) {
  return key == "Y" || key == "y" || key == "N" || key == "n";
}

// One showing of the question, up to Enter. Returns false when Enter came before an answer, which
// asks the question again from the start.
bool ask_another_download(AnotherDownload& question, CallerInput& input, const HostEnvironment& host,
                          const TimeAllowance& time, Platform& platform) {
  platform.screen.clear();
  write_data_register(host, platform, 12);
  question.answer_accepted = false;
  question.another_answer.clear();
  send_line(host, platform, "");
  send_line(host, platform, "");
  send_prompt(host, platform, "Download Another File(s) [y,n]? ");
  arm_idle_deadline(input, host, time, platform);
  for (;;) {
    wait_key(input, host, time, platform);
    if (is_answer_key(input.key_text)) {
      if (question.answer_accepted) continue;
      platform.screen.write(input.key_text);
      write_data_register(host, platform, input.key_code);
      wait_transmitter_empty(host, platform);
      question.answer_accepted = true;
      question.another_answer = input.key_text;
    } else if (input.key_text.size() == 1 && input.key_code == 8) {
      if (!question.answer_accepted) continue;
      erase_step(host, platform, 8);
      erase_step(host, platform, 32);
      erase_step(host, platform, 8);
      question.answer_accepted = false;
      question.another_answer.clear();
    } else if (input.key_text.size() == 1 && input.key_code == 13) {
      return question.answer_accepted;
    }
  }
}

}  // namespace

bool accounting_enabled(const HostEnvironment& host) {
  return !host.sysop_dat_missing && !host.accounting_off;
}

namespace {

// The insertion proper, under the log's lock: the new entry and the old last record, moved one
// place on, go into the log in one write at the last record's place. Whatever that write meets, the
// log is as it was or has the entry: there is no moment with the last record doubled or lost, as
// there would be between two writes. When the write fails (a full disk, a cut network), the
// log is put back to the length and last record it had, so that a short write leaves no torn
// record for the host to read; then the failure goes on to be reported.
void insert_before_last(Files& files, FileNumber log, const std::string& entry) {
  LogTail before{files.length(log), 1, {}};
  if (before.length == 0) {
    try {
      files.write_record(log, 1, entry);
    } catch (const Failure&) {
      put_back(files, log, before);
      throw;
    }
    return;
  }
  // A log shorter than half a record (what a torn write of the host can leave) rounds to no
  // record at all; its bytes are then the partial first record, moved on like any last record.
  const int64_t last = std::max<int64_t>(1, records_rounded(before.length));
  // The record after the last holds the rest of a log that is not a whole number of records; the
  // moved record covers it. The entry's place, the new length less one record, is then always the
  // last record's, so both go in one write.
  before.first = last;
  before.records = {files.read_record(log, last)};
  if (before.length > last * kLogRecord) before.records.push_back(files.read_record(log, last + 1));
  try {
    files.write_records(log, last, entry + before.records[0]);
  } catch (const Failure&) {
    put_back(files, log, before);
    throw;
  }
}

// Runs `step` under the log's lock. The host and the other nodes of the board write the same log:
// the length read, the move of the last record and the new entry must not interleave with theirs.
template <typename Step>
void under_log_lock(Files& files, FileNumber log, const Step& step) {
  files.lock(log);
  try {
    step();
  } catch (...) {
    files.unlock(log);
    throw;
  }
  files.unlock(log);
}

}  // namespace

void record_download(const FileRequest& request, const ProtocolMenu& menu, const HostFiles& host_files,
                     const OpenFiles& open, Platform& platform) {
  const auto kbytes = static_cast<int64_t>(std::floor(static_cast<double>(request.file_size) / 1000.0));
  const std::string entry = CallerLogRecord::from_text("     File [" + request.requested_name +
                                                       "] downloaded using " + menu.protocol_name);
  // The whole booking under the log's lock (the caller's record is locked inside it), so that
  // nodes booking at once take turns once per booking. The caller's record first, then the log: a
  // record that cannot be raised leaves both books untouched, and when the entry cannot be written
  // the record is taken back by what was added to it, a single write (a log entry could only be
  // taken back by moving records again).
  under_log_lock(platform.files, open.callers_log_file, [&] {
    CountersAdded added;
    // A caller whose record lies past the end of users.bbs has the file in the caller log only.
    const bool counted =
        update_caller_record(host_files, open, platform, [kbytes, &added](UserRecord& record) {
          const UserRecord before = record;
          record.set_download_count(add_to_counter(record.download_count(), 1));
          record.set_download_kbytes_1(add_to_counter(record.download_kbytes_1(), kbytes));
          record.set_download_kbytes_2(add_to_counter(record.download_kbytes_2(), kbytes));
          added = counters_added(before, record);
        });
    try {
      insert_before_last(platform.files, open.callers_log_file, entry);
    } catch (...) {
      if (counted) take_back(host_files, open, platform, added);
      throw;
    }
  });
}

void append_caller_log(Platform& platform, FileNumber log, std::string_view entry_text) {
  const std::string entry = CallerLogRecord::from_text(entry_text);
  under_log_lock(platform.files, log, [&] { insert_before_last(platform.files, log, entry); });
}

void offer_another_download(AnotherDownload& question, OpenFiles& open, HostFiles& host_files,
                            CallerInput& input, const HostEnvironment& host, const TimeAllowance& time,
                            Platform& platform) {
  // Enter before an answer asks again from the start, with a new deadline.
  while (!ask_another_download(question, input, host, time, platform)) continue;
  send_line(host, platform, "");
  if (question.another_answer == "N" || question.another_answer == "n") throw ProgramEnd{};
  open_host_files(open, host_files, host, platform);
  show_status_line(host_files, open, host, platform);
  question.answer_accepted = false;
  discard_pending_input(host, platform);
}

void carrier_lost_exit(const HostEnvironment& host, Platform& platform) {
  Screen& screen = platform.screen;
  screen.new_line();
  screen.write(host.info_line(1) + " Dropped Carrier!");
  screen.new_line();
  platform.operator_log.note("carrier lost: the caller " + host.info_line(1) +
                             " is gone from the line; noted in Dropped.car");
  const FileNumber note = platform.files.open_append("Dropped.car");
  platform.files.write_text(note, host.info_line(1) + " dropped Carrier at " + platform.clock.time_text() +
                                      " on " + platform.clock.date_text() + "\r\n");
  platform.files.close(note);
  screen.new_line();
  platform.files.close_all();
}

}  // namespace corvane
