// The Linux side of the Windows tests: the simulated board (zapis-board) on a
// pseudo-terminal, and a line tap, each linked into this Wine prefix as a COM
// port, so that the code under test opens "\\.\COMn" as it would on Windows.
//
// Wine starts a Unix program when asked to run one, but hands back no process
// handle that can be waited on or ended. So each Linux program runs under a
// small shell script that reports through files in a work folder of its own:
// its process id, its output, and its exit once it has ended.
//
// Needs, from the environment (scripts/test-windows sets them): ZAPIS_BOARD,
// the Linux zapis-board; ZAPIS_WINE_WORK, a Linux folder for the scripts'
// files; WINEPREFIX, the prefix whose dosdevices folder holds the COM links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zapis::wintest {

// A Linux path as this Wine process names it (through drive Z:).
std::filesystem::path from_unix(const std::string& unix_path);

// The simulated board, started with `options` (zapis-board's own, such as
// "--silent" or "--stall-after", "3") and linked as COM`com`. The constructor
// returns once the link stands; the destructor stops the board if stop() has
// not.
class SimBoard {
 public:
  explicit SimBoard(int com, std::vector<std::string> options = {});
  ~SimBoard();
  SimBoard(const SimBoard&) = delete;
  SimBoard& operator=(const SimBoard&) = delete;

  // Stops the board, which closes its terminal as an unplugged cable would,
  // and returns the summary it printed of what it received.
  std::string stop();

  // Stops the board from the Linux side without waiting for it to end.
  void hang_up();

  // Stops the board's process where it stands (SIGSTOP), as a board that
  // takes no more data: the terminal stays, but nothing reads it.
  void freeze();

  // After stop(): the sample bytes the board received as `name` ("PPK1",
  // "PPK2", "SIREN", a second siren as "SIREN-2"); empty when none came.
  std::vector<std::uint8_t> received(const std::string& name) const;

 private:
  void wait_until_ended();

  std::string work_;  // Linux path of this board's folder
  bool stopped_ = false;
};

// Links COM`com` to a plain file: it opens as a port does, but is none.
void link_com_to_plain_file(int com);

// Links COM`com` to a path where there is nothing, as a port whose adapter
// is unplugged.
void link_com_to_nothing(int com);

// A pseudo-terminal, linked as COM`com`, whose other side records every byte
// the host writes. For what goes out where the board would keep no record
// (the end byte on exit). It sends nothing, or with `answers_greeting` the
// presence reply once, to the first attention byte, so a connect succeeds.
class LineTap {
 public:
  explicit LineTap(int com, bool answers_greeting = false);
  ~LineTap();
  LineTap(const LineTap&) = delete;
  LineTap& operator=(const LineTap&) = delete;

  // Every byte the host has written so far, in order.
  std::vector<std::uint8_t> bytes() const;

  // The same, once at least `count` bytes have come (bytes leave the host
  // before they reach the log); throws when they do not come within the
  // Linux side's limit.
  std::vector<std::uint8_t> bytes_when(std::size_t count) const;

 private:
  std::string work_;
};

}  // namespace zapis::wintest
