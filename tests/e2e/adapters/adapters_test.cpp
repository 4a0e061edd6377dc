// The driver adapters and corvane-setup as the door and a sysop run them, with stand-ins for lrzsz
// and C-Kermit that write down how they were started: what the door's command lines become, what
// is left out and reported, and which programs are found.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness/door_call.h"
#include "support/line_pair.h"

namespace corvane::e2e {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Adapters : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(adapter_directory() / "dsz")) GTEST_SKIP() << "the adapters are not built";
    ASSERT_FALSE(root_.path().empty());
    ASSERT_TRUE(set_up_door_directory(door_));
    fs::create_directories(fake_bin_);
    for (const std::string name : {"sz", "sb", "sx", "kermit"}) make_stand_in(name);
    write_file(files_ / "ONE.ZIP", "one");
    write_file(files_ / "TWO.ZIP", "two");
  }

  // A program of that name that writes its name, its arguments and the terminal it has (the
  // controlling one, as C-Kermit uses it) into the log, one per line.
  void make_stand_in(const std::string& name) {
    const fs::path path = fake_bin_ / name;
    write_file(path,
               "#!/bin/sh\n"
               "{ echo " +
                   name +
                   "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done;"
                   "  printf 'terminal %s\\n' \"$(ps -o tty= -p $$ | tr -d ' ')\"; } > "
                   "\"$STAND_IN_LOG\"\n");
    fs::permissions(path, fs::perms::owner_all);
  }

  struct Run {
    int status = -1;
    std::vector<std::string> started;  // the stand-in's log: program, arguments, "terminal ..."
    std::string notes;                 // the adapter's standard error
  };

  // The adapter started in the door's directory as the door's shell starts it; the line is `line`,
  // or else a socket whose other end stays open meanwhile.
  Run run_adapter(const std::string& adapter, const std::vector<std::string>& arguments, int line = -1,
                  const std::string& path = "", const std::vector<std::string>& more_environment = {}) {
    int pair[2] = {-1, -1};  // the adapter's end and the other
    if (line < 0 && testing::socket_pair(pair[0], pair[1])) line = pair[0];
    fs::remove(log_);
    std::vector<std::string> argv{(door_ / adapter).string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const int error = open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ChildProcess child;
    ChildProcess::Layout layout;
    layout.in = line;
    layout.out = line;
    layout.error = error;
    const std::string search =
        path.empty() ? door_.string() + ":" + fake_bin_.string() + ":/usr/bin:/bin" : path;
    std::vector<std::string> environment{"PATH=" + search, "STAND_IN_LOG=" + log_.string(), "LANG=C"};
    environment.insert(environment.end(), more_environment.begin(), more_environment.end());
    EXPECT_TRUE(child.start(argv, environment, door_, layout));
    close(error);
    Run run;
    run.status = child.wait_for_end(20s).value_or(-1);
    run.started = lines_of(read_file(log_));
    run.notes = read_file(errors_);
    for (const int end : pair) {
      if (end >= 0) close(end);
    }
    return run;
  }

  std::string file(const std::string& name) const { return (files_ / name).string(); }

  TempRoot root_{"adapters"};
  fs::path door_ = root_.path() / "door";
  fs::path fake_bin_ = root_.path() / "bin";
  fs::path files_ = root_.path() / "files";
  fs::path log_ = root_.path() / "started.log";
  fs::path errors_ = root_.path() / "errors.log";
};

struct DszCase {
  std::string label;
  std::vector<std::string> arguments;  // "@" stands for the batch list
  std::vector<std::string> started;    // program and arguments; ONE and TWO stand for the two files
  std::vector<std::string> notes;      // each is found on standard error
};

void PrintTo(const DszCase& c, std::ostream* out) {
  *out << c.label;
}

class DszCommandLines : public Adapters, public ::testing::WithParamInterface<DszCase> {};

// The door's dsz command lines, operator's option prefix included, on a line that is no terminal
// (a socket): Zmodem then escapes every control character.
TEST_P(DszCommandLines, BecomeLrzszRuns) {
  const DszCase& c = GetParam();
  const fs::path list = root_.path() / "host" / "batch.dsz";
  write_file(list, file("ONE.ZIP") + "\r\n" + file("MISSING.ZIP") + "\r\n" + file("TWO.ZIP") + "\r\n");
  auto expand = [&](const std::string& word) {
    if (word == "@") return "@" + list.string();
    if (word == "ONE" || word == "TWO") return file(word + ".ZIP");
    return word;
  };
  std::vector<std::string> arguments;
  for (const auto& word : c.arguments) arguments.push_back(expand(word));
  std::vector<std::string> started;
  for (const auto& word : c.started) started.push_back(expand(word));
  started.push_back("terminal ?");

  const Run run = run_adapter("dsz", arguments);
  EXPECT_EQ(run.status, 0) << run.notes;
  EXPECT_EQ(run.started, started) << run.notes;
  for (const auto& note : c.notes) EXPECT_NE(run.notes.find(note), std::string::npos) << run.notes;
}

const std::string kMissing = "file not found, not sent: ";

INSTANTIATE_TEST_SUITE_P(
    DoorLines, DszCommandLines,
    ::testing::Values(
        DszCase{"XmodemCrc", {"sx", "ONE"}, {"sx", "--", "ONE"}, {}},
        DszCase{"Ymodem1k", {"sx", "-k", "ONE"}, {"sx", "--1k", "--", "ONE"}, {}},
        DszCase{"ZmodemBatch", {"sz", "@"}, {"sz", "--escape", "--", "ONE", "TWO"}, {kMissing}},
        DszCase{"YmodemBatch", {"sb", "-k", "@"}, {"sb", "--1k", "--", "ONE", "TWO"}, {kMissing}},
        DszCase{"YmodemG", {"sb", "-g", "@"}, {"sb", "--1k", "--", "ONE", "TWO"}, {kMissing}},
        DszCase{"KnownOptionsMappedOrLeftOut",
                {"pB4096", "port", "2", "speed", "19200", "ha", "both", "d", "restrict", "sz", "@"},
                {"sz", "--escape", "--bufsize", "4096", "--", "ONE", "TWO"},
                {"option 'port 2' left out", "option 'speed 19200' left out", "option 'ha both' left out",
                 "option 'd' left out", "option 'restrict' left out"}},
        // Whatever the operator's line holds, nothing of it reaches lrzsz or a shell unread.
        DszCase{"UnknownOptionsReportedNotPassedOn",
                {"-x", "$(touch", "pwned)", "sz", "-r", "@"},
                {"sz", "--escape", "--", "ONE", "TWO"},
                {"option '-x' is not known", "option '$(touch' is not known", "option 'pwned)' is not known",
                 "switch '-r' of sz is not known"}},
        DszCase{"XmodemTakesOneFileOfAList", {"sx", "@"}, {"sx", "--", "ONE"}, {"Xmodem sends one file"}},
        DszCase{"UpperCaseStem", {"SZ", "ONE"}, {"sz", "--escape", "--", "ONE"}, {}}),
    [](const ::testing::TestParamInfo<DszCase>& info) { return info.param.label; });

TEST_F(Adapters, DszSendsNothingWithoutACommandOrWithoutAFile) {
  const Run no_command = run_adapter("dsz", {"pB4096", file("ONE.ZIP")});
  EXPECT_EQ(no_command.status, 1);
  EXPECT_TRUE(no_command.started.empty());
  EXPECT_NE(no_command.notes.find("no command"), std::string::npos) << no_command.notes;

  const Run no_file = run_adapter("dsz", {"sx", file("NOT-THERE.ZIP")});
  EXPECT_EQ(no_file.status, 1);
  EXPECT_TRUE(no_file.started.empty());
  EXPECT_NE(no_file.notes.find(kMissing + file("NOT-THERE.ZIP")), std::string::npos) << no_file.notes;
  EXPECT_NE(no_file.notes.find("no file to send"), std::string::npos) << no_file.notes;
}

TEST_F(Adapters, BatchListLinesEndedByLineFeedAloneAndEmptyLinesAreRead) {
  const fs::path list = root_.path() / "lf.dsz";
  write_file(list, file("ONE.ZIP") + "\n\r\n" + file("TWO.ZIP"));
  const Run run = run_adapter("dsz", {"sz", "@" + list.string()});
  EXPECT_EQ(run.started, (std::vector<std::string>{"sz", "--escape", "--", file("ONE.ZIP"), file("TWO.ZIP"),
                                                   "terminal ?"}));
}

// Behind the door's relay the line passes every byte, so Zmodem escapes nothing; only the door's
// own word counts.
TEST_F(Adapters, DszBehindTheDoorsRelayDoesNotEscape) {
  struct Case {
    const char* relay;
    std::vector<std::string> started;
  };
  for (const Case& c : {Case{"CORVANE_RELAY=1", {"sz", "--", file("ONE.ZIP"), "terminal ?"}},
                        Case{"CORVANE_RELAY=yes", {"sz", "--escape", "--", file("ONE.ZIP"), "terminal ?"}}}) {
    const Run run = run_adapter("dsz", {"sz", file("ONE.ZIP")}, -1, "", {c.relay});
    EXPECT_EQ(run.status, 0) << run.notes;
    EXPECT_EQ(run.started, c.started) << c.relay;
  }
}

// On a terminal line the adapter makes the line raw instead of escaping: a pty with IEXTEN on would
// swallow 0x0F and 0x16 before lrzsz saw them.
TEST_F(Adapters, DszOnATerminalLineMakesItRawAndDoesNotEscape) {
  PtyLine line;
  ASSERT_TRUE(line.ok());
  const int slave = open(line.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios cooked{};
  tcgetattr(slave, &cooked);
  cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  cooked.c_iflag |= ICRNL | IXON;
  tcsetattr(slave, TCSANOW, &cooked);

  const Run run = run_adapter("dsz", {"sz", file("ONE.ZIP")}, slave);
  EXPECT_EQ(run.status, 0) << run.notes;
  ASSERT_FALSE(run.started.empty());
  EXPECT_EQ(std::vector<std::string>(run.started.begin(), run.started.end() - 1),
            (std::vector<std::string>{"sz", "--", file("ONE.ZIP")}));
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(after.c_iflag & (ICRNL | IXON), 0u);
  close(slave);
}

TEST_F(Adapters, TheRealProgramIsFoundOutsideTheDoorDirectoryAndNeverTheAdapterItself) {
  // A door directory with an "sz" that is the adapter again, and a relative PATH entry.
  fs::create_symlink(adapter_directory() / "dsz", door_ / "sz");
  const Run dsz =
      run_adapter("dsz", {"sz", file("ONE.ZIP")}, -1,
                  door_.string() + ":.:" + adapter_directory().string() + ":" + fake_bin_.string());
  EXPECT_EQ(dsz.status, 0) << dsz.notes;
  ASSERT_FALSE(dsz.started.empty());
  EXPECT_EQ(dsz.started.front(), "sz");

  // kermit in the door's directory is the adapter: C-Kermit is the one further on.
  write_file(door_ / "mskermit.ini", "set block-check-type 3\r\nset port COM2\r\n");
  const Run kermit =
      run_adapter("kermit", {"send", file("ONE.ZIP")}, -1,
                  door_.string() + ":" + adapter_directory().string() + ":" + fake_bin_.string());
  EXPECT_EQ(kermit.status, 0) << kermit.notes;
  ASSERT_FALSE(kermit.started.empty());
  EXPECT_EQ(kermit.started.front(), "kermit");

  const Run none =
      run_adapter("dsz", {"sz", file("ONE.ZIP")}, -1, door_.string() + ":" + adapter_directory().string());
  EXPECT_EQ(none.status, 127);
  EXPECT_NE(none.notes.find("sz (lrzsz) is not installed"), std::string::npos) << none.notes;
}

struct KermitCase {
  std::string label;
  std::optional<std::string> ini;  // mskermit.ini, or none
  std::string commands;            // what C-Kermit is told before sending
  std::vector<std::string> notes;
};

void PrintTo(const KermitCase& c, std::ostream* out) {
  *out << c.label;
}

class KermitSettings : public Adapters, public ::testing::WithParamInterface<KermitCase> {};

TEST_P(KermitSettings, ComeFromMskermitIniAndNothingElseDoes) {
  const KermitCase& c = GetParam();
  if (c.ini) write_file(door_ / "mskermit.ini", *c.ini);
  const Run run = run_adapter("kermit", {"send", file("ONE.ZIP")});
  EXPECT_EQ(run.status, 0) << run.notes;
  ASSERT_FALSE(run.started.empty()) << run.notes;
  EXPECT_EQ(std::vector<std::string>(run.started.begin(), run.started.end() - 1),
            (std::vector<std::string>{"kermit", "-Y", "-q", "-i", "-C", c.commands, "-s", file("ONE.ZIP")}));
  for (const auto& note : c.notes) EXPECT_NE(run.notes.find(note), std::string::npos) << run.notes;
}

INSTANTIATE_TEST_SUITE_P(
    Mskermit, KermitSettings,
    ::testing::Values(KermitCase{"AsTheDoorWritesIt",
                                 "set block-check-type 3\r\nset port COM2\r\n",
                                 "set wildcard-expansion off, set block-check 3",
                                 {}},
                      KermitCase{"OtherBlockCheck",
                                 "set block-check-type 2\r\n",
                                 "set wildcard-expansion off, set block-check 2",
                                 {}},
                      KermitCase{"ACommandLineIsLeftOut",
                                 "set block-check-type 3\r\n!touch pwned\r\nset port COM2\r\n",
                                 "set wildcard-expansion off, set block-check 3",
                                 {"line '!touch pwned' is not known"}},
                      KermitCase{
                          "NoIniFile", std::nullopt, "set wildcard-expansion off", {"no mskermit.ini"}}),
    [](const ::testing::TestParamInfo<KermitCase>& info) { return info.param.label; });

TEST_F(Adapters, KermitServesOnlySendingOfFilesThatExist) {
  const Run receive = run_adapter("kermit", {"receive"});
  EXPECT_EQ(receive.status, 1);
  EXPECT_TRUE(receive.started.empty());
  EXPECT_NE(receive.notes.find("only 'kermit send FILE'"), std::string::npos) << receive.notes;

  const Run missing = run_adapter("kermit", {"send", file("NOT-THERE.ZIP")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.started.empty());
  EXPECT_NE(missing.notes.find(kMissing + file("NOT-THERE.ZIP")), std::string::npos) << missing.notes;
}

// C-Kermit speaks through its controlling terminal: on a pty line that is the line itself; on a
// line that is no terminal (a socket) the adapter lends it a pseudo-terminal of its own.
TEST_F(Adapters, KermitGetsTheLineAsItsTerminal) {
  PtyLine line;
  ASSERT_TRUE(line.ok());
  const int slave = open(line.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  const Run on_pty = run_adapter("kermit", {"send", file("ONE.ZIP")}, slave);
  close(slave);
  EXPECT_EQ(on_pty.status, 0) << on_pty.notes;
  ASSERT_FALSE(on_pty.started.empty());
  EXPECT_EQ("/dev/" + on_pty.started.back().substr(std::string("terminal ").size()), line.slave_path());

  // A pty that is another session's terminal (a login's, say) cannot become C-Kermit's: it gets a
  // pseudo-terminal of its own as on a socket.
  PtyLine taken;
  ASSERT_TRUE(taken.ok());
  const int taken_slave = open(taken.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ChildProcess holder;
  ChildProcess::Layout holding;
  holding.terminal = taken_slave;
  ASSERT_TRUE(holder.start({"/bin/sleep", "30"}, {}, root_.path(), holding));
  std::this_thread::sleep_for(100ms);
  const Run on_taken_pty = run_adapter("kermit", {"send", file("ONE.ZIP")}, taken_slave);
  holder.stop();
  close(taken_slave);
  EXPECT_EQ(on_taken_pty.status, 0) << on_taken_pty.notes;
  ASSERT_FALSE(on_taken_pty.started.empty());
  EXPECT_EQ(on_taken_pty.started.back().rfind("terminal pts/", 0), 0u) << on_taken_pty.started.back();
  EXPECT_NE("/dev/" + on_taken_pty.started.back().substr(std::string("terminal ").size()),
            taken.slave_path());

  int adapter_end = -1;
  int other_end = -1;
  ASSERT_TRUE(testing::socket_pair(adapter_end, other_end));
  const Run on_socket = run_adapter("kermit", {"send", file("ONE.ZIP")}, adapter_end);
  close(other_end);
  close(adapter_end);
  EXPECT_EQ(on_socket.status, 0) << on_socket.notes;
  ASSERT_FALSE(on_socket.started.empty());
  EXPECT_EQ(on_socket.started.back().rfind("terminal pts/", 0), 0u) << on_socket.started.back();
}

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(setup_script())) GTEST_SKIP() << "corvane-setup is not built";
    ASSERT_FALSE(root_.path().empty());
    fs::create_directories(bin_);
  }

  void install(const std::string& program) {
    write_file(bin_ / program, "#!/bin/sh\nexit 0\n");
    fs::permissions(bin_ / program, fs::perms::owner_all);
  }

  // corvane-setup with only `bin_` (and sh's own tools) on PATH.
  int run_setup() {
    const std::string command = "env PATH=" + sh_quoted(bin_.string() + ":/usr/bin:/bin") + " " +
                                sh_quoted(setup_script().string()) + " " + sh_quoted(door_.string()) + " > " +
                                sh_quoted((root_.path() / "setup.out").string()) + " 2>&1";
    return system(command.c_str());
  }

  bool present(const std::string& name) const { return fs::exists(door_ / name); }

  TempRoot root_{"setup"};
  fs::path bin_ = root_.path() / "bin";
  fs::path door_ = root_.path() / "door";
};

TEST_F(Setup, ProbeFilesFollowTheDriversThatAreReallyThere) {
  install("jmodem");
  install("clink");
  ASSERT_EQ(run_setup(), 0) << read_file(root_.path() / "setup.out");
  EXPECT_EQ(fs::read_symlink(door_ / "dsz"), adapter_directory() / "dsz");
  EXPECT_TRUE(present("jmodem.com"));
  EXPECT_TRUE(present("clink.exe"));
  EXPECT_FALSE(present("mlink.com"));
  EXPECT_FALSE(present("wxmodem.com"));
  // C-Kermit is the machine's (/usr/bin is on PATH): its adapter is linked and offered.
  EXPECT_EQ(fs::exists("/usr/bin/kermit"), present("kermit.exe"));
  EXPECT_EQ(fs::exists("/usr/bin/kermit"), fs::is_symlink(door_ / "kermit"));

  // jmodem goes, a sysop's own program named WXMODEM comes, and a probe file the sysop made for
  // Megalink stays whatever corvane-setup finds.
  fs::remove(bin_ / "jmodem");
  write_file(door_ / "WXMODEM", "#!/bin/sh\n");
  fs::permissions(door_ / "WXMODEM", fs::perms::owner_all);
  write_file(door_ / "mlink.com", "the sysop's own\n");
  ASSERT_EQ(run_setup(), 0) << read_file(root_.path() / "setup.out");
  EXPECT_FALSE(present("jmodem.com"));
  EXPECT_TRUE(present("clink.exe"));
  EXPECT_TRUE(present("wxmodem.com"));
  EXPECT_EQ(read_file(door_ / "mlink.com"), "the sysop's own\n");
}

}  // namespace
}  // namespace corvane::e2e
