// The table of window cases both windows share (tests/support), run through
// the Win32 window under Wine: the board is the simulator as COM5 (or a line
// tap, where the host's bytes are what counts), the operator's clicks are
// the buttons' own, and the question box, the open dialog, the slot menu and
// help's box are answered where they come up, from a second thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/win32/Unit1.h"
#include "base/text_win32.h"
#include "linux_side.h"
#include "serial/channel.h"
#include "support.h"
#include "support/board_sound.h"
#include "support/window_cases.h"
#include "window_input.h"

namespace zapis::wintest {
namespace {

using test::BoardSetup;
using test::BoardUpload;
using test::SoundKind;
using test::SoundSetup;
using test::Step;
using test::WindowCase;
using test::WindowResult;
using win32::narrow;
using win32::widen;

// The log's lines, its no-break spaces (which keep numbers with their units)
// read as spaces, as the Qt window's plain text reads them.
Lines lines_of(std::wstring text) {
  std::replace(text.begin(), text.end(), L'\u00a0', L' ');
  const std::string all = narrow(text);
  Lines lines;
  std::size_t start = 0;
  for (std::size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(all.substr(start, end - start));
  if (start < all.size()) lines.push_back(all.substr(start));
  return lines;
}

// Makes `s` in `folder` and notes what it was given.
void make_sound(const std::filesystem::path& folder, const SoundSetup& s, std::uint8_t seed,
                WindowResult& r) {
  const Bytes bytes = s.kind == SoundKind::sixteen_bit ? test::sixteen_bit_wav()
                      : s.kind == SoundKind::not_sound ? Bytes{'h', 'i', '\n'}
                                                       : board_wav(sample_blocks(s.blocks, seed));
  write_file(folder / widen(s.name), bytes);
  r.given[std::string(s.name)] = bytes;
}

Bytes file_bytes(const std::filesystem::path& file) {
  return std::filesystem::exists(file) ? test::read_bytes(file) : Bytes{};
}

// The middle of `control` in the client area of `window`.
POINT middle_of(HWND control, HWND window) {
  RECT r{};
  GetWindowRect(control, &r);
  POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ScreenToClient(window, &at);
  return at;
}

// The operator at the boxes, dialogs and menus of this process while a case
// runs: a question box is answered as the case says (Escape when it says
// nothing), an open dialog gets the case's pick or is cancelled, the slot
// menu gets the case's choice or Escape, a box with only OK is read and
// closed. Each is noted as seen.
class Operator {
 public:
  Operator(const WindowCase& c, std::optional<std::filesystem::path> pick,
           std::filesystem::path sound_folder)
      : case_(c),
        pick_(std::move(pick)),
        sound_folder_(std::move(sound_folder)),
        thread_([this] { watch(); }) {}
  ~Operator() { finish(); }
  // Ends the watch; its findings stay.
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  Operator(const Operator&) = delete;
  Operator& operator=(const Operator&) = delete;

  std::atomic<bool> question_seen{false};
  std::atomic<bool> pick_seen{false};
  // What was seen; read once the watch has ended.
  std::string question;
  std::vector<std::string> question_buttons;
  std::string question_default;
  std::string pick_title;
  bool pick_in_sound_folder = false;
  std::string menu_title;
  std::vector<std::string> menu;  // its items
  bool menu_separated = false;    // a separator stands under its title
  std::string box_seen;           // the text of a box with only OK
  bool box_titled = false;
  int box_buttons = 0;

 private:
  // The box's text is its static control of id 0xFFFF.
  static std::string box_text(HWND box) {
    wchar_t text[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 1024);
    return narrow(text);
  }

  void answer_menu(HWND menu_window) {
    const std::vector<std::string> entries = menu_entries(menu_window);
    // Its title (a greyed entry), a separator, then its items.
    menu_separated = entries.size() > 1 && entries[1].empty();
    if (!entries.empty()) menu_title = entries.front();
    if (entries.size() > 2) menu.assign(entries.begin() + 2, entries.end());
    // The menu follows the keys of the thread that shows it: down from its
    // top through the title to the item.
    if (case_.menu_choice) {
      for (int i = 0; i < *case_.menu_choice + 2; ++i) press_key(menu_window, VK_DOWN);
      press_key(menu_window, VK_RETURN);
    } else {
      press_key(menu_window, VK_ESCAPE);
    }
  }

  void answer(HWND box) {
    if (GetDlgItem(box, IDYES)) {
      question_seen = true;
      question = box_text(box);
      question_buttons.clear();
      for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (class_name(child) != L"button") continue;
        question_buttons.push_back(narrow(win32::window_text(child)));
        // The default button is the one drawn with the heavy frame.
        if ((GetWindowLongPtrW(child, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
          question_default = narrow(win32::window_text(child));
      }
      const bool yes = case_.answer.value_or(false);
      if (case_.answer_by_click)
        PostMessageW(GetDlgItem(box, yes ? IDYES : IDNO), BM_CLICK, 0, 0);
      else
        press_key(box, yes ? VK_RETURN : VK_ESCAPE);
    } else if (GetDlgItem(box, cmb13) || GetDlgItem(box, edt1)) {
      pick_seen = true;
      pick_title = narrow(win32::window_text(box));
      wchar_t path[MAX_PATH] = {};
      SendMessageW(box, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(path));
      pick_in_sound_folder = std::filesystem::path(path) == sound_folder_;
      if (!pick_) {
        PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        return;
      }
      // The name field is edt1 in older templates, the combo box cmb13 in
      // newer ones.
      const std::wstring name = pick_->wstring();
      for (const int field : {edt1, cmb13})
        SendMessageW(box, CDM_SETCONTROLTEXT, static_cast<WPARAM>(field),
                     reinterpret_cast<LPARAM>(name.c_str()));
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    } else {
      box_seen = box_text(box);
      box_titled = win32::window_text(box) == application_title();
      box_buttons = 0;
      for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (class_name(child) == L"button") ++box_buttons;
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
  }

  void watch() {
    std::set<HWND> answered;
    while (!stop_) {
      for (const bool menus : {false, true})
        for (HWND w = FindWindowW(menus ? L"#32768" : L"#32770", nullptr); w;
             w = FindWindowExW(nullptr, w, menus ? L"#32768" : L"#32770", nullptr)) {
          DWORD owner = 0;
          GetWindowThreadProcessId(w, &owner);
          if (owner != GetCurrentProcessId() || !IsWindowVisible(w) || answered.contains(w))
            continue;
          answered.insert(w);
          if (menus)
            answer_menu(w);
          else
            answer(w);
        }
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
  }

  const WindowCase& case_;
  std::optional<std::filesystem::path> pick_;
  std::filesystem::path sound_folder_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The rows of the board's summary: "Записей: 1 (сирена)" and then one line
// per sound, "  SIREN        4 из     4 блоков  md5 ...", "(не полностью)" at
// its end when blocks are missing.
std::vector<BoardUpload> uploads_of(const std::string& summary) {
  std::istringstream in(summary);
  std::string line;
  std::getline(in, line);
  std::vector<BoardUpload> uploads;
  // The kinds stand in brackets after the count.
  const auto open = line.find(" (");
  if (open == std::string::npos || !line.ends_with(")")) return uploads;
  std::istringstream kinds(line.substr(open + 2, line.size() - open - 3));
  for (std::string kind; std::getline(kinds >> std::ws, kind, ',');)
    uploads.push_back(
        {kind == "пара сообщений" ? std::uint8_t{0x60} : std::uint8_t{0x70}, {}, true});
  std::size_t upload = 0;
  while (std::getline(in, line) && upload < uploads.size()) {
    std::istringstream row(line);
    std::string name, of;
    unsigned received = 0, count = 0;
    if (!(row >> name >> received >> of >> count) || of != "из") continue;
    BoardUpload& u = uploads[upload];
    u.counts.push_back(static_cast<std::uint16_t>(count));
    if (line.find("(не полностью)") != std::string::npos) u.complete = false;
    if (u.counts.size() == (u.command == 0x60 ? 2u : 1u)) ++upload;
  }
  return uploads;
}

// The window as it stood when it went, read as its log's control is
// destroyed.
struct LastSeen {
  HWND upload_buttons[2];
  std::wstring log;
  bool upload_buttons_enabled = false;
};

LRESULT CALLBACK log_kept(HWND memo, UINT message, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR seen) {
  if (message == WM_DESTROY) {
    auto& last = *reinterpret_cast<LastSeen*>(seen);
    last.log = win32::window_text(memo);
    last.upload_buttons_enabled =
        IsWindowEnabled(last.upload_buttons[0]) && IsWindowEnabled(last.upload_buttons[1]);
  }
  return DefSubclassProc(memo, message, w, l);
}

void click(HWND button) {
  SendMessageW(button, BM_CLICK, 0, 0);
}

// Every byte the tap has from the host, once the window is done with the
// line: a marker sent after them comes last.
Bytes host_bytes_of(const LineTap& tap) {
  constexpr std::uint8_t marker = 0xA5;
  serial::open_port(serial::port_paths()[static_cast<std::size_t>(board_com - 1)]);
  EXPECT_TRUE(serial::query_port_state()) << serial::describe(serial::last_port_failure());
  EXPECT_TRUE(serial::send_byte(marker));
  serial::close_port();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{10};
  Bytes bytes = tap.bytes();
  while ((bytes.empty() || bytes.back() != marker) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
    bytes = tap.bytes();
  }
  EXPECT_FALSE(bytes.empty()) << "the marker did not come";
  if (!bytes.empty()) bytes.pop_back();
  return bytes;
}

WindowResult run_case(const WindowCase& c) {
  std::unique_ptr<SimBoard> board;
  std::unique_ptr<LineTap> tap;
  if (c.board == BoardSetup::absent)
    link_com_to_nothing(board_com);
  else if (c.board == BoardSetup::line_tap || c.board == BoardSetup::silent_line_tap)
    tap = std::make_unique<LineTap>(board_com, c.board == BoardSetup::line_tap);
  else if (c.board == BoardSetup::silent)
    board = std::make_unique<SimBoard>(board_com, std::vector<std::string>{"--silent"});
  else if (c.board == BoardSetup::paced)
    board = std::make_unique<SimBoard>(board_com, std::vector<std::string>{"--pace"});
  else if (c.board == BoardSetup::hangs_up)
    board = std::make_unique<SimBoard>(board_com, std::vector<std::string>{"--hang-up-after", "2"});
  else
    board = std::make_unique<SimBoard>(board_com, std::vector<std::string>{});
  WindowResult r;
  TempDir dir;
  const std::filesystem::path folder = dir.path() / widen("Звуки");
  const std::filesystem::path elsewhere = dir.path() / widen("Загрузки");
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(elsewhere);
  std::uint8_t seed = 1;
  std::set<std::string> given;
  for (const SoundSetup& s : c.sounds) {
    make_sound(folder, s, seed++, r);
    given.insert(std::string(s.name));
  }
  std::optional<std::filesystem::path> pick;
  if (c.pick) {
    make_sound(elsewhere, *c.pick, seed++, r);
    pick = elsewhere / widen(c.pick->name);
  }
  std::filesystem::path dropped;
  if (c.drop) {
    make_sound(elsewhere, *c.drop, seed++, r);
    dropped = elsewhere / widen(c.drop->name);
  }

  std::optional<std::uint8_t> last_byte;
  std::optional<Step> stopping;
  // A close asked for from another thread, as the taskbar or another
  // program would, once `close_now` is set; it returns once the window has
  // dealt with it.
  std::thread requester;
  std::atomic<bool> requested{false};
  const HANDLE close_now = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  TForm1 form;
  form.set_sound_folder(folder);
  form.Show();
  LastSeen last{{form.Button3, form.Button6}};
  SetWindowSubclass(form.Memo1, &log_kept, 0, reinterpret_cast<DWORD_PTR>(&last));
  form.clear_log();
  serial::set_trace_hook([&](serial::Direction d, std::span<const std::uint8_t> bytes) {
    if (d != serial::Direction::to_board || bytes.empty()) return;
    last_byte = bytes.back();
    // Once the first block has gone: a press on the close box, Escape, a
    // click on "Выход", a drop or a close from elsewhere, queued as the
    // operator's input would be.
    if (stopping && bytes.size() == serial::block_size) {
      const Step step = *stopping;
      stopping.reset();
      if (step == Step::upload_siren_closing) {
        RECT frame{};
        GetWindowRect(form.Handle, &frame);
        const auto x = static_cast<DWORD>(static_cast<WORD>(frame.right - 8));
        const auto y = static_cast<DWORD>(static_cast<WORD>(frame.top + 8));
        const auto at = static_cast<LPARAM>(x | y << 16);
        PostMessageW(form.Handle, WM_NCLBUTTONDOWN, HTCLOSE, at);
        PostMessageW(form.Handle, WM_NCLBUTTONUP, HTCLOSE, at);
      } else if (step == Step::upload_siren_escape) {
        PostMessageW(form.Button6, WM_KEYDOWN, VK_ESCAPE, 0);
        PostMessageW(form.Button6, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0000001u));
      } else if (step == Step::upload_siren_dropping) {
        PostMessageW(form.Handle, WM_DROPFILES, reinterpret_cast<WPARAM>(drop_of({dropped})), 0);
      } else if (step == Step::upload_siren_close_request) {
        SetEvent(close_now);
      } else {
        PostMessageW(form.Button2, WM_LBUTTONDOWN, MK_LBUTTON, 0);
        PostMessageW(form.Button2, WM_LBUTTONUP, 0, 0);
      }
    }
  });
  Operator person(c, pick, folder);
  for (const Step step : c.steps) {
    if (!form.Handle) break;
    switch (step) {
      case Step::connect:
        click(form.Button1);
        break;
      case Step::upload_messages:
        click(form.Button3);
        break;
      case Step::upload_siren:
        click(form.Button6);
        break;
      case Step::scan:
        click(form.Button5);
        break;
      case Step::exit:
        click(form.Button2);
        break;
      case Step::help:
        click(form.Button4);
        break;
      case Step::close:
        SendMessageW(form.Handle, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
      case Step::drop:
        PostMessageW(form.Handle, WM_DROPFILES, reinterpret_cast<WPARAM>(drop_of({dropped})), 0);
        break;
      case Step::drop_on_siren_button:
      case Step::drop_on_pair_button: {
        const HWND button = step == Step::drop_on_siren_button ? form.Button6 : form.Button3;
        PostMessageW(form.Handle, WM_DROPFILES,
                     reinterpret_cast<WPARAM>(drop_of({dropped}, middle_of(button, form.Handle))),
                     0);
        break;
      }
      case Step::show_tips:
        // The hints window asks the form for a tool's text as it opens.
        tool_text(form.Hints, form.Handle, form.Button3);
        tool_text(form.Hints, form.Handle, form.Button6);
        break;
      case Step::add_later:
        for (const SoundSetup& s : c.later) {
          make_sound(folder, s, seed++, r);
          given.insert(std::string(s.name));
        }
        break;
      case Step::upload_siren_close_request:
        // Waiting already, so the request comes as soon as the block is out.
        requester = std::thread([&, window = form.Handle] {
          if (WaitForSingleObject(close_now, 30000) == WAIT_OBJECT_0) {
            DWORD_PTR result = 0;
            SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_NORMAL, 30000, &result);
          }
          requested = true;
        });
        [[fallthrough]];
      case Step::upload_siren_closing:
      case Step::upload_siren_escape:
      case Step::upload_siren_exit:
      case Step::upload_siren_dropping:
        stopping = step;
        click(form.Button6);
        break;
    }
    // What the program's message loop would run now: a close request kept
    // for the end of the upload, a drop.
    for (MSG msg; PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (requester.joinable()) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{30};
      while (!requested && std::chrono::steady_clock::now() < until) {
        for (MSG msg; PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&msg);
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
      }
      requester.join();
    }
  }
  person.finish();
  CloseHandle(close_now);
  r.question_seen = person.question_seen;
  r.pick_seen = person.pick_seen;
  r.question = person.question;
  r.question_buttons = person.question_buttons;
  r.question_default = person.question_default;
  r.pick_title = person.pick_title;
  r.pick_in_sound_folder = person.pick_in_sound_folder;
  r.menu = person.menu;
  r.menu_title = person.menu_title;
  // The title stands above the items, a separator between.
  if (!r.menu.empty()) {
    EXPECT_TRUE(person.menu_separated);
  }
  r.box = person.box_seen;
  r.box_titled = person.box_titled;
  r.box_buttons = person.box_buttons;

  if (form.Handle && IsWindowVisible(form.PortBalloon))
    for (HWND button : {form.Button3, form.Button6})
      if (std::string text = tool_text(form.PortBalloon, form.Handle, button); !text.empty()) {
        r.balloon = test::with_drop_named(text, narrow(dropped.wstring()));
        RECT balloon{}, window{}, overlap{};
        GetWindowRect(form.PortBalloon, &balloon);
        GetWindowRect(form.Handle, &window);
        r.balloon_clear_of_window = !IntersectRect(&overlap, &balloon, &window);
      }
  if (form.Handle && c.messages_tip)
    r.messages_tip = tool_text(form.Hints, form.Handle, form.Button3);
  if (form.Handle && c.siren_tip) r.siren_tip = tool_text(form.Hints, form.Handle, form.Button6);

  serial::set_trace_hook({});
  r.window_open = form.Handle != nullptr;
  r.log = lines_of(form.Handle ? win32::window_text(form.Memo1) : last.log);
  for (std::string& line : r.log) line = test::with_drop_named(line, narrow(dropped.wstring()));
  r.upload_buttons_enabled = form.Handle
                                 ? IsWindowEnabled(form.Button3) && IsWindowEnabled(form.Button6)
                                 : last.upload_buttons_enabled;
  if (form.Handle) RemoveWindowSubclass(form.Memo1, &log_kept, 0);
  r.port_open = serial::port_is_open();
  serial::close_port();
  if (board) {
    r.uploads = uploads_of(board->stop());
    for (const BoardUpload& u : r.uploads) {
      if (!u.complete) continue;
      for (const char* slot : u.command == 0x60 ? std::vector<const char*>{"PPK1", "PPK2"}
                                                : std::vector<const char*>{"SIREN"}) {
        const std::string name = std::string(slot) + ".wav";
        const std::filesystem::path file = folder / widen(name);
        if (!std::filesystem::exists(file) ||
            test::read_board_sound(file).samples != board->received(slot))
          r.sent_not_as_filed.push_back(name);
      }
    }
  }
  if (tap) r.host_bytes = host_bytes_of(*tap);
  r.last_host_byte = last_byte;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = narrow(entry.path().filename().wstring());
    if (!given.contains(name)) r.new_files.push_back(name);
    r.in_folder[name] = file_bytes(entry.path());
  }
  std::sort(r.new_files.begin(), r.new_files.end());
  r.outside_unchanged = true;
  for (const std::optional<SoundSetup>& s : {c.pick, c.drop})
    if (s && file_bytes(elsewhere / widen(s->name)) != r.given[std::string(s->name)])
      r.outside_unchanged = false;
  r.folder = narrow(folder.wstring());
  r.separator = '\\';
  return r;
}

class WindowCases : public testing::TestWithParam<WindowCase> {
 protected:
  void TearDown() override {
    serial::set_trace_hook({});
    serial::close_port();
  }
};

TEST_P(WindowCases, GoAsTheTableSays) {
  test::check_case(GetParam(), run_case(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Shared, WindowCases, testing::ValuesIn(test::window_cases()),
                         test::CaseName{});

}  // namespace
}  // namespace zapis::wintest
