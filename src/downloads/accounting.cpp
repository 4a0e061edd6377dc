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

// A kilobyte counter that would pass the largest 16-bit value stays there, so the record is still
// written and the caller can go on downloading.
int16_t add_kbytes(int16_t counter, int64_t kbytes) {
  return static_cast<int16_t>(std::min<int64_t>(counter + kbytes, kCounterLimit));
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

void record_download(const FileRequest& request, const ProtocolMenu& menu, const HostFiles& host_files,
                     const OpenFiles& open, Platform& platform) {
  append_caller_log(platform, open.callers_log_file,
                    "     File [" + request.requested_name + "] downloaded using " + menu.protocol_name);
  const auto kbytes = static_cast<int64_t>(std::floor(static_cast<double>(request.file_size) / 1000.0));
  // A caller whose record lies past the end of users.bbs has the file in the caller log only.
  update_caller_record(host_files, open, platform, [kbytes](UserRecord& record) {
    record.set_download_count(static_cast<int16_t>(static_cast<uint16_t>(record.download_count()) + 1u));
    record.set_download_kbytes_1(add_kbytes(record.download_kbytes_1(), kbytes));
    record.set_download_kbytes_2(add_kbytes(record.download_kbytes_2(), kbytes));
  });
}

namespace {

// The insertion proper, under the log's lock: the old last record moved one place on, the entry
// written where it stood. When a write fails (a full disk), the log is put back to the length and
// last record it had, so that no torn record is left for the host to read; then the failure goes on
// to be reported.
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
  // The record after the last holds the rest of a log that is not a whole number of records.
  before.first = last;
  before.records = {files.read_record(log, last), files.read_record(log, last + 1)};
  try {
    files.write_record(log, last + 1, before.records[0]);
    files.write_record(log, records_rounded(files.length(log) - kLogRecord), entry);
  } catch (const Failure&) {
    put_back(files, log, before);
    throw;
  }
}

}  // namespace

void append_caller_log(Platform& platform, FileNumber log, std::string_view entry_text) {
  Files& files = platform.files;
  const std::string entry = CallerLogRecord::from_text(entry_text);
  // The host and the other nodes of the board write the same log: the length read, the move of the
  // last record and the new entry must not interleave with theirs.
  files.lock(log);
  try {
    insert_before_last(files, log, entry);
  } catch (...) {
    files.unlock(log);
    throw;
  }
  files.unlock(log);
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
