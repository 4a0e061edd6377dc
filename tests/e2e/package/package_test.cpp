// The Debian package of this build: it is made as `make deb` makes it, dpkg-deb and lintian
// accept it, and a whole call runs from its unpacked tree alone: the guest node's host made by its
// corvane-guest-host (with its corvane-setup linking its adapters), a caller served by its
// corvane-guest and its door, a Zmodem download through its dsz adapter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness/door_call.h"

namespace corvane::e2e {
namespace {

// A command's exit status, its standard output and error in `output`.
int run(const std::string& command, const fs::path& output) {
  // The shell parses the whole string, so callers pass every path through sh_quoted. The
  // redirection is added at the end and covers one simple command; in a list such as "a; b" it
  // would catch the output of b alone.
  const std::string redirected = command + " > " + sh_quoted(output.string()) + " 2>&1";
  const int status = system(redirected.c_str());
  // A command ended by a signal gives -1, so it can't pass for the 0 the tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SetUp runs before each test, so each one builds its own package in its own temporary directory
// and can't see what another left behind. A skip or a failed assertion there keeps the test body
// from running.
class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/dpkg-deb") || !fs::exists("/usr/bin/dpkg-shlibdeps"))
      GTEST_SKIP() << "dpkg-deb or dpkg-shlibdeps is not installed (Debian: dpkg-dev)";
    ASSERT_FALSE(work_.path().empty());
    const fs::path made = work_.path() / "build-deb.out";
    const std::string command =
        sh_quoted((fs::path(CORVANE_SOURCE_DIR) / "packaging" / "build-deb").string()) + " " +
        sh_quoted(CORVANE_BINARY_DIR) + " " + sh_quoted((work_.path() / "work").string()) + " " +
        sh_quoted(work_.path().string());
    ASSERT_EQ(run(command, made), 0) << read_file(made);
    // The search doesn't descend, so a .deb left inside the "work" subdirectory isn't taken for
    // the result.
    for (const auto& entry : fs::directory_iterator(work_.path()))
      if (entry.path().extension() == ".deb") package_ = entry.path();
    ASSERT_FALSE(package_.empty()) << read_file(made);
  }

  TempRoot work_{"package"};
  fs::path package_;
};

TEST_F(Package, IsAcceptedByDpkgDebAndLintian) {
  // The version is pinned and the architecture left open: corvane_1.1_amd64.deb passes,
  // corvane_1.1-1_amd64.deb doesn't.
  const std::string name = package_.filename().string();
  EXPECT_TRUE(name.starts_with("corvane_1.1_") && name.ends_with(".deb")) << name;
  const fs::path info = work_.path() / "info.out";
  ASSERT_EQ(run("dpkg-deb --info " + sh_quoted(package_.string()), info), 0) << read_file(info);
  const std::string control = read_file(info);
  // dpkg-deb indents the control fields by one space. That space and the newline make this match a
  // whole line, so a package named corvane-extra would fail.
  EXPECT_NE(control.find(" Package: corvane\n"), std::string::npos) << control;
  EXPECT_NE(control.find(" Depends: libc6 (>= "), std::string::npos) << control;
  EXPECT_NE(control.find(" Recommends: lrzsz, ckermit\n"), std::string::npos) << control;

  const fs::path contents = work_.path() / "contents.out";
  ASSERT_EQ(run("dpkg-deb --contents " + sh_quoted(package_.string()), contents), 0);
  const std::string listed = read_file(contents);
  // Each path must end its line of the listing. A symbolic link is listed with " -> target" after
  // its name, so it doesn't count as the file.
  for (const std::string path :
       {"./usr/bin/corvane", "./usr/bin/corvane-setup", "./usr/libexec/corvane/dsz",
        "./usr/libexec/corvane/kermit", "./usr/libexec/corvane/corvane-node",
        "./usr/libexec/corvane/corvane-guest", "./usr/libexec/corvane/corvane-guest-host",
        "./usr/libexec/corvane/corvane-demo-host", "./usr/share/doc/corvane/sysop-guide.md",
        "./usr/share/doc/corvane/README-drivers.md", "./usr/share/doc/corvane/examples/socat-guest",
        "./usr/share/doc/corvane/examples/inetd.conf", "./usr/share/doc/corvane/examples/node.conf",
        "./usr/share/man/man1/corvane.1.gz", "./usr/share/man/man1/corvane-setup.1.gz",
        "./usr/share/doc/corvane/copyright", "./usr/share/doc/corvane/changelog.gz",
        "./usr/share/doc/corvane/host-files.md", "./usr/share/doc/corvane/examples/corvane-guest@.service"})
    EXPECT_NE(listed.find(" " + path + "\n"), std::string::npos) << path << " is not in the package";

  // The skip comes last so that the checks above run even where lintian is absent.
  if (!fs::exists("/usr/bin/lintian")) GTEST_SKIP() << "lintian is not installed (Debian: lintian)";
  const fs::path said = work_.path() / "lintian.out";
  EXPECT_EQ(run("lintian --fail-on error " + sh_quoted(package_.string()), said), 0) << read_file(said);
}

TEST_F(Package, RunsAWholeCallFromItsUnpackedTree) {
  const fs::path root = work_.path() / "root";
  const fs::path unpacked = work_.path() / "unpack.out";
  // Extraction with -x runs no maintainer scripts and registers nothing with dpkg, so the
  // installed system stays as it was.
  ASSERT_EQ(run("dpkg-deb -x " + sh_quoted(package_.string()) + " " + sh_quoted(root.string()), unpacked), 0)
      << read_file(unpacked);
  const fs::path libexec = root / "usr" / "libexec" / "corvane";

  // PATH holds the system's programs only: every program of ours comes from the unpacked tree.
  const std::string path = "PATH=/usr/bin:/bin";
  const fs::path guest = work_.path() / "guest";
  const fs::path made = work_.path() / "guest-host.out";
  ASSERT_EQ(run("env " + path + " " + sh_quoted((libexec / "corvane-guest-host").string()) + " " +
                    sh_quoted(guest.string()),
                made),
            0)
      << read_file(made);
  // read_symlink gives the link's own text, so a link to a dsz elsewhere fails even if that
  // program would work.
  EXPECT_EQ(fs::read_symlink(guest / "door" / "dsz"), libexec / "dsz");
  const std::string bytes = pattern_bytes(30000, 11);
  write_file(guest / "files" / "guest" / "README.TXT", bytes);

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const fs::path log = work_.path() / "guest.err";
  const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ChildProcess::Layout layout;
  layout.in = pair[1];
  layout.out = pair[1];
  // Standard error goes to a file, which keeps diagnostics out of the Zmodem stream and lets
  // failed checks print them.
  layout.error = log_fd;
  ChildProcess call;
  ASSERT_TRUE(call.start({(libexec / "corvane-guest").string()},
                         {path, "LANG=C", "HOME=" + work_.path().string(), "TMPDIR=" + work_.path().string(),
                          "CORVANE_GUEST_ROOT=" + guest.string(), "CORVANE_GUEST_LINE=stdio"},
                         work_.path(), layout));
  // While the test held its copy of this end, reading pair[0] would never reach end of file after
  // the call ends.
  close(pair[1]);
  close(log_fd);

  CallerEnd caller(pair[0]);
  caller.answer(menu_prompt, "z\r");
  caller.answer("Enter File #1: ", "readme.txt\r");
  // The empty answer ends the list of files. The receiver is started only after the transfer
  // notice has been read, so that text isn't fed to rz.
  caller.answer("Enter File #2: ", "\r");
  caller.expect("Start Your Transfer Procedure Via Zmodem");
  const fs::path received = work_.path() / "received";
  EXPECT_EQ(caller.receive({{"/usr/bin/rz", "--quiet"}}, received), 0) << read_file(log);
  caller.answer(another_prompt, "n\r");
  EXPECT_EQ(caller.read_until_end(call), 0) << read_file(log);
  close(pair[0]);

  // The caller typed readme.txt, yet the file must arrive under the host's spelling, README.TXT.
  const auto file = find_received(received, "README.TXT");
  ASSERT_TRUE(file.has_value()) << read_file(log);
  EXPECT_EQ(read_file(*file), bytes);
  // The expected text is 41 characters long, 5 of them leading blanks. The comparison starts at
  // byte 0, so this must be the log's first entry, with the name as typed; whatever follows the Z
  // is left unchecked.
  EXPECT_EQ(read_file(guest / "host" / "callers.log").substr(0, 41),
            "     File [readme.txt] downloaded using Z");
}

}  // namespace
}  // namespace corvane::e2e
