// zapis-board: a simulated sound board on a pseudo-terminal, for trying the
// tool without hardware. Prints the terminal's path, serves until interrupted,
// then says what it received. Its memory stays flat however long it serves:
// received sounds are kept as block counts and MD5s, and written to --out as
// they arrive.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/version.h"
#include "sim/board.h"

namespace {

using zapis::sim::Board;
using zapis::sim::BoardOptions;
using zapis::sim::Upload;

constexpr const char* usage =
    "Использование: zapis-board [параметры]\n"
    "Плата на псевдотерминале: печатает его путь и принимает звуки, как плата.\n"
    "  --link ПУТЬ         ещё и сделать ПУТЬ символической ссылкой на терминал\n"
    "  --out ПАПКА         записывать каждый принятый звук в ПАПКУ файлом WAV\n"
    "  --silent            никогда не отвечать\n"
    "  --greeting-reply H  отвечать на приветствие байтом H (шестн.) вместо 57\n"
    "  --one-greeting      отвечать только на первое приветствие, не на следующие\n"
    "  --stray H,H,...     посылать эти байты (шестн.) перед каждым ответом записи\n"
    "  --replies-twice     отвечать на каждый блок парой ответов дважды\n"
    "  --stall-after N     перестать отвечать после N блоков\n"
    "  --hang-up-after N   закрыть терминал после N блоков\n"
    "  --pace              тратить на каждый байт время линии (115200 бод)\n"
    "  --block-delay-ms N  ждать N мс перед ответами на каждый блок\n"
    "  --version           версия программы\n"
    "По SIGINT, SIGTERM или SIGHUP останавливается и печатает, что приняла.\n"
    "\n"
    "Примеры:\n"
    "  zapis-board --link /tmp/board --out принятое\n"
    "  zapis-cli connect /tmp/board\n";

bool parse_hex(std::string_view s, std::uint8_t& out) {
  char* end = nullptr;
  const std::string str(s);
  const unsigned long v = std::strtoul(str.c_str(), &end, 16);
  if (str.empty() || *end || v > 0xFF) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}

// "PPK1", "PPK2", "SIREN", and "-2", "-3", ... for the second and later
// upload of the same kind.
std::string sound_name(const std::vector<Upload>& uploads, std::size_t upload, std::size_t sound) {
  const bool pair = uploads[upload].command == 0x60;
  const auto same_kind =
      std::count_if(uploads.begin(), uploads.begin() + static_cast<long>(upload),
                    [&](const Upload& u) { return (u.command == 0x60) == pair; });
  std::string name = pair ? (sound == 0 ? "PPK1" : "PPK2") : "SIREN";
  if (same_kind > 0) name += "-" + std::to_string(same_kind + 1);
  return name;
}

void put_le(std::ostream& f, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) f.put(static_cast<char>(v >> (8 * i)));
}

// The board's own format, so a received sound plays like the file it came from.
void write_header(std::ostream& f, std::uint32_t data_bytes) {
  f.write("RIFF", 4);
  put_le(f, 36 + data_bytes, 4);
  f.write("WAVEfmt ", 8);
  put_le(f, 16, 4);
  put_le(f, 1, 2);      // PCM
  put_le(f, 1, 2);      // mono
  put_le(f, 32000, 4);  // samples a second
  put_le(f, 32000, 4);  // bytes a second
  put_le(f, 1, 2);      // block align
  put_le(f, 8, 2);      // bits
  f.write("data", 4);
  put_le(f, data_bytes, 4);
}

// Writes each received sound to its file as its blocks arrive; the headers
// get their lengths when the board stops.
class SoundFiles {
 public:
  explicit SoundFiles(std::filesystem::path dir) : dir_(std::move(dir)) {}

  void add(const Board& board, std::size_t upload, std::size_t sound,
           std::span<const std::uint8_t> block) {
    auto& file = files_[{upload, sound}];
    if (!file.stream) {
      file.path = dir_ / (sound_name(board.uploads(), upload, sound) + ".wav");
      file.stream = std::make_unique<std::ofstream>(file.path, std::ios::binary);
      write_header(*file.stream, 0);
    }
    file.stream->write(reinterpret_cast<const char*>(block.data()),
                       static_cast<std::streamsize>(block.size()));
    file.bytes += static_cast<std::uint32_t>(block.size());
  }

  // Puts the final lengths in; the path each sound went to, or empty.
  std::string finish(std::size_t upload, std::size_t sound) {
    const auto it = files_.find({upload, sound});
    if (it == files_.end()) return {};
    File& file = it->second;
    file.stream->seekp(0);
    write_header(*file.stream, file.bytes);
    file.stream.reset();
    return file.path.string();
  }

 private:
  struct File {
    std::filesystem::path path;
    std::unique_ptr<std::ofstream> stream;
    std::uint32_t bytes = 0;
  };
  std::filesystem::path dir_;
  std::map<std::pair<std::size_t, std::size_t>, File> files_;
};

void summarize(const Board& board, SoundFiles* files) {
  const auto uploads = board.uploads();
  std::string kinds;
  for (const Upload& u : uploads)
    kinds += (kinds.empty() ? " (" : ", ") +
             std::string(u.command == 0x60 ? "пара сообщений" : "сирена");
  if (!kinds.empty()) kinds += ")";
  std::printf("Записей: %zu%s\n", uploads.size(), kinds.c_str());
  for (std::size_t n = 0; n < uploads.size(); ++n) {
    const Upload& u = uploads[n];
    for (std::size_t i = 0; i < u.counts.size(); ++i) {
      const std::string name = sound_name(uploads, n, i);
      // After "из" the noun is genitive: "из 321 блока", "из 320 блоков".
      const unsigned count = u.counts[i];
      const char* noun = count % 10 == 1 && count % 100 != 11 ? "блока" : "блоков";
      std::printf("  %-8s %5u из %5u %s  md5 %s%s\n", name.c_str(), u.received[i], count, noun,
                  u.md5(i).c_str(), u.complete ? "" : "  (не полностью)");
      if (files)
        if (const std::string path = files->finish(n, i); !path.empty())
          std::printf("           записан в %s\n", path.c_str());
    }
  }
  std::fflush(stdout);
}

// CLI11's own failures in the operators' language, the words of the
// command line kept as typed.
std::string parser_failure(std::string what) {
  const auto after = [&](std::string_view start) {
    return what.starts_with(start) ? std::optional(what.substr(start.size())) : std::nullopt;
  };
  if (const auto words = after("The following argument was not expected: "))
    return "лишнее слово: " + *words;
  if (const auto words = after("The following arguments were not expected: "))
    return "лишние слова: " + *words;
  if (const auto words = after("Could not convert: ")) return "не число: " + *words;
  if (const auto at = what.find(": ");
      at != std::string::npos && what.find(" required", at) != std::string::npos)
    return what.substr(0, at) + ": не указано значение";
  return "неверная командная строка: " + what;
}

// One line saying what is wrong, and where to look.
int usage_error(const std::string& what) {
  std::string line = what;
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::fprintf(stderr, "zapis-board: %s (zapis-board --help)\n", line.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  BoardOptions options;
  // Nothing is kept for reading back: a long session must not grow.
  options.keep_record = false;
  std::optional<std::filesystem::path> link, out_dir;
  std::optional<std::string> greeting, stray;
  std::optional<std::uint32_t> block_delay_ms;
  bool help = false, version = false;

  CLI::App app{"zapis-board", "zapis-board"};
  app.set_help_flag();
  app.add_flag("--help,-h", help);
  app.add_flag("--version", version);
  app.add_option("--link", link);
  app.add_option("--out", out_dir);
  app.add_flag("--silent", options.silent);
  app.add_option("--greeting-reply", greeting);
  app.add_flag("--one-greeting", options.one_greeting);
  app.add_option("--stray", stray);
  app.add_flag("--replies-twice", options.replies_twice);
  app.add_option("--stall-after", options.stall_after);
  app.add_option("--hang-up-after", options.hang_up_after);
  app.add_flag("--pace", options.pace);
  app.add_option("--block-delay-ms", block_delay_ms);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (!help) return usage_error(parser_failure(e.what()));
  }
  if (help) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (version) {
    std::printf("zapis-board %s\n", ZAPIS_VERSION_TEXT);
    return 0;
  }
  if (greeting) {
    std::uint8_t byte = 0;
    if (!parse_hex(*greeting, byte)) return usage_error("--greeting-reply: не байт: " + *greeting);
    options.greeting_reply = byte;
  }
  if (stray) {
    for (std::size_t pos = 0; pos <= stray->size();) {
      const std::size_t comma = std::min(stray->find(',', pos), stray->size());
      std::uint8_t byte = 0;
      if (!parse_hex(std::string_view(*stray).substr(pos, comma - pos), byte))
        return usage_error("--stray: неверный список байтов: " + *stray);
      options.stray.push_back(byte);
      pos = comma + 1;
    }
  }
  if (block_delay_ms) options.block_delay = std::chrono::milliseconds{*block_delay_ms};

  std::unique_ptr<SoundFiles> files;
  std::atomic<const Board*> served{nullptr};
  if (out_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*out_dir, ec);
    files = std::make_unique<SoundFiles>(*out_dir);
    options.on_block = [&files, &served](std::size_t upload, std::size_t sound,
                                         std::span<const std::uint8_t> block) {
      if (const Board* b = served.load()) files->add(*b, upload, sound, block);
    };
  }

  // Block the signals before the serving thread starts, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Board board(options);
  served = &board;
  if (link) {
    std::error_code ec;
    // Replace an old link, never a real file.
    if (std::filesystem::is_symlink(*link, ec)) std::filesystem::remove(*link, ec);
    std::filesystem::create_symlink(board.path(), *link, ec);
    if (ec) {
      std::fprintf(stderr, "zapis-board: не удалось сделать ссылку %s: %s\n", link->c_str(),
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
  summarize(board, files.get());
  return 0;
}
