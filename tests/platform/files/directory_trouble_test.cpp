// Why not every name of a download directory can be found, as the operator is told it: a directory
// this user may not search or not list. Run as an unprivileged user (root may read anything).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "files_fixture.h"

namespace corvane::testing {
namespace {

TEST_F(FilesTest, ADirectoryThisUserMayNotSearchOrListIsNamedWithWhy) {
  ::chmod(root_.c_str(), 0755);
  make_directory("OPEN");
  make_directory("SEALED");
  make_directory("UNLISTED");
  ::chmod(native("SEALED").c_str(), 0000);
  ::chmod(native("UNLISTED").c_str(), 0311);  // searchable, not readable
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    LinuxFiles files(layout_);
    const std::string said = files.directory_trouble("C:\\OPEN") + "\n" +
                             files.directory_trouble("C:\\SEALED") + "\n" +
                             files.directory_trouble("C:\\UNLISTED") + "\n";
    ::_exit(::write(results[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 101);
  }
  ::close(results[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t got; (got = ::read(results[0], buffer, sizeof buffer)) > 0;) said.append(buffer, got);
  ::close(results[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string uid = std::to_string(::geteuid() == 0 ? 65534 : ::geteuid());
  EXPECT_EQ(said, "\n" + native("SEALED") + " cannot be searched by this user (uid " + uid +
                      "): Permission denied\n" + native("UNLISTED") + " cannot be listed by this user (uid " +
                      uid + "): Permission denied; only names typed as spelled on disk are found\n");
}

}  // namespace
}  // namespace corvane::testing
