/*
 * Turns the command-line words into a Request and hands it to the runner of the one command named.
 * parse handles help and version requests itself, before and after CLI11 reads the words, and
 * builds every help text from the per-command entries of command_helps. CLI11's own failures are
 * rewritten as one Russian line by parser_failure. Numbers, the upload kind, play's --dir and
 * convert's output name are checked only after CLI11 succeeds. parse gives a status when the
 * process should end there, and nullopt when run should go on to dispatch.
 */
#include "cli/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/version.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/trace.h"
#include "cli/upload/worker_protocol.h"

namespace zapis::cli {
namespace {

// --gain past these gives a square wave or nothing at all, and --wait past a
// day is a typing error.
constexpr double max_gain_db = 60;
constexpr double max_wait_seconds = 86400;

// A bound as the messages name it: "60", "-60", "86400".
std::string decimal_text(double value) {
  char text[32];
  // to_chars with no format gives the shortest text that reads back the same value, so 86400.0
  // becomes "86400" and -60.0 becomes "-60", with no trailing zeros; 32 chars hold any such form.
  const auto end = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

// One command's part of the help: its usage lines and what it does, then
// its examples. The whole help shows every command's usage in this order.
struct CommandHelp {
  std::string_view name;
  std::string usage;
  std::string examples;
};

// Built anew on each call; usage_text walks it in this order, so reordering entries reorders the
// full help.
std::vector<CommandHelp> command_helps() {
  return {
      {"scan",
       "  zapis-cli scan\n"
       "      показать порты COM1-COM20, которые можно открыть\n",
       "  zapis-cli scan\n"},
      {"ports",
       "  zapis-cli ports\n"
       "      все последовательные порты: имя, устройство, можно ли открыть сейчас,\n"
       "      а для USB-адаптера его коды, название и серийный номер\n",
       "  zapis-cli ports\n"},
      {"connect",
       "  zapis-cli connect ПОРТ [--wait СЕКУНДЫ]\n"
       "      открыть ПОРТ и поприветствовать плату\n"
       "      --wait СЕКУНДЫ  ждать до СЕКУНД (от 0 до 86400), пока ПОРТ появится\n"
       "                      и плата ответит\n",
       "  zapis-cli connect " + example_port() + "\n  zapis-cli connect auto --wait 60\n"},
      {"upload",
       "  zapis-cli upload ПОРТ messages|siren|all [--dir ПАПКА] [--wait СЕКУНДЫ]\n"
       "                   [--convert] [--repeat] [--record ФАЙЛ] [-q]\n"
       "      подключиться и записать PPK1.wav и PPK2.wav (messages), SIREN.wav\n"
       "      (siren) или всё за один сеанс (all) из ПАПКИ (по умолчанию текущей);\n"
       "      файлы проверяются до открытия порта\n"
       "      --convert       сначала преобразовать каждый файл, который плата не\n"
       "                      примет как есть (сообщения как convert --voice,\n"
       "                      сирену как convert), оставив исходный рядом как\n"
       "                      «ИМЯ (исходный).wav»\n"
       "      --wait СЕКУНДЫ  ждать до СЕКУНД (от 0 до 86400), пока ПОРТ появится\n"
       "                      и плата ответит\n"
       "      --repeat        плата за платой: после каждой дождаться, пока её\n"
       "                      отключат и подключат следующую; строка на плату и\n"
       "                      звонок в терминале; Ctrl-C между платами завершает\n"
       "                      с итогом. Плате даётся --wait СЕКУНД на ответ (10)\n"
       "      --record ФАЙЛ   дописывать строку CSV на плату: время, порт,\n"
       "                      устройство, серийный номер USB, результат, секунды,\n"
       "                      блоки и MD5 каждого звука\n"
       "      -q, --quiet     вместо строк журнала одна строка на плату\n"
       "      Несколько портов или auto, нашедший несколько плат, записывают все\n"
       "      платы сразу: каждая строка журнала платы начинается с её порта, в\n"
       "      конце строка на плату; auto --repeat берёт каждую плату, как только\n"
       "      она появится, рядом с остальными\n",
       "  zapis-cli upload " + example_port() +
           " all --dir звуки\n"
           "  zapis-cli upload COM5,COM6,COM7 all --dir звуки\n"
           "  zapis-cli upload auto all --dir звуки --repeat --record платы.csv\n"},
      {"convert",
       "  zapis-cli convert ВХОД ВЫХОД.wav [--voice | --gain ДБ | --keep-level]\n"
       "                    [--no-dither] [--trim]\n"
       "      перевести звук (WAV, W64, AIFF, FLAC, Ogg Vorbis, Opus, MP3) в формат\n"
       "      платы: моно, 32000 Гц, 8 бит, целые блоки по 512 байт. Пик доводится\n"
       "      до -1 дБ; --voice готовит речь для громкоговорителей платы (срез\n"
       "      ниже 200 Гц, мягкое сжатие, ограничитель истинного пика -1 дБTP);\n"
       "      --gain ДБ (от -60 до 60, можно с запятой) задаёт усиление,\n"
       "      --keep-level оставляет уровень. --no-dither округляет до 8 бит без\n"
       "      шума сглаживания (тишина остаётся тишиной всегда); --trim убирает\n"
       "      тихое (ниже -50 дБ) начало и конец, оставляя по 50 мс. ВЫХОД может\n"
       "      быть самим ВХОДОМ: исходный остаётся рядом как «ИМЯ (исходный).wav»\n",
       "  zapis-cli convert сообщение.mp3 звуки/PPK1.wav --voice --trim\n"},
      {"check",
       "  zapis-cli check [ПАПКА | ФАЙЛ... | --dir ПАПКА]\n"
       "      проверить PPK1.wav, PPK2.wav и SIREN.wav в ПАПКЕ (по умолчанию\n"
       "      текущей) или названные ФАЙЛЫ так, как их проверит запись, без платы,\n"
       "      и сказать, сколько займёт каждая запись\n",
       "  zapis-cli check звуки\n"},
      {"play",
       "  zapis-cli play ФАЙЛ|ppk1|ppk2|siren [--dir ПАПКА]\n"
       "      прослушать звук так, как его сыграет плата: ФАЙЛ или PPK1.wav,\n"
       "      PPK2.wav, SIREN.wav из ПАПКИ (по умолчанию текущей). Файл, который\n"
       "      плата не примет как есть, звучит так, как его сделает преобразование\n"
       "      (SIREN.* как сирена, остальные как сообщение); сам файл не меняется.\n"
       "      Ctrl-C останавливает звук сразу\n",
       "  zapis-cli play ppk1 --dir звуки\n  zapis-cli play сообщение.mp3\n"},
      {"help",
       "  zapis-cli help [КОМАНДА] | КОМАНДА --help\n"
       "      справка по КОМАНДЕ; без неё вся справка\n",
       "  zapis-cli help upload\n"},
  };
}

// Built once on first use; an empty or unknown name matches no entry and gives nullptr, which is
// how callers tell a command word from anything else.
const CommandHelp* help_of(std::string_view command) {
  static const std::vector<CommandHelp> helps = command_helps();
  for (const CommandHelp& h : helps)
    if (h.name == command) return &h;
  return nullptr;
}

// What the line trace and a stop do, for the commands that use the line.
constexpr const char* text_trace_help =
    "  --trace  ещё и печатать в stderr каждый байт на линии, с его ролью и\n"
    "           временем от предыдущего\n";
constexpr const char* text_stop_help =
    "Ctrl-C во время записи даёт закончить текущий блок и останавливает запись;\n"
    "плата ждёт остаток звука, пока её питание не выключат и не включат.\n";

// The help of one command: its usage and options, what else it takes, its
// examples.
std::string command_help_text(const CommandHelp& h) {
  std::string text = "Использование:\n" + h.usage;
  // The trace note goes to scan, connect and upload, the port note to connect and upload, and the
  // stop note to upload only; so "help upload" prints usage, trace, a blank line, ports, stop,
  // then examples.
  const bool uses_line = h.name == "scan" || h.name == "connect" || h.name == "upload";
  if (uses_line) text += text_trace_help;
  if (h.name == "connect" || h.name == "upload") text += "\n" + port_help();
  if (h.name == "upload") text += text_stop_help;
  return text + "\nПримеры:\n" + h.examples;
}

// The help: what each command does, with examples; the ports as this
// system names them come from the console's platform file.
std::string usage_text() {
  std::string text = "Использование:\n";
  // The help entry is left out because the lines below give their own help and --version usage.
  for (const CommandHelp& h : command_helps())
    if (h.name != "help") text += h.usage;
  text += std::string(
              "  zapis-cli help [КОМАНДА] | --help  эта справка или справка по КОМАНДЕ\n"
              "  zapis-cli --version         версия программы\n") +
          text_trace_help + "\n" + port_help() + text_stop_help +
          "Код завершения: 0, если плата ответила (connect), приняла звуки (upload;\n"
          "с несколькими платами или --repeat: ни одна плата не дала ошибку; с\n"
          "--record: строка каждой платы есть в файле), звук преобразован (convert),\n"
          "все три файла запишутся (check) или звук прослушан (play); 1, если нет\n"
          "(play: и если нет вывода звука); 2 при ошибке в командной строке; 130\n"
          "после Ctrl-C.\n"
          "\n"
          "Примеры:\n"
          "  zapis-cli check звуки\n"
          "  zapis-cli convert сообщение.mp3 звуки/PPK1.wav --voice --trim\n"
          "  zapis-cli upload " +
          example_port() +
          " all --dir звуки\n"
          "  zapis-cli upload COM5,COM6,COM7 all --dir звуки\n"
          "  zapis-cli upload auto all --dir звуки --repeat --record платы.csv\n";
  return text;
}

// One line saying what is wrong, then where to look: the command's own
// help when the line names a command.
int usage_error(Streams& s, const std::string& what, std::string_view command = {}) {
  s.err << "zapis-cli: " << what;
  // Only a command found by help_of gets its own pointer; an empty or unknown command falls back
  // to the full help. Either way the status is exit_usage.
  if (help_of(command) != nullptr)
    s.err << " (zapis-cli " << command << " --help)\n";
  else
    s.err << " (zapis-cli --help)\n";
  return exit_usage;
}

// A number as an operator may type it: with a decimal point or a comma, as
// zapis itself prints them, and a plus sign allowed. nullopt for anything
// else, infinities and NaN included.
std::optional<double> typed_number(std::string text) {
  // Every comma becomes a point, so "1,5" reads as 1.5, while "1,2,3" becomes "1.2.3" and fails
  // the whole-string check below.
  std::replace(text.begin(), text.end(), ',', '.');
  // from_chars takes no plus sign, so one is removed here; a second one, as in "++5", is rejected
  // on the next line rather than parsed.
  if (text.starts_with('+')) text.erase(0, 1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text left over after the number ("5s") fails, and so do "inf" and "nan", which from_chars
  // parses but isfinite rejects.
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// The value of a numeric option within its bounds, or the line that says
// what it takes.
std::optional<double> bounded(const std::string& text, double low, double high,
                              const std::string& option, const std::string& unit,
                              std::string& error) {
  const std::optional<double> value = typed_number(text);
  // Both bounds are inclusive: --wait 0 and --wait 86400 pass, 86400.5 does not, and the error
  // then names the range with the bounds as decimal_text prints them.
  if (value && *value >= low && *value <= high) return value;
  error = option + ": нужно число " + unit + " от " + decimal_text(low) + " до " +
          decimal_text(high) + " (через точку или запятую), а не «" + text + "»";
  return std::nullopt;
}

bool ends_with_wav(const std::string& name) {
  // Case is ignored, so "PPK1.WAV" passes; the name ".wav" alone, four chars, passes too.
  if (name.size() < 4) return false;
  std::string end = name.substr(name.size() - 4);
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ".wav";
}

// The parser was given the words last to first, and names them so.
std::string as_typed(const std::string& reversed_words) {
  // Words are split on whitespace and each is put in front of the last, so "c b a" comes back as
  // "a b c"; a word that held a space comes back as two.
  std::vector<std::string> words;
  std::istringstream in(reversed_words);
  for (std::string w; in >> w;) words.insert(words.begin(), w);
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// CLI11's own failures, said in the operators' language; the words of the
// command line it names are kept as typed.
std::string parser_failure(const CLI::ParseError& e) {
  std::string what = e.what();
  // Line breaks become spaces so the failure stays on the one line usage_error prints.
  std::replace(what.begin(), what.end(), '\n', ' ');
  // The command's own words, as the help names them.
  for (const auto& [name, shown] :
       {std::pair{"PORT", "ПОРТ"}, std::pair{"KIND", "messages|siren|all"},
        std::pair{"INPUT", "ВХОД"}, std::pair{"OUTPUT", "ВЫХОД.wav"},
        std::pair{"PATH", "ПАПКА | ФАЙЛ"}, std::pair{"SOUND", "ФАЙЛ|ppk1|ppk2|siren"}})
    for (auto at = what.find(name); at != std::string::npos; at = what.find(name, at))
      what.replace(at, std::string_view(name).size(), shown);
  const auto after = [&](std::string_view start) {
    return what.starts_with(start) ? std::optional(what.substr(start.size())) : std::nullopt;
  };
  if (const auto words = after("The following argument was not expected: "))
    return (words->starts_with("-") ? "неизвестный параметр " : "лишнее слово: ") + *words;
  if (const auto words = after("The following arguments were not expected: ")) {
    // An option among them is named first: it is the likelier typing error.
    std::istringstream in(*words);
    for (std::string w; in >> w;)
      if (w.starts_with("-")) return "неизвестный параметр " + w;
    return "лишние слова: " + as_typed(*words);
  }
  if (const auto words = after("Could not convert: ")) return "не число: " + *words;
  // 12 is the length of " is required", so "ПОРТ is required" becomes "не указан ПОРТ".
  if (what.ends_with(" is required")) return "не указан " + what.substr(0, what.size() - 12);
  // 10 is the length of " excludes ", and of " requires " below; the words on both sides are kept
  // as the message gave them.
  if (const auto at = what.find(" excludes "); at != std::string::npos)
    return what.substr(0, at) + " и " + what.substr(at + 10) + " вместе не указывают";
  if (const auto at = what.find(" requires "); at != std::string::npos)
    return what.substr(0, at) + " указывают только вместе с " + what.substr(at + 10);
  // A ": " followed later by " required" is read as an option given without its value; only the
  // text before the colon is kept.
  if (const auto at = what.find(": ");
      at != std::string::npos && what.find(" required", at) != std::string::npos)
    return what.substr(0, at) + ": не указано значение";
  // This is the text CLI11 gives when a second command is named, since at most one command is
  // allowed.
  if (what.starts_with("Requires at most")) return "указывают одну команду";
  return "неверная командная строка: " + what;
}

// Reads the command line. Help and the version are ours to print, so the
// parser's own help is off; its failures are said in Russian.
std::optional<int> parse(std::span<const std::string> args, Streams& s, Request& r) {
  CLI::App app{"zapis-cli", "zapis-cli"};
  // With no arguments this removes CLI11's own help flag, so the --help,-h flag below only sets
  // `help` and the text printed is ours.
  app.set_help_flag();
  bool help = false, version = false;
  app.add_flag("--help,-h", help);
  app.add_flag("--version", version);
  app.add_flag("--trace", r.trace);
  // Zero or one command: a line of flags alone parses, and is refused later when no command was
  // found.
  app.require_subcommand(0, 1);

  // Kept as text so that commas and the bounds go through bounded() with a Russian message, not
  // CLI11's conversion.
  std::optional<std::string> gain_text, wait_text;
  auto* scan = app.add_subcommand("scan");
  auto* ports = app.add_subcommand("ports");
  auto* connect = app.add_subcommand("connect");
  connect->add_option("PORT", r.port)->required();
  connect->add_option("--wait", wait_text);
  auto* upload = app.add_subcommand("upload");
  upload->add_option("PORT", r.port)->required();
  upload->add_option("KIND", r.kind)->required();
  upload->add_option("--dir", r.dir);
  upload->add_option("--wait", wait_text);
  upload->add_flag("--convert", r.convert);
  upload->add_flag("--repeat", r.repeat);
  upload->add_option("--record", r.record);
  upload->add_flag("--quiet,-q", r.quiet);
  // For the children of an upload of several boards at once, not for people.
  upload->add_flag(std::string(worker_flag), r.worker)->group("");
  upload->add_option(std::string(port_handle_option), r.port_handle)->group("");
  auto* convert = app.add_subcommand("convert");
  convert->add_option("INPUT", r.input)->required();
  convert->add_option("OUTPUT", r.output)->required();
  auto* gain = convert->add_option("--gain", gain_text);
  // --keep-level excludes --gain, and --voice excludes both, so at most one level choice reaches
  // the Request.
  auto* keep_level = convert->add_flag("--keep-level", r.keep_level)->excludes(gain);
  convert->add_flag("--voice", r.voice)->excludes(gain)->excludes(keep_level);
  convert->add_flag("--no-dither", r.no_dither);
  convert->add_flag("--trim", r.trim);
  auto* check = app.add_subcommand("check");
  auto* check_dir = check->add_option("--dir", r.dir);
  // Check's paths and --dir exclude each other, so a folder is named one way or the other.
  check->add_option("PATH", r.check_paths)->excludes(check_dir);
  auto* play = app.add_subcommand("play");
  play->add_option("SOUND", r.input)->required();
  // Kept so the --dir rule for play can be checked after parsing.
  auto* play_dir = play->add_option("--dir", r.dir);
  auto* help_command = app.add_subcommand("help");
  for (CLI::App* sub : {scan, ports, connect, upload, convert, check, play, help_command}) {
    sub->set_help_flag();
    // --trace and --help may stand after the command's own words too.
    sub->fallthrough();
  }

  // A first word that is no option and no command is most likely a typing
  // error of the command; say so rather than list every word as unexpected.
  const auto commands = {"scan", "ports", "connect", "upload", "convert", "check", "play", "help"};
  // Checked before CLI11 runs: "uplod COM5" gives "неизвестная команда uplod" rather than a list
  // of unexpected words.
  if (!args.empty() && !args[0].starts_with("-") &&
      std::find(commands.begin(), commands.end(), args[0]) == commands.end())
    return usage_error(s, "неизвестная команда " + args[0]);
  // "zapis-cli help upload" and "zapis-cli upload --help": that command alone,
  // whatever else stands on the line.
  const std::string_view command = args.empty() ? std::string_view{} : args[0];
  // Exactly one word may follow "help": "help upload ports" names "ports" as extra. "help" alone
  // goes on to the parser and prints the full help.
  if (command == "help" && args.size() > 1) {
    if (args.size() > 2) return usage_error(s, "лишнее слово: " + args[2], "help");
    const CommandHelp* h = help_of(args[1]);
    if (h == nullptr) return usage_error(s, "неизвестная команда " + args[1], "help");
    s.out << command_help_text(*h);
    return exit_ok;
  }
  // Any later "--help" or "-h" wins, even among words that would be wrong, or in an option's value
  // place as in "--dir -h".
  if (const CommandHelp* h = help_of(command); h != nullptr && command != "help")
    for (const std::string& a : args.subspan(1))
      if (a == "--help" || a == "-h") {
        s.out << command_help_text(*h);
        return exit_ok;
      }
  // CLI11 wants the words last to first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // The help flag was already set when the parser failed, so the full help is printed and the
    // failure is not reported.
    if (help) {
      s.out << usage_text();
      return exit_ok;
    }
    return usage_error(s, parser_failure(e), command);
  }
  // Reached for --help with no command, or for the help command with no word after it.
  if (help || help_command->parsed()) {
    s.out << usage_text();
    return exit_ok;
  }
  if (version) {
    s.out << "zapis-cli " << ZAPIS_VERSION_TEXT << '\n';
    return exit_ok;
  }
  // Only one command can have parsed, so at most one name is assigned; a line with only flags
  // leaves it empty.
  for (CLI::App* sub : {scan, ports, connect, upload, convert, check, play})
    if (sub->parsed()) r.command = sub->get_name();
  if (r.command.empty()) return usage_error(s, "не указана команда");

  std::string error;
  // The kind is checked here rather than by the parser, so the message lists the three words in
  // Russian.
  if (upload->parsed() && r.kind != "messages" && r.kind != "siren" && r.kind != "all")
    return usage_error(s, "нужно messages, siren или all, а не «" + r.kind + "»", "upload");
  if (wait_text) {
    r.wait_seconds = bounded(*wait_text, 0, max_wait_seconds, "--wait", "секунд", error);
    // The error points at the help of the command that took --wait, connect or upload.
    if (!r.wait_seconds) return usage_error(s, error, r.command);
  }
  if (gain_text) {
    r.gain_db = bounded(*gain_text, -max_gain_db, max_gain_db, "--gain", "децибел", error);
    if (!r.gain_db) return usage_error(s, error, "convert");
  }
  // --dir with play is allowed only when the sound is ppk1, ppk2 or siren in any case, "PPK1"
  // included, because a file path needs no folder.
  if (play->parsed() && play_dir->count() > 0) {
    std::string lowered = r.input;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered != "ppk1" && lowered != "ppk2" && lowered != "siren")
      return usage_error(s, "--dir указывают только с ppk1, ppk2 или siren");
  }
  if (convert->parsed()) {
    // A required value can still be typed as an empty word, so this case is refused here before
    // the suffix check.
    if (r.output.empty()) return usage_error(s, "ВЫХОД: пустое имя файла", "convert");
    if (!ends_with_wav(r.output))
      return usage_error(s, "ВЫХОД: плата читает файлы .wav, а не «" + r.output + "»", "convert");
  }
  return std::nullopt;
}

}  // namespace

int run(std::span<const std::string> args, Streams s) {
  Request r;
  // A status means parse already finished the job, whether help, version or a usage error, and
  // nothing runs.
  if (const auto status = parse(args, s, r)) return *status;
  std::optional<LineTrace> line_trace;
  // The trace lives in this frame, so it is created before the command and lasts until run
  // returns.
  if (r.trace) line_trace.emplace(s.err);
  if (r.command == "scan") return run_scan(s);
  if (r.command == "ports") return run_ports(s);
  if (r.command == "connect") return run_connect(s, r);
  if (r.command == "convert") return run_convert(s, r);
  if (r.command == "check") return run_check(s, r);
  if (r.command == "play") return run_play(s, r);
  // By elimination: parse sets the command only from its seven names, and upload is the only one
  // not tested above.
  return run_upload(s, r);
}

}  // namespace zapis::cli
