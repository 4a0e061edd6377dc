// The books that booking nodes share (callers.log and users.bbs in one directory), one node's
// bookings through the door's own booking code, and the check that the books agree with what every
// node says it booked.
#pragma once

#include <string>
#include <vector>

namespace corvane::bench {

// users.bbs of zero records (record 1 shared by the even nodes, one record for each odd node) and
// a callers.log of one host record, which must stay last.
void prepare_books(const std::string& root, int nodes);

// Books `bookings` files as node `number`, as a call does (the same file twice never), and writes
// each booking's outcome to times_dir/NUMBER: "ok I MICROSECONDS" or "failed I CODE". Stops at the
// first failure, as a call does. True when every booking was done.
bool book_as_node(const std::string& root, int number, int bookings, const std::string& times_dir);

struct BooksCheck {
  bool exact = false;
  int booked = 0;             // bookings the nodes say they did
  int failed = 0;             // bookings the nodes say failed
  std::vector<double> times;  // microseconds of every booking done
  std::vector<std::string> problems;
};

// Every booking done is in callers.log exactly once, a failed one at most once; every log record is
// whole (a known entry or the host's record, blank-filled, CR LF), the host's record last; every
// caller's counters count exactly the entries of that caller's nodes in the log.
BooksCheck check_books(const std::string& root, int nodes, int bookings, const std::string& times_dir);

struct Percentiles {
  double median = 0;
  double p99 = 0;
  double largest = 0;
};
// Of microseconds, in milliseconds.
Percentiles percentiles(std::vector<double> micros);

}  // namespace corvane::bench
