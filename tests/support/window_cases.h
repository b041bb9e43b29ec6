// The behaviours both windows share, as one table of cases: connect outcomes,
// the uploads by click, exit, a close during an upload, and the question and
// the file pick that prepare a sound. Each window's suite runs every case
// through a driver of its own, which sets the case up for its window (the
// board, the sound folder), works the window as an operator would and
// reports what came of it; check_case compares that with the case.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zapis::test {

// How the board at the window's chosen port (COM5) behaves.
enum class BoardSetup {
  answers,   // the simulator, answering every step
  silent,    // the simulator, answering nothing
  absent,    // no device behind the port
  paced,     // the simulator, each byte taking its line time (a block some 45 ms)
  hangs_up,  // the simulator, closing its terminal once 2 blocks are done
};

// What a sound file in the sound folder is.
enum class SoundKind {
  board_format,  // PCM 8 bit mono 32000 Hz, `blocks` whole blocks of sample bytes
  sixteen_bit,   // PCM 16 bit mono 32000 Hz: two seconds of a square wave at half full
                 // scale (-6 dBFS); 125 blocks once converted, gain +5,0 dB
  not_sound,     // a few bytes of text, which no decoder reads
};

struct SoundSetup {
  std::string_view name;  // in the sound folder ("SIREN.wav"), or elsewhere for a pick
  SoundKind kind;
  std::size_t blocks = 0;  // board_format only
};

// One thing the operator does, in order.
enum class Step {
  connect,          // clicks "Подключить"
  upload_messages,  // clicks "Запись PPK1.WAV и PPK2.WAV"
  upload_siren,     // clicks "Запись Siren.WAV"
  scan,             // clicks "Сканировать"
  exit,             // clicks "Выход"
  // Clicks "Запись Siren.WAV" and, once its first block has gone, closes
  // the window through its frame (the close box).
  upload_siren_closing,
  // The same, pressing Escape instead.
  upload_siren_escape,
  // The same, clicking "Выход" instead.
  upload_siren_exit,
  // Drops the case's `drop` (from a folder of its own) on "Запись Siren.WAV"
  // or on "Запись PPK1.WAV и PPK2.WAV", enabled or not.
  drop_on_siren_button,
  drop_on_pair_button,
};

// What the board took: one row an upload, in order.
struct BoardUpload {
  std::uint8_t command;               // 0x60 message pair, 0x70 siren
  std::vector<std::uint16_t> counts;  // the announced block counts
  bool complete;                      // every announced block arrived
  bool operator==(const BoardUpload&) const = default;
};

struct WindowCase {
  std::string_view name;
  BoardSetup board;
  std::vector<SoundSetup> sounds;  // in the sound folder
  std::vector<Step> steps;
  // The operator's answer to the question box, when one comes: Enter (yes)
  // or Escape (no).
  std::optional<bool> answer;
  // A file dialog comes (a sound an upload needs is missing); the operator
  // picks `pick`, made in a folder of its own (not the sound folder), or
  // cancels when there is none.
  bool file_dialog = false;
  std::optional<SoundSetup> pick;
  // Every line the log holds after the last step; the driver empties the
  // log (of the start's scan) before the first.
  std::vector<std::string> log;
  bool upload_buttons_enabled;
  bool window_open;  // after the last step
  std::vector<BoardUpload> uploads;
  // The last byte the host sent is the end byte 0x5A (exit after a connect).
  bool ends_with_end_byte = false;
  // Files the sound folder holds afterwards, beside those it was given.
  std::vector<std::string> new_files = {};
  // The question box's text, when the case says one comes and what it says.
  std::optional<std::string> question = {};
  // The balloon shown beside an upload button after the last step, when the
  // case says what it reads.
  std::optional<std::string> balloon = {};
  // The file a drop step drops, made in a folder of its own. In `log` and
  // `balloon`, "{drop}" stands for its full path as the window names it.
  std::optional<SoundSetup> drop = {};
  // The slot menu a drop brings up: its items, under the dropped file's
  // name (none: no menu comes), and the one the operator chooses by its
  // index (none: the menu is dismissed).
  std::vector<std::string> menu = {};
  std::optional<int> menu_choice = {};
};

// What a driver saw once the last step had ended.
struct WindowResult {
  std::vector<std::string> log;  // as WindowCase::log
  bool upload_buttons_enabled = false;
  bool window_open = false;
  std::vector<BoardUpload> uploads;
  std::optional<std::uint8_t> last_host_byte;
  std::vector<std::string> new_files;  // sorted
  bool question_seen = false;          // a question box came up
  bool pick_seen = false;              // a file dialog came up
  std::string question;                // the last question box's text
  std::string balloon;                 // the balloon beside an upload button, if one shows
  std::vector<std::string> menu;       // the items of the last slot menu, if one came
  std::string menu_title;              // its title
};

inline const std::vector<std::string> connected = {"Подключение...", "Запрос...", "Подключено"};

inline std::vector<std::string> lines(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline const std::vector<std::string> pair_written = {
    "Открываю PPK1.WAV", "Открываю PPK2.WAV", "Файл открыт", "Соединение с утройством ...",
    "Соединено",         "Запись PPK1.WAV",   "Записан",     "Записываю PPK2.WAV",
    "Записано"};
inline const std::vector<std::string> siren_after_open = {
    "Соединение с устройством ...", "Соединение установлено", "Запись ...", "Записано"};
inline const std::vector<std::string> siren_written =
    lines({{"Открытие SIREN.WAV"}, siren_after_open});
inline const std::vector<std::string> siren_under_way = {
    "Открытие SIREN.WAV", "Соединение с устройством ...", "Соединение установлено", "Запись ..."};
inline const std::string upload_stopped =
    "Запись прервана: плата ждёт остаток звука. Выключите и включите её питание перед новым "
    "подключением.";

inline const std::vector<WindowCase>& window_cases() {
  static const std::vector<WindowCase> cases = {
      {.name = "connect_to_a_board",
       .board = BoardSetup::answers,
       .steps = {Step::connect},
       .log = connected,
       .upload_buttons_enabled = true,
       .window_open = true},
      {.name = "connect_to_a_silent_board",
       .board = BoardSetup::silent,
       .steps = {Step::connect},
       .log = {"Подключение...", "Запрос...", "Устройство не отвечает", "0"},
       .upload_buttons_enabled = false,
       .window_open = true},
      {.name = "connect_to_no_device",
       .board = BoardSetup::absent,
       .steps = {Step::connect},
       .log = {"Подключение...", "Ошибка"},
       .upload_buttons_enabled = false,
       .window_open = true},
      {.name = "message_pair_by_click",
       .board = BoardSetup::answers,
       .sounds = {{"PPK1.wav", SoundKind::board_format, 3},
                  {"PPK2.wav", SoundKind::board_format, 2}},
       .steps = {Step::connect, Step::upload_messages},
       .log = lines({connected, pair_written}),
       .upload_buttons_enabled = true,
       .window_open = true,
       .uploads = {{0x60, {3, 2}, true}}},
      {.name = "siren_by_click",
       .board = BoardSetup::answers,
       .sounds = {{"SIREN.wav", SoundKind::board_format, 4}},
       .steps = {Step::connect, Step::upload_siren},
       .log = lines({connected, siren_written}),
       .upload_buttons_enabled = true,
       .window_open = true,
       .uploads = {{0x70, {4}, true}}},
      {.name = "upload_after_a_scan_has_no_port",
       .board = BoardSetup::answers,
       .sounds = {{"SIREN.wav", SoundKind::board_format, 1}},
       .steps = {Step::connect, Step::scan, Step::upload_siren},
       .log = {"Доступные порты", "COM5", "-------------", "Нет подключения к устройству"},
       .upload_buttons_enabled = true,
       .window_open = true},
      {.name = "exit_after_a_connect",
       .board = BoardSetup::answers,
       .steps = {Step::connect, Step::exit},
       .log = connected,
       .upload_buttons_enabled = true,
       .window_open = false,
       .ends_with_end_byte = true},
      // A stop asked for during an upload (the first block on its way, none
      // acknowledged yet): the question, then Да stops it at the block under
      // way and the window stays usable; Нет lets it run on.
      {.name = "close_during_an_upload_stops_it_on_yes",
       .board = BoardSetup::paced,
       .sounds = {{"SIREN.wav", SoundKind::board_format, 40}},
       .steps = {Step::connect, Step::upload_siren_closing},
       .answer = true,
       .log = lines({connected, siren_under_way, {upload_stopped}}),
       .upload_buttons_enabled = true,
       .window_open = true,
       .uploads = {{0x70, {40}, false}},
       .question = "Прервать запись?\nSIREN.WAV: записано 0 из 40 блоков (0 %)",
       .balloon = upload_stopped},
      {.name = "escape_during_an_upload_stops_it_on_yes",
       .board = BoardSetup::paced,
       .sounds = {{"SIREN.wav", SoundKind::board_format, 40}},
       .steps = {Step::connect, Step::upload_siren_escape},
       .answer = true,
       .log = lines({connected, siren_under_way, {upload_stopped}}),
       .upload_buttons_enabled = true,
       .window_open = true,
       .uploads = {{0x70, {40}, false}},
       .question = "Прервать запись?\nSIREN.WAV: записано 0 из 40 блоков (0 %)"},
      {.name = "exit_during_an_upload_goes_on_on_no",
       .board = BoardSetup::paced,
       .sounds = {{"SIREN.wav", SoundKind::board_format, 40}},
       .steps = {Step::connect, Step::upload_siren_exit},
       .answer = false,
       .log = lines({connected, siren_written}),
       .upload_buttons_enabled = true,
       .window_open = true,
       .uploads = {{0x70, {40}, true}},
       .question = "Прервать запись?\nSIREN.WAV: записано 0 из 40 блоков (0 %)"},
      {.name = "connect_again_after_a_stopped_upload",
       .board = BoardSetup::paced,
       .sounds = {{"SIREN.wav", SoundKind::board_format, 40}},
       .steps = {Step::connect, Step::upload_siren_closing, Step::connect},
       .answer = true,
       // The window takes the connect; the board, still inside the
       // transfer, does not answer until it is switched off and on.
       .log = lines({connected,
                     siren_under_way,
                     {upload_stopped},
                     {"Подключение...", "Запрос...", "Устройство не отвечает", "0"}}),
       .upload_buttons_enabled = true,
       .window_open = true,
       .uploads = {{0x70, {40}, false}}},
      {.name = "line_lost_during_an_upload",
       .board = BoardSetup::hangs_up,
       .sounds = {{"SIREN.wav", SoundKind::board_format, 10}},
       .steps = {Step::connect, Step::upload_siren},
       .log = lines({connected, siren_under_way, {"Связь с устройством потеряна"}}),
       .upload_buttons_enabled = true,
       .window_open = true,
       .uploads = {{0x70, {10}, false}},
       .balloon = "Связь с платой потеряна: проверьте кабель; выключите и включите плату и "
                  "подключитесь снова"},
      {.name = "refused_sound_converted_on_yes",
       .board = BoardSetup::answers,
       .sounds = {{"SIREN.wav", SoundKind::sixteen_bit}},
       .steps = {Step::connect, Step::upload_siren},
       .answer = true,
       .log =
           lines({connected,
                  {"Открытие SIREN.WAV",
                   "SIREN.WAV: формат 16 бит, 1 кан., 32000 Гц, нужен 8 бит, 1 кан., 32000 Гц",
                   "SIREN.WAV преобразован: 2,00 с, 125 блоков; -1,0 LUFS, пик 1,0 дБTP (усиление "
                   "+5,0 дБ)",
                   "Исходный файл сохранён: SIREN (исходный).wav"},
                  siren_after_open}),
       .upload_buttons_enabled = true,
       .window_open = true,
       .uploads = {{0x70, {125}, true}},
       .new_files = {"SIREN (исходный).wav"}},
      {.name = "refused_sound_kept_on_no",
       .board = BoardSetup::answers,
       .sounds = {{"SIREN.wav", SoundKind::sixteen_bit}},
       .steps = {Step::connect, Step::upload_siren},
       .answer = false,
       .log = lines({connected,
                     {"Открытие SIREN.WAV",
                      "SIREN.WAV: формат 16 бит, 1 кан., 32000 Гц, нужен 8 "
                      "бит, 1 кан., 32000 Гц"}}),
       .upload_buttons_enabled = true,
       .window_open = true},
      {.name = "missing_sound_picked",
       .board = BoardSetup::answers,
       .sounds = {{"PPK1.wav", SoundKind::board_format, 2}},
       .steps = {Step::connect, Step::upload_messages},
       .file_dialog = true,
       .pick = SoundSetup{"ready.wav", SoundKind::board_format, 3},
       .log = lines({connected,
                     {"Открываю PPK1.WAV", "Открываю PPK2.WAV", "PPK2.WAV не существует",
                      "PPK2.WAV скопирован из ready.wav: 0,05 с, 3 блока", "Файл открыт",
                      "Соединение с утройством ...", "Соединено", "Запись PPK1.WAV", "Записан",
                      "Записываю PPK2.WAV", "Записано"}}),
       .upload_buttons_enabled = true,
       .window_open = true,
       .uploads = {{0x60, {2, 3}, true}},
       .new_files = {"PPK2.wav"}},
      // A file dropped on an upload button goes to that button's sounds,
      // and the log says which button sends it.
      {.name = "drop_on_the_siren_button_takes_it_with_no_menu",
       .board = BoardSetup::answers,
       .steps = {Step::connect, Step::drop_on_siren_button, Step::upload_siren},
       .log = lines({connected,
                     {"SIREN.WAV скопирован из гудок.wav: 0,05 с, 3 блока",
                      "Чтобы записать SIREN.WAV в плату, нажмите «Запись Siren.WAV»"},
                     siren_written}),
       .upload_buttons_enabled = true,
       .window_open = true,
       .uploads = {{0x70, {3}, true}},
       .new_files = {"SIREN.wav"},
       .drop = SoundSetup{"гудок.wav", SoundKind::board_format, 3}},
      {.name = "drop_on_the_pair_button_offers_ppk1_and_ppk2",
       .board = BoardSetup::answers,
       .steps = {Step::drop_on_pair_button},
       .log = {"PPK2.WAV преобразован (речь) из гудок.wav: 2,00 с, 125 блоков; -9,9 LUFS, пик "
               "-1,4 дБTP",
               "Чтобы записать PPK2.WAV в плату, нажмите «Подключить», затем «Запись PPK1.WAV и "
               "PPK2.WAV»"},
       .upload_buttons_enabled = false,
       .window_open = true,
       .new_files = {"PPK2.wav"},
       .drop = SoundSetup{"гудок.wav", SoundKind::sixteen_bit},
       .menu = {"PPK1 — сообщение 1", "PPK2 — сообщение 2"},
       .menu_choice = 1},
      {.name = "drop_of_no_sound_on_a_button_is_refused_before_any_menu",
       .board = BoardSetup::answers,
       .steps = {Step::drop_on_pair_button},
       .log = {"Не звуковой файл: {drop} (формат не распознан)"},
       .upload_buttons_enabled = false,
       .window_open = true,
       .balloon = "Не звуковой файл: {drop} (формат не распознан)",
       .drop = SoundSetup{"notes.txt", SoundKind::not_sound}},
      {.name = "missing_sound_pick_cancelled",
       .board = BoardSetup::answers,
       .steps = {Step::connect, Step::upload_siren},
       .file_dialog = true,
       .log = lines({connected, {"Открытие SIREN.WAV", "Файл SIREN.wav не найден"}}),
       .upload_buttons_enabled = true,
       .window_open = true},
  };
  return cases;
}

// The case's name, for the suites' test names.
struct CaseName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return std::string(info.param.name);
  }
};

// Every expectation of `c` against what the driver saw.
inline void check_case(const WindowCase& c, const WindowResult& r) {
  EXPECT_EQ(r.log, c.log);
  EXPECT_EQ(r.upload_buttons_enabled, c.upload_buttons_enabled);
  EXPECT_EQ(r.window_open, c.window_open);
  EXPECT_EQ(r.uploads, c.uploads);
  if (c.ends_with_end_byte) {
    EXPECT_EQ(r.last_host_byte, std::optional<std::uint8_t>(0x5A));
  }
  EXPECT_EQ(r.new_files, c.new_files);
  EXPECT_EQ(r.question_seen, c.answer.has_value());
  EXPECT_EQ(r.pick_seen, c.file_dialog);
  if (c.question) {
    EXPECT_EQ(r.question, *c.question);
  }
  if (c.balloon) {
    EXPECT_EQ(r.balloon, *c.balloon);
  }
  EXPECT_EQ(r.menu, c.menu);
  if (!c.menu.empty() && c.drop) {
    EXPECT_EQ(r.menu_title, c.drop->name);
  }
}

// `text` with every `path` (the dropped file's, as the window names it) put
// as "{drop}", as the cases write it.
inline std::string with_drop_named(std::string text, const std::string& path) {
  if (path.empty()) return text;
  for (std::size_t at; (at = text.find(path)) != std::string::npos;)
    text.replace(at, path.size(), "{drop}");
  return text;
}

inline void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace zapis::test
