/*
 * Fills a shared directory with fresh books, lets one node book files into them through
 * record_download, and then audits the result. Preparing must finish before a node starts, and the
 * audit is meaningful once the nodes have ended. Nodes share nothing but the two book files; each
 * also leaves a file of outcome lines. The file name of a booking encodes node and booking number,
 * so the audit can match a log entry to the outcome its node reported. The audit then derives the
 * user counters from the log entries, not from the nodes' reports.
 */
#include "booking/books.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "app/call_context.h"
#include "common/record_fields.h"
#include "downloads/accounting.h"
#include "host/host_files.h"
#include "platform/linux/linux_platform.h"
#include "harness/inert_platform.h"

namespace corvane::bench {

namespace {

constexpr int64_t kFileSize = 45'000;  // 45 kilobytes a booking
const std::string kHostRecord = "SYSOP logged on";
const std::string kProtocol = "Zmodem";

// Even nodes contend for record 1. Odd nodes get their own: node 1 has record 2, node 3 has record
// 3, node 31 has record 17.
int record_of(int node) {
  return node % 2 == 0 ? 1 : 2 + node / 2;
}

// Leaves at least one record that no node uses: 32 nodes give 18 records, while node 31 uses
// record 17. The audit expects such a record to be still untouched.
int records_for(int nodes) {
  return 2 + nodes / 2;
}

// Node 3, booking 17 gives "n3f17.zip". entry_of parses this same pattern, so the two must change
// together.
std::string file_name(int node, int booking) {
  return "n" + std::to_string(node) + "f" + std::to_string(booking) + ".zip";
}

// A file that can't be opened comes back as an empty string, which the audit then reports through
// its record or size checks.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The lock wait as the door's environment sets it (CORVANE_LOCK_WAIT), the files in root.
FileSystemLayout layout_in(const std::string& root) {
  // The environment is read first, so that the two directories set below override whatever it says
  // about them.
  FileSystemLayout layout = FileSystemLayout::from_environment(process_environment());
  if (!layout.setting_note.empty()) std::fprintf(stderr, "%s\n", layout.setting_note.c_str());
  layout.current_directory = root;
  layout.root_directory = root;
  return layout;
}

// The node and booking an entry text names, or {-1, -1}.
std::pair<int, int> entry_of(const std::string& text) {
  int node = -1;
  int booking = -1;
  char rest[64] = {};
  // The width 63 leaves room for the terminating null in rest. All three fields must convert, and
  // the protocol must be the one book_as_node uses.
  if (std::sscanf(text.c_str(), "     File [n%df%d.zip] downloaded using %63s", &node, &booking, rest) != 3 ||
      rest != kProtocol) {
    return {-1, -1};
  }
  return {node, booking};
}

std::string padded(const std::string& text) {
  return CallerLogRecord::from_text(text);
}

}  // namespace

void prepare_books(const std::string& root, int nodes) {
  std::filesystem::create_directories(root);
  std::ofstream users(root + "/users.bbs", std::ios::binary | std::ios::trunc);
  // Zero bytes matter here: check_books compares whole records with a default UserRecord in which
  // only the counters are set.
  users << std::string(static_cast<size_t>(records_for(nodes)) * UserRecord::kLength, '\0');
  std::ofstream log(root + "/callers.log", std::ios::binary | std::ios::trunc);
  log << padded(kHostRecord);
}

bool book_as_node(const std::string& root, int number, int bookings, const std::string& times_dir) {
  inert::InertPlatform inert(layout_in(root));
  Platform& platform = inert.platform;
  // times_dir must exist already, since nothing here creates it. The stream is flushed when this
  // function returns, which matters to a caller that ends its process with _Exit.
  std::ofstream out(times_dir + "/" + std::to_string(number), std::ios::trunc);
  CallContext call;
  try {
    call.open_files.callers_log_file = platform.files.open_records("callers.log", CallerLogRecord::kLength);
    call.open_files.users_file = platform.files.open_records("users.bbs", UserRecord::kLength);
  } catch (const Failure& failure) {
    // Bookings count from 1, so 0 marks a failure before the first one.
    out << "failed 0 " << failure.code << "\n";
    return false;
  }
  call.host_files.caller_record_number = record_of(number);
  call.menu.protocol_name = kProtocol;
  call.request.file_size = kFileSize;
  for (int i = 1; i <= bookings; ++i) {
    call.request.requested_name = file_name(number, i);
    // Only record_download is timed; opening the books and building the name stay outside.
    const auto start = std::chrono::steady_clock::now();
    try {
      record_download(call.request, call.menu, call.host_files, call.open_files, platform);
    } catch (const Failure& failure) {
      out << "failed " << i << " " << failure.code << "\n";
      std::fprintf(stderr, "node %d booking %d: error %d: %s\n", number, i, failure.code,
                   platform.files.failure_detail(failure.code, failure.location).c_str());
      platform.files.close_all();
      return false;
    }
    out << "ok " << i << " "
        << std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count()
        << "\n";
  }
  platform.files.close_all();
  return true;
}

BooksCheck check_books(const std::string& root, int nodes, int bookings, const std::string& times_dir) {
  BooksCheck check;
  std::map<std::pair<int, int>, char> said;  // 'o' done, 'f' failed
  for (int node = 0; node < nodes; ++node) {
    std::ifstream in(times_dir + "/" + std::to_string(node));
    // Only an absent file is reported here. A node that stopped early shows up as a lower booked
    // count, which the caller has to compare.
    if (!in) check.problems.push_back("node " + std::to_string(node) + " left no times");
    for (std::string outcome; in >> outcome;) {
      int booking = 0;
      if (outcome == "ok") {
        double micros = 0;
        in >> booking >> micros;
        check.times.push_back(micros);
        ++check.booked;
        said[{node, booking}] = 'o';
      } else {
        int code = 0;
        in >> booking >> code;
        // A failed booking is counted but is no problem in itself, so exact can still be true with
        // failures.
        ++check.failed;
        said[{node, booking}] = 'f';
      }
    }
  }

  const std::string log = read_all(root + "/callers.log");
  if (log.size() % CallerLogRecord::kLength != 0) {
    check.problems.push_back("callers.log is " + std::to_string(log.size()) + " bytes: a torn record");
  }
  std::map<std::pair<int, int>, int> logged;
  std::map<int, int> logged_for_record;
  int host_records = 0;
  // Rounds down, so a trailing partial record is left out of the walk below; the size test has
  // already reported it.
  const size_t records = log.size() / CallerLogRecord::kLength;
  for (size_t k = 0; k < records; ++k) {
    const std::string record = log.substr(k * CallerLogRecord::kLength, CallerLogRecord::kLength);
    const std::string text = record.substr(0, CallerLogRecord::kTextWidth);
    // Trailing blanks go before parsing. In an all-blank record find_last_not_of gives npos, and
    // adding 1 wraps to 0, so the text is empty and entry_of returns {-1, -1}.
    const auto entry = entry_of(text.substr(0, text.find_last_not_of(' ') + 1));
    // The whole record is compared, ending included, so a damaged host record falls through and is
    // reported as torn or foreign.
    if (record == padded(kHostRecord)) {
      ++host_records;
      if (k + 1 != records) check.problems.push_back("the host's record stands at " + std::to_string(k + 1));
    } else if (entry.first < 0 || entry.first >= nodes || entry.second < 1 || entry.second > bookings ||
               record != padded(text.substr(0, text.find_last_not_of(' ') + 1))) {
      check.problems.push_back("record " + std::to_string(k + 1) + " is torn or foreign: " + text);
    } else {
      ++logged[entry];
      // Entries of all even nodes add up under record 1.
      ++logged_for_record[record_of(entry.first)];
    }
  }
  if (host_records != 1)
    check.problems.push_back("the host's record stands " + std::to_string(host_records) + " times");
  for (const auto& [entry, count] : logged) {
    const std::string name = file_name(entry.first, entry.second);
    if (count > 1) check.problems.push_back(name + " stands " + std::to_string(count) + " times in the log");
    const auto found = said.find(entry);
    // A reported failure also counts as known here: such a booking may or may not have reached the
    // log, so either is accepted, but not twice.
    if (found == said.end()) check.problems.push_back(name + " is in the log, but its node never booked it");
  }
  for (const auto& [entry, outcome] : said) {
    if (outcome == 'o' && logged.count(entry) == 0) {
      check.problems.push_back(file_name(entry.first, entry.second) +
                               " was booked, but is missing from the log");
    }
  }

  const std::string users = read_all(root + "/users.bbs");
  if (users.size() != static_cast<size_t>(records_for(nodes)) * UserRecord::kLength) {
    check.problems.push_back("users.bbs is " + std::to_string(users.size()) + " bytes long");
  } else {
    for (int r = 1; r <= records_for(nodes); ++r) {
      UserRecord record;
      record.bytes = users.substr(static_cast<size_t>(r - 1) * UserRecord::kLength, UserRecord::kLength);
      // A record without entries yields 0, so its counters must still be zero.
      const int count = logged_for_record[r];
      // The 45 is kFileSize in kilobytes and must follow it. The sum is capped at the largest
      // int16_t: 728 entries give 32760, 729 would give 32805 and become 32767. With 32 nodes of
      // 200 bookings, record 1 has 3200 entries and sits at the cap, while an odd node's record
      // holds 9000.
      const int kbytes = std::min(45 * count, 32767);
      UserRecord expected;
      expected.set_download_count(static_cast<int16_t>(count));
      expected.set_download_kbytes_1(static_cast<int16_t>(kbytes));
      expected.set_download_kbytes_2(static_cast<int16_t>(kbytes));
      // Comparing all bytes also catches a change outside the counters, though the message shows
      // only the counters.
      if (record.bytes != expected.bytes) {
        check.problems.push_back("users.bbs record " + std::to_string(r) + " counts " +
                                 std::to_string(record.download_count()) + " downloads, " +
                                 std::to_string(record.download_kbytes_1()) + "/" +
                                 std::to_string(record.download_kbytes_2()) + " kB for " +
                                 std::to_string(count) + " entries in the log");
      }
    }
  }
  check.exact = check.problems.empty();
  return check;
}

// Sorts its own copy, so the caller's order is kept. Empty input gives zeros.
Percentiles percentiles(std::vector<double> micros) {
  if (micros.empty()) return {};
  std::sort(micros.begin(), micros.end());
  // Both indexes stay below the size for any non-empty input. With 6400 times the median is
  // element 3200, the upper of the middle two, and p99 is element 6336, with 63 elements after it.
  // With 100 times or fewer, p99 equals the largest.
  return {micros[micros.size() / 2] / 1000.0, micros[micros.size() * 99 / 100] / 1000.0,
          micros.back() / 1000.0};
}

}  // namespace corvane::bench
