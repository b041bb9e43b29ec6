// zapis-board: a simulated sound board on a pseudo-terminal, for trying the
// tool without hardware. Prints the terminal's path, serves until interrupted,
// then says what it received.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include <md5.h>

#include "sim/board.h"

namespace {

using zapis::sim::Board;

// As `md5sum` prints it, so what arrived can be compared with the files sent.
std::string md5_hex(const std::vector<std::uint8_t>& data) {
  char hex[MD5_DIGEST_STRING_LENGTH];
  return MD5Data(data.data(), data.size(), hex);
}
using zapis::sim::BoardOptions;

constexpr const char* usage =
    "usage: zapis-board [options]\n"
    "  --link PATH         also make PATH a symbolic link to the terminal\n"
    "  --out DIR           write each received sound to DIR as a WAV file\n"
    "  --silent            never reply\n"
    "  --greeting-reply H  answer the greeting with byte H (hex) instead of 57\n"
    "  --stray H,H,...     send these bytes (hex) before every upload reply\n"
    "  --stall-after N     stop replying once N blocks are done\n"
    "  --hang-up-after N   close the terminal once N blocks are done\n"
    "  --pace              take the line's time for every byte (115200 baud)\n"
    "  --block-delay-ms N  wait N ms before the replies to each block\n";

bool parse_hex(std::string_view s, std::uint8_t& out) {
  char* end = nullptr;
  const std::string str(s);
  const unsigned long v = std::strtoul(str.c_str(), &end, 16);
  if (str.empty() || *end || v > 0xFF) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}

bool parse_count(std::string_view s, std::uint32_t& out) {
  char* end = nullptr;
  const std::string str(s);
  const unsigned long v = std::strtoul(str.c_str(), &end, 10);
  if (str.empty() || *end || v > 0xFFFFFFFFul) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// The board's own format, so a received sound plays like the file it came from.
void write_wav(const std::filesystem::path& path, const std::vector<std::uint8_t>& data) {
  auto le32 = [](std::ofstream& f, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f.put(static_cast<char>(v >> (8 * i)));
  };
  auto le16 = [](std::ofstream& f, std::uint16_t v) {
    f.put(static_cast<char>(v & 0xFF));
    f.put(static_cast<char>(v >> 8));
  };
  std::ofstream f(path, std::ios::binary);
  const auto n = static_cast<std::uint32_t>(data.size());
  f.write("RIFF", 4);
  le32(f, 36 + n);
  f.write("WAVEfmt ", 8);
  le32(f, 16);
  le16(f, 1);      // PCM
  le16(f, 1);      // mono
  le32(f, 32000);  // samples a second
  le32(f, 32000);  // bytes a second
  le16(f, 1);      // block align
  le16(f, 8);      // bits
  f.write("data", 4);
  le32(f, n);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void summarize(const Board& board, const std::optional<std::filesystem::path>& out_dir) {
  const auto uploads = board.uploads();
  std::printf("uploads received: %zu\n", uploads.size());
  int siren_no = 0, pair_no = 0;
  for (const auto& u : uploads) {
    const bool pair = u.command == 0x60;
    const int number = pair ? ++pair_no : ++siren_no;
    for (std::size_t i = 0; i < u.sounds.size(); ++i) {
      std::string name = pair ? (i == 0 ? "PPK1" : "PPK2") : "SIREN";
      if (number > 1) name += "-" + std::to_string(number);
      const auto& data = u.sounds[i];
      std::printf("  %-8s %5zu of %5u blocks  md5 %s%s\n", name.c_str(), data.size() / 512,
                  unsigned{u.counts[i]}, md5_hex(data).c_str(),
                  u.complete ? "" : "  (incomplete)");
      if (out_dir) {
        const auto file = *out_dir / (name + ".wav");
        write_wav(file, data);
        std::printf("           written to %s\n", file.c_str());
      }
    }
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  BoardOptions options;
  std::optional<std::filesystem::path> link, out_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    const std::string_view v = has_value ? argv[i + 1] : "";
    std::uint8_t byte = 0;
    std::uint32_t n = 0;
    if (a == "--help" || a == "-h") {
      std::fputs(usage, stdout);
      return 0;
    } else if (a == "--silent") {
      options.silent = true;
    } else if (a == "--pace") {
      options.pace = true;
    } else if (a == "--link" && has_value) {
      link = v, ++i;
    } else if (a == "--out" && has_value) {
      out_dir = v, ++i;
    } else if (a == "--greeting-reply" && has_value && parse_hex(v, byte)) {
      options.greeting_reply = byte, ++i;
    } else if (a == "--stall-after" && has_value && parse_count(v, n)) {
      options.stall_after = n, ++i;
    } else if (a == "--hang-up-after" && has_value && parse_count(v, n)) {
      options.hang_up_after = n, ++i;
    } else if (a == "--block-delay-ms" && has_value && parse_count(v, n)) {
      options.block_delay = std::chrono::milliseconds{n}, ++i;
    } else if (a == "--stray" && has_value) {
      std::string list(v);
      for (std::size_t pos = 0; pos <= list.size();) {
        const std::size_t comma = std::min(list.find(',', pos), list.size());
        if (!parse_hex(std::string_view(list).substr(pos, comma - pos), byte)) {
          std::fprintf(stderr, "zapis-board: bad byte list: %s\n", list.c_str());
          return 2;
        }
        options.stray.push_back(byte);
        pos = comma + 1;
      }
      ++i;
    } else {
      std::fprintf(stderr, "zapis-board: unknown or incomplete option: %s\n%s", argv[i], usage);
      return 2;
    }
  }
  if (out_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*out_dir, ec);
  }

  // Block the signals before the serving thread starts, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Board board(options);
  if (link) {
    std::error_code ec;
    // Replace an old link, never a real file.
    if (std::filesystem::is_symlink(*link, ec)) std::filesystem::remove(*link, ec);
    std::filesystem::create_symlink(board.path(), *link, ec);
    if (ec) {
      std::fprintf(stderr, "zapis-board: cannot link %s: %s\n", link->c_str(),
                   ec.message().c_str());
      return 1;
    }
  }
  std::printf("%s\n", board.path().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  board.stop();
  if (link) {
    std::error_code ec;
    std::filesystem::remove(*link, ec);
  }
  summarize(board, out_dir);
  return 0;
}
