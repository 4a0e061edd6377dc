// corvane-demo-host: writes a small Halvern host for trying the door.
//
//   corvane-demo-host DIR [--remote]
//
// DIR stands for drive C: (CORVANE_DRIVE_C=DIR), the host lives in C:\HALVERN (HALVERN=C:\HALVERN):
//   DIR/halvern/   info.bbs, sysop.dat, config.bbs, users.bbs, fileinfo.sys, callers.log
//   DIR/files/     three download areas (games, utils, texts) with a few files each
// info.bbs describes a caller on port 2 at 2400 bps with 45 minutes left, at the local keyboard
// (line 5 TRUE), or on the line with --remote.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string le16(int value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// A text field: its length byte, then the text in an area of `width` characters filled with zeros.
std::string text_field(const std::string& text, size_t width) {
  std::string field(1 + width, '\0');
  field[0] = static_cast<char>(text.size());
  field.replace(1, text.size(), text);
  return field;
}

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

bool write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) std::cerr << "corvane-demo-host: cannot write " << path.string() << "\n";
  return static_cast<bool>(out);
}

// Contents that look like an archive: a header, then bytes of every value.
std::string archive_bytes(size_t length, uint32_t pattern) {
  std::string bytes(length, '\0');
  uint32_t state = pattern * 2654435761u + 12345u;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state >> 24);
  }
  if (length >= 4) bytes.replace(0, 4, "DEMO");
  return bytes;
}

std::string bbs_list() {
  const char* names[] = {"The Lighthouse", "Copper Kettle", "North Pier", "Gravel Road", "Midnight Oil",
                         "Blue Lantern",   "Harbor Light",  "Old Mill",   "Fox Hollow",  "Iron Bridge"};
  std::string text = "Sample list of boards (all made up for this demo)\r\n\r\n";
  for (int round = 0; round < 12; ++round) {
    for (int i = 0; i < 10; ++i) {
      char line[96];
      std::snprintf(line, sizeof line, "%-22s  (555) %03d-%04d  2400 bps  node %d\r\n", names[i],
                    100 + round * 7 + i, 1000 + round * 97 + i * 13, round % 4 + 1);
      text += line;
    }
  }
  return text;
}

struct DemoFile {
  const char* area;
  const char* name;
  size_t size;  // 0: a text written below
};

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc >= 2 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    std::cout << "usage: corvane-demo-host DIR [--remote]\n"
                 "Writes a sample host (three download areas, one caller) into DIR; --remote puts the\n"
                 "caller on the line (port 2) instead of at the local keyboard.\n";
    return 0;
  }
  // A first word starting with - is a mistyped option, never a directory to fill.
  if (argc < 2 || argc > 3 || first.starts_with('-') || (argc == 3 && std::string(argv[2]) != "--remote")) {
    std::cerr << "usage: corvane-demo-host DIR [--remote]\n";
    return 2;
  }
  const fs::path root = argv[1];
  const bool remote = argc == 3;
  std::error_code error;
  fs::create_directories(root / "halvern", error);
  for (const char* area : {"games", "utils", "texts"}) fs::create_directories(root / "files" / area, error);
  if (error) {
    std::cerr << "corvane-demo-host: cannot create " << root.string() << ": " << error.message() << "\n";
    return 1;
  }
  const fs::path host = root / "halvern";
  bool ok = true;

  // info.bbs: name, speed, port, -, local mode, caller's record (from 0), minutes left, -, parity,
  // speed.
  ok &= write_file(host / "info.bbs", crlf_lines({"DEMO CALLER", "2400", "2", "", remote ? "FALSE" : "TRUE",
                                                  "0", "45", "", "N", "2400"}));
  std::string sysop(213, '\0');
  sysop.replace(0, 2, le16(1));
  sysop.replace(2, 66, text_field("Demo Sysop", 65));
  sysop.replace(200, 2, le16(0));  // speed code 0: 2400 bps
  ok &= write_file(host / "sysop.dat", sysop);

  // config.bbs: line 10 the exempt security level.
  std::vector<std::string> config = {"Corvane Demo BBS", "Demo Sysop", "", "", "", "", "", "", "", "1000"};
  ok &= write_file(host / "config.bbs", crlf_lines(config));

  auto user = [](const std::string& name, int security, int downloads, int kbytes) {
    std::string record(184, '\0');
    record.replace(0, 38, text_field(name, 37));
    record.replace(119, 2, le16(security));
    record.replace(123, 2, le16(downloads));
    record.replace(127, 2, le16(kbytes));
    record.replace(148, 2, le16(kbytes));
    return record;
  };
  ok &= write_file(host / "users.bbs", user("DEMO CALLER", 20, 3, 212) + user("DEMO SYSOP", 5000, 0, 0));

  auto area = [](const std::string& title, int security, const std::string& directory) {
    std::string record(221, '\0');
    record.replace(1, 2, le16(security));
    record.replace(3, 61, text_field(title, 60));
    record.replace(64, 61, text_field(directory, 60));
    return record;
  };
  ok &= write_file(host / "fileinfo.sys", area("Games", 10, "C:\\FILES\\GAMES") +
                                              area("Utilities", 10, "C:\\FILES\\UTILS") +
                                              area("Texts", 0, "C:\\FILES\\TEXTS"));

  auto log_entry = [](std::string text) {
    text.resize(78, ' ');
    return text + "\r\n";
  };
  ok &= write_file(host / "callers.log", log_entry("DEMO CALLER (Demo Town) logged on at 2400 bps") +
                                             log_entry("DEMO CALLER opened the doors menu"));

  const DemoFile files[] = {{"games", "STARTREK.ZIP", 148224}, {"games", "CHESS.ZIP", 61440},
                            {"utils", "UNPACK.EXE", 29378},    {"utils", "EDITOR.ZIP", 88211},
                            {"texts", "README.TXT", 0},        {"texts", "BBSLIST.TXT", 0}};
  uint32_t pattern = 1;
  for (const auto& file : files) {
    std::string bytes;
    if (std::string(file.name) == "README.TXT") {
      bytes = crlf_lines({"Corvane demo host", "",
                          "Pick a protocol, then ask for files by name: STARTREK.ZIP, CHESS.ZIP,",
                          "UNPACK.EXE, EDITOR.ZIP, README.TXT or BBSLIST.TXT. Letter case does",
                          "not matter. Every accepted file is booked in C:\\HALVERN\\callers.log",
                          "and in the caller's record of users.bbs."});
    } else if (std::string(file.name) == "BBSLIST.TXT") {
      bytes = bbs_list();
    } else {
      bytes = archive_bytes(file.size, pattern++);
    }
    ok &= write_file(root / "files" / file.area / file.name, bytes);
  }
  if (!ok) return 1;

  std::cout << "Sample host in " << root.string() << " (drive C:), caller DEMO CALLER, "
            << (remote ? "on the line (port 2)" : "at the local keyboard") << ", 45 minutes, 2400 bps.\n"
            << "Files: STARTREK.ZIP CHESS.ZIP (games), UNPACK.EXE EDITOR.ZIP (utils), README.TXT BBSLIST.TXT "
               "(texts)\n";
  return 0;
}
