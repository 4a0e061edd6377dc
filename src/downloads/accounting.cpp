#include "downloads/accounting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/call_context.h"
#include "caller_io/caller_input.h"
#include "caller_io/caller_output.h"
#include "caller_io/serial_port.h"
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
void erase_step(CallContext& call, Platform& platform, uint8_t byte) {
  write_data_register(call, platform, byte);
  wait_transmitter_empty(call, platform);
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
bool ask_another_download(CallContext& call, Platform& platform) {
  platform.screen.clear();
  write_data_register(call, platform, 12);
  call.key_accepted = false;
  call.another_answer.clear();
  send_line(call, platform, "");
  send_line(call, platform, "");
  send_prompt(call, platform, "Download Another File(s) [y,n]? ");
  arm_idle_deadline(call, platform);
  for (;;) {
    wait_key(call, platform);
    if (is_answer_key(call.key_text)) {
      if (call.key_accepted) continue;
      platform.screen.write(call.key_text);
      write_data_register(call, platform, call.key_code);
      wait_transmitter_empty(call, platform);
      call.key_accepted = true;
      call.another_answer = call.key_text;
    } else if (call.key_text.size() == 1 && call.key_code == 8) {
      if (!call.key_accepted) continue;
      erase_step(call, platform, 8);
      erase_step(call, platform, 32);
      erase_step(call, platform, 8);
      call.key_accepted = false;
      call.another_answer.clear();
    } else if (call.key_text.size() == 1 && call.key_code == 13) {
      return call.key_accepted;
    }
  }
}

}  // namespace

bool accounting_enabled(const CallContext& call) {
  return !call.sysop_dat_missing && !call.accounting_off;
}

void record_download(CallContext& call, Platform& platform) {
  append_caller_log(call, platform, call.callers_log_file,
                    "     File [" + call.requested_name + "] downloaded using " + call.protocol_name);
  const auto kbytes = static_cast<int64_t>(std::floor(static_cast<double>(call.file_size) / 1000.0));
  // A caller whose record lies past the end of users.bbs has the file in the caller log only.
  update_caller_record(call, platform, [kbytes](UserRecord& record) {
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

void append_caller_log(CallContext& /*call*/, Platform& platform, FileNumber log,
                       std::string_view entry_text) {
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

void offer_another_download(CallContext& call, Platform& platform) {
  // Enter before an answer asks again from the start, with a new deadline.
  while (!ask_another_download(call, platform)) continue;
  send_line(call, platform, "");
  if (call.another_answer == "N" || call.another_answer == "n") throw ProgramEnd{};
  open_host_files(call, platform);
  show_status_line(call, platform);
  call.key_accepted = false;
  read_data_register(call, platform);
  read_data_register(call, platform);
}

void carrier_lost_exit(CallContext& call, Platform& platform) {
  Screen& screen = platform.screen;
  screen.new_line();
  screen.write(call.info_line(1) + " Dropped Carrier!");
  screen.new_line();
  platform.operator_log.note("carrier lost: the caller " + call.info_line(1) +
                             " is gone from the line; noted in Dropped.car");
  const FileNumber note = platform.files.open_append("Dropped.car");
  platform.files.write_text(note, call.info_line(1) + " dropped Carrier at " + platform.clock.time_text() +
                                      " on " + platform.clock.date_text() + "\r\n");
  platform.files.close(note);
  screen.new_line();
  platform.files.close_all();
}

}  // namespace corvane
