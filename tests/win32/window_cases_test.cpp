// The table of window cases both windows share (tests/support), run through
// the Win32 window under Wine: the board is the simulator as COM5, the
// operator's clicks are the buttons' own, and the question box and the open
// dialog are answered where they come up, from a second thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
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
#include "support/window_cases.h"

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

void make_sound(const std::filesystem::path& folder, const SoundSetup& s, std::uint8_t seed) {
  if (s.kind == SoundKind::not_sound) {
    write_file(folder / widen(s.name), {'h', 'i', '\n'});
    return;
  }
  write_file(folder / widen(s.name), s.kind == SoundKind::sixteen_bit
                                         ? test::sixteen_bit_wav()
                                         : board_wav(sample_blocks(s.blocks, seed)));
}

// `file` as Explorer hands it to the window it is let go on, at `at` in
// that window's client area.
HDROP drop_at(const std::filesystem::path& file, POINT at) {
  std::wstring names = file.wstring();
  names.append(2, L'\0');
  const std::size_t size = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
  const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->pt = at;
  drop->fNC = FALSE;
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(),
              names.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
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
// nothing), an open dialog gets the case's pick or is cancelled, an error
// box is closed, a slot menu gets the case's choice or is dismissed. Each
// is counted as seen.
class Operator {
 public:
  Operator(std::optional<bool> answer, std::optional<std::filesystem::path> pick,
           std::optional<int> menu_choice)
      : answer_(answer),
        pick_(std::move(pick)),
        menu_choice_(menu_choice),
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
  // The last question's text, and the last menu's title and items; read
  // once the watch has ended.
  std::string question;
  std::string menu_title;
  std::vector<std::string> menu;

 private:
  static void press(HWND window, WPARAM key) {
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    HWND target = window;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &gui) && gui.hwndFocus)
      target = gui.hwndFocus;
    PostMessageW(target, WM_KEYDOWN, key, 0);
    PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
  }

  void answer(HWND box) {
    if (GetDlgItem(box, IDYES)) {
      question_seen = true;
      // The box's text is its static control of id 0xFFFF.
      wchar_t text[1024] = {};
      GetDlgItemTextW(box, 0xFFFF, text, 1024);
      question = narrow(text);
      press(box, answer_.value_or(false) ? VK_RETURN : VK_ESCAPE);
    } else if (GetDlgItem(box, cmb13) || GetDlgItem(box, edt1)) {
      pick_seen = true;
      if (!pick_) {
        PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        return;
      }
      const std::wstring name = pick_->wstring();
      for (const int field : {edt1, cmb13})
        SendMessageW(box, CDM_SETCONTROLTEXT, static_cast<WPARAM>(field),
                     reinterpret_cast<LPARAM>(name.c_str()));
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    } else {
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
  }

  // A slot menu: its title (a greyed entry), a separator, then its items.
  void choose(HWND menu_window) {
    const auto handle = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
    std::vector<std::string> entries;
    for (int i = 0; i < GetMenuItemCount(handle); ++i) {
      wchar_t text[128] = {};
      GetMenuStringW(handle, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
      entries.push_back(narrow(text));
    }
    if (entries.size() >= 2) {
      menu_title = entries.front();
      menu.assign(entries.begin() + 2, entries.end());
    }
    // The menu follows the keys of the thread that shows it: down from its
    // top through the title to the item.
    if (!menu_choice_) {
      press(menu_window, VK_ESCAPE);
      return;
    }
    for (int i = 0; i < *menu_choice_ + 2; ++i) press(menu_window, VK_DOWN);
    press(menu_window, VK_RETURN);
  }

  void watch() {
    std::set<HWND> answered;
    while (!stop_) {
      for (HWND w = FindWindowW(L"#32768", nullptr); w;
           w = FindWindowExW(nullptr, w, L"#32768", nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner != GetCurrentProcessId() || !IsWindowVisible(w) || answered.contains(w)) continue;
        answered.insert(w);
        choose(w);
      }
      for (HWND w = FindWindowW(L"#32770", nullptr); w;
           w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner != GetCurrentProcessId() || !IsWindowVisible(w) || answered.contains(w)) continue;
        answered.insert(w);
        answer(w);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
  }

  std::optional<bool> answer_;
  std::optional<std::filesystem::path> pick_;
  std::optional<int> menu_choice_;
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

// The text the balloon holds for the tool that is `control` on `form`.
std::string tool_text(HWND tooltips, HWND form, HWND control) {
  wchar_t text[512] = {};
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND;
  tool.hwnd = form;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = text;
  SendMessageW(tooltips, TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&tool));
  return narrow(text);
}

void click(HWND button) {
  SendMessageW(button, BM_CLICK, 0, 0);
}

WindowResult run_case(const WindowCase& c) {
  std::unique_ptr<SimBoard> board;
  if (c.board == BoardSetup::absent)
    link_com_to_nothing(board_com);
  else if (c.board == BoardSetup::silent)
    board = std::make_unique<SimBoard>(board_com, std::vector<std::string>{"--silent"});
  else if (c.board == BoardSetup::paced)
    board = std::make_unique<SimBoard>(board_com, std::vector<std::string>{"--pace"});
  else if (c.board == BoardSetup::hangs_up)
    board = std::make_unique<SimBoard>(board_com, std::vector<std::string>{"--hang-up-after", "2"});
  else
    board = std::make_unique<SimBoard>(board_com, std::vector<std::string>{});
  TempDir dir;
  const std::filesystem::path folder = dir.path() / widen("Звуки");
  const std::filesystem::path elsewhere = dir.path() / widen("Загрузки");
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(elsewhere);
  std::uint8_t seed = 1;
  std::set<std::string> given;
  for (const SoundSetup& s : c.sounds) {
    make_sound(folder, s, seed++);
    given.insert(std::string(s.name));
  }
  std::optional<std::filesystem::path> pick;
  if (c.pick) {
    make_sound(elsewhere, *c.pick, seed++);
    pick = elsewhere / widen(c.pick->name);
  }
  std::filesystem::path dropped;
  if (c.drop) {
    make_sound(elsewhere, *c.drop, seed++);
    dropped = elsewhere / widen(c.drop->name);
  }

  WindowResult r;
  std::optional<std::uint8_t> last_byte;
  std::optional<Step> stopping;
  TForm1 form;
  form.set_sound_folder(folder);
  form.Show();
  LastSeen last{{form.Button3, form.Button6}};
  SetWindowSubclass(form.Memo1, &log_kept, 0, reinterpret_cast<DWORD_PTR>(&last));
  form.clear_log();
  serial::set_trace_hook([&](serial::Direction d, std::span<const std::uint8_t> bytes) {
    if (d != serial::Direction::to_board || bytes.empty()) return;
    last_byte = bytes.back();
    // Once the first block has gone: a press on the close box, Escape or a
    // click on "Выход", queued as the operator's input would be.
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
      } else {
        PostMessageW(form.Button2, WM_LBUTTONDOWN, MK_LBUTTON, 0);
        PostMessageW(form.Button2, WM_LBUTTONUP, 0, 0);
      }
    }
  });
  {
    Operator person(c.answer, pick, c.menu_choice);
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
        case Step::upload_siren_closing:
        case Step::upload_siren_escape:
        case Step::upload_siren_exit:
          stopping = step;
          click(form.Button6);
          break;
        case Step::drop_on_siren_button:
        case Step::drop_on_pair_button: {
          const HWND button = step == Step::drop_on_siren_button ? form.Button6 : form.Button3;
          PostMessageW(form.Handle, WM_DROPFILES,
                       reinterpret_cast<WPARAM>(drop_at(dropped, middle_of(button, form.Handle))),
                       0);
          break;
        }
      }
      // What the program's message loop would run now: a close request
      // kept for the end of the upload.
      for (MSG msg; PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    r.question_seen = person.question_seen;
    r.pick_seen = person.pick_seen;
    person.finish();
    r.question = person.question;
    r.menu = person.menu;
    r.menu_title = person.menu_title;
  }
  if (form.Handle && IsWindowVisible(form.PortBalloon))
    for (HWND button : {form.Button3, form.Button6})
      if (std::string text = tool_text(form.PortBalloon, form.Handle, button); !text.empty())
        r.balloon = test::with_drop_named(text, narrow(dropped.wstring()));

  serial::set_trace_hook({});
  r.window_open = form.Handle != nullptr;
  r.log = lines_of(form.Handle ? win32::window_text(form.Memo1) : last.log);
  for (std::string& line : r.log) line = test::with_drop_named(line, narrow(dropped.wstring()));
  r.upload_buttons_enabled = form.Handle
                                 ? IsWindowEnabled(form.Button3) && IsWindowEnabled(form.Button6)
                                 : last.upload_buttons_enabled;
  if (form.Handle) RemoveWindowSubclass(form.Memo1, &log_kept, 0);
  serial::close_port();
  if (board) r.uploads = uploads_of(board->stop());
  r.last_host_byte = last_byte;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = narrow(entry.path().filename().wstring());
    if (!given.contains(name)) r.new_files.push_back(name);
  }
  std::sort(r.new_files.begin(), r.new_files.end());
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
