// The behaviours both windows share, as one table of cases: connect outcomes,
// the uploads by click, exit and the close box, a close during an upload, the
// question and the file pick that prepare a sound, drops and the slot menu,
// the upload buttons' tips and help. Each window's suite runs every case
// through a driver of its own, which sets the case up for its window (the
// board, the sound folder), works the window as an operator would and
// reports what came of it; check_case compares that with the case.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zapis::test {

// How the board at the window's chosen port (COM5) behaves.
enum class BoardSetup {
  answers,   // the simulator, answering every step
  silent,    // the simulator, answering nothing
  absent,    // no device behind the port
  paced,     // the simulator, each byte taking its line time (a block some 45 ms)
  hangs_up,  // the simulator, closing its terminal once 2 blocks are done
  // A line that records every byte the host sends and answers the first
  // greeting only, so a connect succeeds; for what the board keeps no
  // record of (the end byte). The Linux window's driver uses the simulator,
  // which records the host's bytes itself.
  line_tap,
  silent_line_tap,  // the same, answering nothing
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
  // The same, the close asked for from elsewhere (the taskbar, another
  // program) rather than by the operator's input on the window.
  upload_siren_close_request,
  // Clicks "Запись Siren.WAV" and, once its first block has gone, drops the
  // case's `drop` onto the window.
  upload_siren_dropping,
  // Drops the case's `drop` (from a folder of its own) on "Запись Siren.WAV"
  // or on "Запись PPK1.WAV и PPK2.WAV", enabled or not.
  drop_on_siren_button,
  drop_on_pair_button,
  close,      // closes the window through its frame (the close box)
  help,       // clicks "?"
  drop,       // drops the case's `drop` onto the window; its slot menu gets `menu_choice`
  add_later,  // puts the case's `later` sounds into the sound folder
  show_tips,  // rests the pointer on each upload button until its tip shows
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
  // The question box's text, when the case says one comes and what it says
  // ("{folder}" as in the balloon).
  std::optional<std::string> question = {};
  // The balloon shown beside an upload button after the last step, when the
  // case says what it reads; it stands clear of the window. In this and the
  // tips, "{folder}" is the sound folder's path as the window writes it, and
  // "{folder}/" the same with the system's separator after it.
  std::optional<std::string> balloon = {};
  // The file a drop step drops, made in a folder of its own (beside the
  // pick, outside the sound folder). In `log` and `balloon`, "{drop}"
  // stands for its full path as the window names it.
  std::optional<SoundSetup> drop = {};
  // The slot menu a drop brings up: its items, under the dropped file's
  // name (none: no menu comes), and the one the operator chooses by its
  // index (none: the menu is dismissed).
  std::vector<std::string> menu = {};
  std::optional<int> menu_choice = {};
  // The operator answers the question with a click on the answer's button
  // rather than its key.
  bool answer_by_click = false;
  // The file dialog's title, when the case says what it reads. The dialog
  // always opens in the sound folder.
  std::optional<std::string> pick_title = {};
  // The window takes the drag as it enters (the Linux window says so to the
  // pointer; Windows' shell hands a drop over without asking).
  std::optional<bool> drag_taken = {};
  // Sounds the add_later step puts into the sound folder.
  std::vector<SoundSetup> later = {};
  // The upload buttons' tips after the last step, when the case says.
  std::optional<std::string> messages_tip = {};
  std::optional<std::string> siren_tip = {};
  // The text of a box with only OK that came (help), titled as the program.
  std::optional<std::string> box = {};
  // Every byte the host sent, in order (line taps only).
  std::optional<std::vector<std::uint8_t>> host_bytes = {};
  // The port is still open after the last step.
  std::optional<bool> port_open = {};
  // (file in the sound folder afterwards, file as it was given): the first
  // holds the second's bytes. A name stands for itself when unchanged.
  std::vector<std::pair<std::string, std::string>> copies = {};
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
  bool balloon_clear_of_window = false;
  // The question's buttons, in the box's order (sorted where the platform
  // style orders them), and the default one.
  std::vector<std::string> question_buttons;
  std::string question_default;
  std::string pick_title;
  bool pick_in_sound_folder = false;  // the file dialog opened there
  std::optional<bool> drag_taken;     // unset where the window is not asked
  std::string messages_tip, siren_tip;
  std::string box;          // the last box with only OK
  bool box_titled = false;  // titled as the program
  int box_buttons = 0;      // its buttons
  std::vector<std::uint8_t> host_bytes;
  bool port_open = false;
  std::string folder;    // the sound folder, as the window writes it
  char separator = '/';  // between a folder and a file in what the window writes
  // Every file the driver made, by name, as it made it, and the sound
  // folder's files afterwards.
  std::map<std::string, std::vector<std::uint8_t>> given, in_folder;
  bool outside_unchanged = false;  // the files made outside the sound folder still hold that
  // The sounds of the complete uploads whose samples are not those of the
  // sound folder's file afterwards ("SIREN.wav").
  std::vector<std::string> sent_not_as_filed;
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
inline const std::vector<std::string> slot_menu_items = {"PPK1 — сообщение 1", "PPK2 — сообщение 2",
                                                         "SIREN — сирена"};
inline const std::string refused_siren_question =
    "{folder}/SIREN.wav\n"
    "SIREN.wav: формат 16 бит, 1 кан., 32000 Гц, нужен 8 бит, 1 кан., 32000 Гц\n"
    "32000 Гц, 1 кан.; 2,00 с, 125 блоков, запись около 6 с\n"
    "Исходный файл останется рядом: SIREN (исходный).wav\n"
    "Преобразовать в формат платы?";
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
      // Exit sends the end byte on the open port, then closes the port and
      // the window; the log stays as it was.
      {.name = "exit_after_a_connect",
       .board = BoardSetup::line_tap,
       .steps = {Step::connect, Step::exit},
       .log = connected,
       .upload_buttons_enabled = true,
       .window_open = false,
       .ends_with_end_byte = true,
       .host_bytes = std::vector<std::uint8_t>{0x5A, 0x55, 0x5A},
       .port_open = false},
      {.name = "exit_right_after_start",
       .board = BoardSetup::line_tap,
       .steps = {Step::exit},
       .log = {},
       .upload_buttons_enabled = false,
       .window_open = false,
       .host_bytes = std::vector<std::uint8_t>{},
       .port_open = false},
      // A connect with no reply leaves the port open for the exit's end byte.
      {.name = "exit_after_a_connect_with_no_reply",
       .board = BoardSetup::silent_line_tap,
       .steps = {Step::connect, Step::exit},
       .log = {"Подключение...", "Запрос...", "Устройство не отвечает", "0"},
       .upload_buttons_enabled = false,
       .window_open = false,
       .ends_with_end_byte = true,
       .host_bytes = std::vector<std::uint8_t>{0x5A, 0x55, 0x5A, 0x5A},
       .port_open = false},
      // The close box is not exit: the board is sent nothing more.
      {.name = "close_box_after_a_connect_sends_nothing",
       .board = BoardSetup::line_tap,
       .steps = {Step::connect, Step::close},
       .log = connected,
       .upload_buttons_enabled = true,
       .window_open = false,
       .host_bytes = std::vector<std::uint8_t>{0x5A, 0x55}},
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
      {.name = "close_request_during_an_upload_goes_on_on_no",
       .board = BoardSetup::paced,
       .sounds = {{"SIREN.wav", SoundKind::board_format, 40}},
       .steps = {Step::connect, Step::upload_siren_close_request},
       .answer = false,
       .log = lines({connected, siren_written}),
       .upload_buttons_enabled = true,
       .window_open = true,
       .uploads = {{0x70, {40}, true}},
       .question = "Прервать запись?\nSIREN.WAV: записано 0 из 40 блоков (0 %)",
       .copies = {{"SIREN.wav", "SIREN.wav"}}},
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
       .new_files = {"SIREN (исходный).wav"},
       .question = refused_siren_question,
       .copies = {{"SIREN (исходный).wav", "SIREN.wav"}}},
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
       .window_open = true,
       .question = refused_siren_question,
       .copies = {{"SIREN.wav", "SIREN.wav"}}},
      {.name = "refused_sound_kept_on_the_no_button",
       .board = BoardSetup::answers,
       .sounds = {{"SIREN.wav", SoundKind::sixteen_bit}},
       .steps = {Step::connect, Step::upload_siren},
       .answer = false,
       .log = lines({connected,
                     {"Открытие SIREN.WAV",
                      "SIREN.WAV: формат 16 бит, 1 кан., 32000 Гц, нужен 8 "
                      "бит, 1 кан., 32000 Гц"}}),
       .upload_buttons_enabled = true,
       .window_open = true,
       .question = refused_siren_question,
       .answer_by_click = true,
       .copies = {{"SIREN.wav", "SIREN.wav"}}},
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
       .new_files = {"PPK2.wav"},
       .pick_title = "Выберите звук для PPK2.WAV",
       .copies = {{"PPK2.wav", "ready.wav"}}},
      {.name = "missing_siren_picked",
       .board = BoardSetup::answers,
       .steps = {Step::connect, Step::upload_siren},
       .file_dialog = true,
       .pick = SoundSetup{"гудок.wav", SoundKind::board_format, 3},
       .log = lines({connected,
                     {"Открытие SIREN.WAV", "Файл SIREN.wav не найден",
                      "SIREN.WAV скопирован из гудок.wav: 0,05 с, 3 блока"},
                     siren_after_open}),
       .upload_buttons_enabled = true,
       .window_open = true,
       .uploads = {{0x70, {3}, true}},
       .new_files = {"SIREN.wav"},
       .pick_title = "Выберите звук для SIREN.WAV",
       .copies = {{"SIREN.wav", "гудок.wav"}}},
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
       .window_open = true,
       // Where the sound was looked for, beside its button.
       .balloon = "Файл не найден: {folder}/SIREN.wav",
       .pick_title = "Выберите звук для SIREN.WAV"},
      // A dropped file goes into the slot the operator chooses from the
      // menu, copied when the board takes it as it is; the file dropped
      // stays as it was.
      {.name = "dropped_sound_goes_into_the_first_slot",
       .board = BoardSetup::answers,
       .steps = {Step::drop},
       .log = {"PPK1.WAV скопирован из мой звук.wav: 0,03 с, 2 блока"},
       .upload_buttons_enabled = false,
       .window_open = true,
       .new_files = {"PPK1.wav"},
       .drop = SoundSetup{"мой звук.wav", SoundKind::board_format, 2},
       .menu = slot_menu_items,
       .menu_choice = 0,
       .drag_taken = true,
       .copies = {{"PPK1.wav", "мой звук.wav"}}},
      {.name = "dropped_sound_goes_into_the_second_slot",
       .board = BoardSetup::answers,
       .steps = {Step::drop},
       .log = {"PPK2.WAV скопирован из мой звук.wav: 0,03 с, 2 блока"},
       .upload_buttons_enabled = false,
       .window_open = true,
       .new_files = {"PPK2.wav"},
       .drop = SoundSetup{"мой звук.wav", SoundKind::board_format, 2},
       .menu = slot_menu_items,
       .menu_choice = 1,
       .drag_taken = true,
       .copies = {{"PPK2.wav", "мой звук.wav"}}},
      {.name = "dropped_sound_goes_into_the_siren_slot",
       .board = BoardSetup::answers,
       .steps = {Step::drop},
       .log = {"SIREN.WAV скопирован из мой звук.wav: 0,03 с, 2 блока"},
       .upload_buttons_enabled = false,
       .window_open = true,
       .new_files = {"SIREN.wav"},
       .drop = SoundSetup{"мой звук.wav", SoundKind::board_format, 2},
       .menu = slot_menu_items,
       .menu_choice = 2,
       .drag_taken = true,
       .copies = {{"SIREN.wav", "мой звук.wav"}}},
      // One the board refuses is converted without a question; the siren
      // sent afterwards is the converted sound.
      {.name = "dropped_sound_converted_into_the_siren_slot",
       .board = BoardSetup::answers,
       .steps = {Step::drop, Step::connect, Step::upload_siren},
       .log = lines({{"SIREN.WAV преобразован из new.wav: 2,00 с, 125 блоков; -1,0 LUFS, пик 1,0 "
                      "дБTP (усиление +5,0 дБ)"},
                     connected,
                     siren_written}),
       .upload_buttons_enabled = true,
       .window_open = true,
       .uploads = {{0x70, {125}, true}},
       .new_files = {"SIREN.wav"},
       .drop = SoundSetup{"new.wav", SoundKind::sixteen_bit},
       .menu = slot_menu_items,
       .menu_choice = 2,
       .drag_taken = true},
      {.name = "slot_menu_dismissed_takes_nothing",
       .board = BoardSetup::answers,
       .steps = {Step::drop},
       .log = {},
       .upload_buttons_enabled = false,
       .window_open = true,
       .drop = SoundSetup{"мой звук.wav", SoundKind::board_format, 2},
       .menu = slot_menu_items,
       .drag_taken = true},
      // While an upload runs no drop is taken: the log says why, and no slot
      // changes.
      {.name = "drop_during_an_upload_is_refused",
       .board = BoardSetup::paced,
       .sounds = {{"SIREN.wav", SoundKind::board_format, 10}},
       .steps = {Step::connect, Step::upload_siren_dropping},
       .log = lines({connected,
                     siren_under_way,
                     {"Идёт работа с платой: перетащите файл, когда она закончится", "Записано"}}),
       .upload_buttons_enabled = true,
       .window_open = true,
       .uploads = {{0x70, {10}, true}},
       .drop = SoundSetup{"другой.wav", SoundKind::board_format, 1},
       .drag_taken = false,
       .copies = {{"SIREN.wav", "SIREN.wav"}}},
      // The upload buttons' tips, shown while the buttons are disabled: what
      // each does, and on a second line its files and the sound folder, read
      // each time the tip opens.
      {.name = "upload_button_tips_tell_their_files_and_the_folder",
       .board = BoardSetup::answers,
       .sounds = {{"PPK1.wav", SoundKind::board_format, 770}},
       .steps = {},
       .log = {},
       .upload_buttons_enabled = false,
       .window_open = true,
       .messages_tip = "Записывает звуки сообщений 1 и 2 в блок ЗВЕНТАР\n"
                       "PPK1.wav: 12,3 с, 770 блоков, -3,5 LUFS, пик 1,8 дБTP; PPK2.wav: нет "
                       "файла; папка {folder}",
       .siren_tip = "Записывает в ЗВЕНТАР звук СИРЕНЫ\nSIREN.wav: нет файла; папка {folder}"},
      {.name = "upload_button_tips_show_a_sound_put_there_since",
       .board = BoardSetup::answers,
       .sounds = {{"PPK1.wav", SoundKind::board_format, 100}},
       .steps = {Step::show_tips, Step::add_later},
       .log = {},
       .upload_buttons_enabled = false,
       .window_open = true,
       .later = {{"PPK2.wav", SoundKind::board_format, 50},
                 {"SIREN.wav", SoundKind::board_format, 1}},
       .messages_tip = "Записывает звуки сообщений 1 и 2 в блок ЗВЕНТАР\n"
                       "PPK1.wav: 1,6 с, 100 блоков, -3,5 LUFS, пик 1,8 дБTP; PPK2.wav: 0,8 с, 50 "
                       "блоков, -3,5 LUFS, пик 1,8 дБTP; запись около 7 с; папка {folder}",
       .siren_tip = "Записывает в ЗВЕНТАР звук СИРЕНЫ\nSIREN.wav: 0,0 с, 1 блок, пик 1,8 дБTP; "
                    "запись около 0 с; папка {folder}"},
      // Help: the seven lines in a box with only OK; the log and the window
      // stay as they were.
      {.name = "help_shows_the_seven_lines",
       .board = BoardSetup::answers,
       .steps = {Step::help},
       .log = {},
       .upload_buttons_enabled = false,
       .window_open = true,
       .box = "1-Подайте питание на плату\n"
              "2-Подключите плату через USB(AmBm)кабель к компьютеру\n"
              "3-Нажмите кнопку сканировать\n"
              "4-Выберите нужный COM прот и нажмите подключить\n"
              "5-Нажмите записать PPK1.WAV и PPK2.WAV\n"
              " Файлы должна быть записанв в формате MONO 8-бит 32кГц\n"
              " Запись может занять длительное время."},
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

// `text` with the sound folder put in for "{folder}".
inline std::string with_folder(std::string text, const WindowResult& r) {
  for (const auto& [token, value] :
       {std::pair<std::string, std::string>{"{folder}/", r.folder + r.separator},
        {"{folder}", r.folder}})
    for (std::size_t at; (at = text.find(token)) != std::string::npos;)
      text.replace(at, token.size(), value);
  return text;
}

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
    EXPECT_EQ(r.question, with_folder(*c.question, r));
  }
  if (c.answer) {
    EXPECT_EQ(r.question_buttons, (std::vector<std::string>{"Да", "Нет"}));
    EXPECT_EQ(r.question_default, "Да");
  }
  if (c.file_dialog) {
    EXPECT_TRUE(r.pick_in_sound_folder);
  }
  if (c.pick_title) {
    EXPECT_EQ(r.pick_title, *c.pick_title);
  }
  if (c.balloon) {
    EXPECT_EQ(r.balloon, with_folder(*c.balloon, r));
    EXPECT_TRUE(r.balloon_clear_of_window);
  }
  EXPECT_EQ(r.menu, c.menu);
  if (!c.menu.empty() && c.drop) {
    EXPECT_EQ(r.menu_title, c.drop->name);
  }
  if (c.drag_taken && r.drag_taken) {
    EXPECT_EQ(*r.drag_taken, *c.drag_taken);
  }
  if (c.messages_tip) {
    EXPECT_EQ(r.messages_tip, with_folder(*c.messages_tip, r));
  }
  if (c.siren_tip) {
    EXPECT_EQ(r.siren_tip, with_folder(*c.siren_tip, r));
  }
  EXPECT_EQ(r.box, c.box.value_or(""));
  if (c.box) {
    EXPECT_TRUE(r.box_titled);
    EXPECT_EQ(r.box_buttons, 1);
  }
  if (c.host_bytes) {
    EXPECT_EQ(r.host_bytes, *c.host_bytes);
  }
  if (c.port_open) {
    EXPECT_EQ(r.port_open, *c.port_open);
  }
  for (const auto& [after, given] : c.copies) {
    const auto now = r.in_folder.find(after);
    const auto was = r.given.find(given);
    ASSERT_NE(now, r.in_folder.end()) << after;
    ASSERT_NE(was, r.given.end()) << given;
    EXPECT_EQ(now->second, was->second) << after << " as " << given;
  }
  EXPECT_TRUE(r.outside_unchanged);
  EXPECT_EQ(r.sent_not_as_filed, std::vector<std::string>{});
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
