// A temporary directory mapped as drive C and used as the current directory, with small helpers
// to put files there and read them back byte for byte.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "errors/failure.h"
#include "platform/linux/files/linux_files.h"

namespace corvane::testing {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    layout_.current_directory = root_;
    layout_.root_directory = root_;
    layout_.drives['C'] = root_;
    files_ = std::make_unique<LinuxFiles>(layout_);
  }
  void TearDown() override {
    files_.reset();
    std::filesystem::remove_all(root_);
  }

  std::string native(const std::string& relative) const { return root_ + "/" + relative; }

  void make_directory(const std::string& relative) const {
    std::filesystem::create_directories(native(relative));
  }
  void put_file(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(native(relative)).parent_path());
    std::ofstream out(native(relative), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string file_bytes(const std::string& relative) const {
    std::ifstream in(native(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool exists(const std::string& relative) const { return std::filesystem::exists(native(relative)); }

  std::string root_;
  FileSystemLayout layout_;
  std::unique_ptr<LinuxFiles> files_;
};

// The failure number an action throws, 0 when it throws none.
inline int failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.code;
  }
  return 0;
}

}  // namespace corvane::testing
