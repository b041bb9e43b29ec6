// The Win32 window under Wine on a virtual X display: built from the form
// description, its clicks bound to the procedures (against the simulated
// board), the port named in the port list, the reason a port cannot be used,
// the window while a handler runs (cursor, input, repaints), the program on
// its own (its start arguments, --version), a drop while another's menu is
// up, a sound's problem at its button and the tips' pictures. What both
// windows do alike runs from the shared table (window_cases_test.cpp).
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

#include "app/form1.h"
#include "app/win32/Unit1.h"
#include "base/text_win32.h"
#include "base/version.h"
#include "linux_side.h"
#include "protocol/wire.h"
#include "serial/channel.h"
#include "support.h"
#include "support/board_sound.h"
#include "window_input.h"

namespace zapis::wintest {
namespace {

namespace form1 = app::form1;
using win32::narrow;
using win32::widen;
using win32::window_text;

// The lines of a log's text, its no-break spaces (which keep numbers with
// their units) read as spaces, as Qt's log gives its plain text: the test of
// those reads the control itself.
Lines lines_of(std::string text) {
  for (std::size_t at; (at = text.find("\xc2\xa0")) != std::string::npos;) text.replace(at, 2, " ");
  Lines lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

Lines memo_lines(const TForm1& form) {
  return lines_of(narrow(window_text(form.Memo1)));
}

Lines last_lines(const TForm1& form, std::size_t n) {
  const Lines all = memo_lines(form);
  return Lines(all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end());
}

void click(HWND button) {
  SendMessageW(button, BM_CLICK, 0, 0);
}

// Runs what waits in the queue, as the program's message loop would.
void run_queued_messages() {
  for (MSG msg; PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

LPARAM packed(int x, int y) {
  return static_cast<LPARAM>(static_cast<DWORD>(static_cast<WORD>(x)) |
                             static_cast<DWORD>(static_cast<WORD>(y)) << 16);
}

const wchar_t* expected_class(form1::Kind kind) {
  switch (kind) {
    case form1::Kind::label:
      return L"static";
    case form1::Kind::push_button:
      return L"button";
    case form1::Kind::combo_box:
      return L"combobox";
    case form1::Kind::memo:
      return L"edit";
    case form1::Kind::progress_bar:
      return L"msctls_progress32";
  }
  return L"";
}

// The control's place in its parent's client area.
RECT place_of(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  MapWindowPoints(nullptr, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

LOGFONTW font_of(HWND w) {
  LOGFONTW lf{};
  const auto font = reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0));
  GetObjectW(font, sizeof lf, &lf);
  return lf;
}

int text_width(HWND w, const std::wstring& text) {
  const HDC dc = GetDC(w);
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(w, dc);
  return size.cx;
}

// Set on the window's thread when the first block of an upload goes to the
// board, so another thread can act inside the upload.
class BlockEvent {
 public:
  BlockEvent() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    serial::set_trace_hook(
        [event = event_](serial::Direction d, std::span<const std::uint8_t> bytes) {
          if (d == serial::Direction::to_board && bytes.size() == serial::block_size)
            SetEvent(event);
        });
  }
  ~BlockEvent() {
    serial::set_trace_hook({});
    CloseHandle(event_);
  }
  BlockEvent(const BlockEvent&) = delete;
  BlockEvent& operator=(const BlockEvent&) = delete;

  // Returns once the block is out, or after 30 seconds, when the upload
  // has gone wrong anyway and the test's own checks say how.
  void wait() const { WaitForSingleObject(event_, 30000); }

 private:
  HANDLE event_;
};

class Window : public testing::Test {
 protected:
  void TearDown() override { serial::close_port(); }
  int scaled(const TForm1& form, int pixels) const {
    return MulDiv(pixels, static_cast<int>(form.dpi()), form1::design_dpi);
  }
};

TEST_F(Window, IsBuiltFromTheFormDescription) {
  TForm1 form;
  ASSERT_NE(form.Handle, nullptr);
  // scripts/test-windows runs this once more with the display set to 144 dpi.
  if (const char* dpi = std::getenv("ZAPIS_EXPECT_DPI")) {
    EXPECT_EQ(form.dpi(), static_cast<UINT>(std::atoi(dpi)));
  }
  SCOPED_TRACE("at " + std::to_string(form.dpi()) + " dpi");
  EXPECT_EQ(window_text(form.Handle), L"Запись звуковых сообщений");
  RECT client{};
  GetClientRect(form.Handle, &client);
  EXPECT_EQ(client.right, scaled(form, 423));
  EXPECT_EQ(client.bottom, scaled(form, 245));
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(form.Handle, GWL_STYLE));
  for (DWORD bit :
       {DWORD{WS_THICKFRAME}, DWORD{WS_SYSMENU}, DWORD{WS_MINIMIZEBOX}, DWORD{WS_MAXIMIZEBOX}})
    EXPECT_TRUE(style & bit) << std::hex << bit;
  EXPECT_EQ(GetClassLongPtrW(form.Handle, GCLP_HBRBACKGROUND),
            reinterpret_cast<LONG_PTR>(GetSysColorBrush(COLOR_BTNFACE)));
  // The program's own icon, from its resources, in both sizes.
  EXPECT_NE(GetClassLongPtrW(form.Handle, GCLP_HICON), 0);
  EXPECT_NE(GetClassLongPtrW(form.Handle, GCLP_HICONSM), 0);

  HWND below = nullptr;  // stacking order: each control after the one before
  for (const form1::Control& c : form1::controls) {
    SCOPED_TRACE(std::string(c.name));
    const HWND w = form.control(c.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(GetParent(w), form.Handle);
    EXPECT_EQ(class_name(w), expected_class(c.kind));
    const RECT r = place_of(w);
    EXPECT_EQ(r.left, scaled(form, c.left));
    EXPECT_EQ(r.top, scaled(form, c.top));
    EXPECT_EQ(r.right - r.left, scaled(form, c.width));
    // A drop-down combo box is as high as its font makes its text field.
    if (c.kind == form1::Kind::combo_box) {
      EXPECT_NEAR(r.bottom - r.top, scaled(form, c.height), scaled(form, 3));
    } else {
      EXPECT_EQ(r.bottom - r.top, scaled(form, c.height));
    }
    EXPECT_EQ(IsWindowEnabled(w) != FALSE, c.enabled);
    EXPECT_TRUE(IsWindowVisible(w) || !IsWindowVisible(form.Handle));
    if (below) {
      EXPECT_EQ(GetWindow(below, GW_HWNDNEXT), w);
    }
    below = w;

    const form1::Font font = c.font.value_or(form1::font);
    const LOGFONTW lf = font_of(w);
    EXPECT_EQ(narrow(lf.lfFaceName), font.family);
    // Set a little smaller only where this system's face would cut a caption.
    EXPECT_LE(-lf.lfHeight, scaled(form, font.pixel_height));
    EXPECT_GE(-lf.lfHeight, scaled(form, font.pixel_height) - 3);

    const auto own_style = static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE));
    switch (c.kind) {
      case form1::Kind::label:
        EXPECT_EQ(window_text(w), widen(c.text));
        EXPECT_LE(text_width(w, widen(c.text)), scaled(form, c.width));
        break;
      case form1::Kind::push_button:
        EXPECT_EQ(window_text(w), widen(c.text));
        EXPECT_LE(text_width(w, widen(c.text)), scaled(form, c.width) - 6);
        EXPECT_FALSE(own_style & BS_DEFPUSHBUTTON);
        break;
      case form1::Kind::combo_box: {
        EXPECT_EQ(own_style & 3, DWORD{CBS_DROPDOWN});  // a list with a text field
        ASSERT_EQ(SendMessageW(w, CB_GETCOUNT, 0, 0), static_cast<LRESULT>(c.items.size()));
        for (std::size_t i = 0; i < c.items.size(); ++i) {
          wchar_t item[16] = {};
          SendMessageW(w, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
          EXPECT_EQ(narrow(item), c.items[i]);
        }
        EXPECT_EQ(SendMessageW(w, CB_GETCURSEL, 0, 0), c.selected_item);
        EXPECT_EQ(narrow(window_text(w)), c.text);
        break;
      }
      case form1::Kind::memo:
        EXPECT_TRUE(own_style & ES_MULTILINE);
        EXPECT_TRUE(own_style & WS_VSCROLL);
        EXPECT_FALSE(own_style & ES_AUTOHSCROLL);  // long lines wrap
        EXPECT_FALSE(own_style & ES_READONLY);
        break;
      case form1::Kind::progress_bar: {
        PBRANGE range{};
        SendMessageW(w, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
        EXPECT_EQ(range.iLow, form1::progress_min);
        EXPECT_EQ(range.iHigh, form1::progress_max);
        EXPECT_EQ(SendMessageW(w, PBM_GETPOS, 0, 0), 0);
        break;
      }
    }
  }
}

TEST_F(Window, MovedToAMonitorOfAnotherDensityItIsLaidOutAgain) {
  TForm1 form;
  const UINT dpi = form.dpi() == 144 ? 96 : 144;
  RECT suggested{};
  GetWindowRect(form.Handle, &suggested);
  SendMessageW(form.Handle, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
               reinterpret_cast<LPARAM>(&suggested));
  ASSERT_EQ(form.dpi(), dpi);
  for (const form1::Control& c : form1::controls) {
    SCOPED_TRACE(std::string(c.name));
    const HWND w = form.control(c.name);
    const RECT r = place_of(w);
    EXPECT_EQ(r.left, scaled(form, c.left));
    EXPECT_EQ(r.top, scaled(form, c.top));
    EXPECT_EQ(r.right - r.left, scaled(form, c.width));
    const int height = scaled(form, c.font.value_or(form1::font).pixel_height);
    EXPECT_LE(-font_of(w).lfHeight, height);
    EXPECT_GE(-font_of(w).lfHeight, height - 3);
  }
}

TEST_F(Window, TabOrderRunsThroughTheEnabledControlsAsTheFormNumbersThem) {
  TForm1 form;
  std::vector<const form1::Control*> expected;
  for (const form1::Control& c : form1::controls)
    if (c.tab_order >= 0 && c.enabled && c.kind != form1::Kind::progress_bar)
      expected.push_back(&c);
  std::sort(expected.begin(), expected.end(),
            [](auto* a, auto* b) { return a->tab_order < b->tab_order; });
  std::vector<std::string_view> want, got;
  for (auto* c : expected) want.push_back(c->name);
  HWND w = GetNextDlgTabItem(form.Handle, nullptr, FALSE);
  for (std::size_t i = 0; w && i < expected.size(); ++i) {
    for (const form1::Control& c : form1::controls)
      if (form.control(c.name) == w) got.push_back(c.name);
    w = GetNextDlgTabItem(form.Handle, w, FALSE);
  }
  EXPECT_EQ(got, want);
}

TEST_F(Window, TabLeavesTheLogForTheNextControl) {
  TForm1 form;
  form.Show();
  SetForegroundWindow(form.Handle);
  SetFocus(form.Memo1);
  ASSERT_EQ(GetFocus(), form.Memo1);
  // The keys as the program's message loop hands them to the dialog manager.
  MSG tab{form.Memo1, WM_KEYDOWN, VK_TAB, 0, 0, {}};
  EXPECT_TRUE(IsDialogMessageW(form.Handle, &tab));
  EXPECT_EQ(GetFocus(), form.Button4);  // Button3 is disabled, the bar takes no focus
  SetFocus(form.Memo1);
  MSG letter{form.Memo1, WM_CHAR, L'x', 0, 0, {}};
  IsDialogMessageW(form.Handle, &letter);
  EXPECT_EQ(GetFocus(), form.Memo1);
  EXPECT_EQ(last_lines(form, 1), Lines{"-------------x"});
}

TEST_F(Window, HintsAreThoseOfTheUploadButtonsAndShowWhileTheyAreDisabled) {
  TForm1 form;
  ASSERT_NE(form.Hints, nullptr);
  // Every tool of the hints window, by the control it covers.
  std::map<std::string, std::string> shown_on_button, shown_on_place;
  const auto count = SendMessageW(form.Hints, TTM_GETTOOLCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.lpszText = text;
    ASSERT_TRUE(SendMessageW(form.Hints, TTM_ENUMTOOLSW, static_cast<WPARAM>(i),
                             reinterpret_cast<LPARAM>(&tool)));
    // The text as the tip would show it now: an upload button's is asked for
    // as it opens, and its first line is the form's hint.
    tool.lpszText = text;
    SendMessageW(form.Hints, TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tool));
    const std::string shown = narrow(text);
    const std::string first_line = shown.substr(0, shown.find('\n'));
    for (const form1::Control& c : form1::controls) {
      const HWND w = form.control(c.name);
      const RECT r = place_of(w);
      if ((tool.uFlags & TTF_IDISHWND) && reinterpret_cast<HWND>(tool.uId) == w)
        shown_on_button[std::string(c.name)] = first_line;
      if (!(tool.uFlags & TTF_IDISHWND) && EqualRect(&tool.rect, &r))
        shown_on_place[std::string(c.name)] = first_line;
    }
  }
  const std::map<std::string, std::string> hints{
      {"Button3", "Записывает звуки сообщений 1 и 2 в блок ЗВЕНТАР"},
      {"Button6", "Записывает в ЗВЕНТАР звук СИРЕНЫ"}};
  EXPECT_EQ(shown_on_button, hints);
  EXPECT_EQ(shown_on_place, hints);
}

TEST_F(Window, ProgressHoldsWithinItsRange) {
  TForm1 form;
  struct Step {
    int set, reads;
  };
  for (const Step s : {Step{50, 50}, Step{101, 100}, Step{100, 100}, Step{-1, 0}, Step{0, 0}}) {
    form.set_progress(s.set);
    EXPECT_EQ(form.progress(), s.reads) << "set " << s.set;
    EXPECT_EQ(SendMessageW(form.ProgressBar1, PBM_GETPOS, 0, 0), s.reads);
  }
}

TEST_F(Window, CreationScansThePortsAndTheBoardsPortIsListed) {
  SimBoard board(board_com);
  TForm1 form;
  EXPECT_EQ(memo_lines(form), (Lines{"Доступные порты", "COM5", "-------------"}));
  // The scan leaves no port open: the board's port is free for a connect.
  EXPECT_FALSE(serial::port_is_open());
}

TEST_F(Window, ConnectAndUploadClicksRunTheirProceduresAndTheBoardGetsTheSounds) {
  SimBoard board(board_com);
  TempDir dir;
  const Bytes ppk1 = sample_blocks(3, 1), ppk2 = sample_blocks(2, 2), siren = sample_blocks(4, 3);
  write_file(dir / "PPK1.wav", board_wav(ppk1));
  write_file(dir / "PPK2.wav", board_wav(ppk2));
  write_file(dir / "SIREN.wav", board_wav(siren));
  WorkingFolder here(dir.path());

  TForm1 form;
  form.Show(SW_SHOWNOACTIVATE);
  click(form.Button3);  // disabled: nothing happens
  EXPECT_EQ(last_lines(form, 1), Lines{"-------------"});

  click(form.Button1);
  EXPECT_EQ(last_lines(form, 3), (Lines{"Подключение...", "Запрос...", "Подключено"}));
  EXPECT_TRUE(IsWindowEnabled(form.Button3));
  EXPECT_TRUE(IsWindowEnabled(form.Button6));

  click(form.Button3);
  EXPECT_EQ(last_lines(form, 1), Lines{"Записано"});
  EXPECT_EQ(form.progress(), 0);
  click(form.Button6);
  EXPECT_EQ(last_lines(form, 1), Lines{"Записано"});

  serial::close_port();
  board.stop();
  EXPECT_EQ(board.received("PPK1"), ppk1);
  EXPECT_EQ(board.received("PPK2"), ppk2);
  EXPECT_EQ(board.received("SIREN"), siren);
}

TEST_F(Window, RepaintsWhileAnUploadRuns) {
  SimBoard board(board_com, {"--block-delay-ms", "40"});
  TempDir dir;
  write_file(dir / "SIREN.wav", board_wav(sample_blocks(25, 6)));
  WorkingFolder here(dir.path());
  TForm1 form;
  form.Show(SW_SHOWNOACTIVATE);
  UpdateWindow(form.Handle);
  click(form.Button1);
  ASSERT_EQ(last_lines(form, 1), Lines{"Подключено"});

  // Another thread spoils the log's picture while the upload runs and
  // watches whether the window's own thread paints it again meanwhile.
  std::atomic<bool> uploading{true};
  std::atomic<bool> painted_meanwhile{false};
  const BlockEvent first_block;
  std::thread watcher([&] {
    first_block.wait();
    InvalidateRect(form.Memo1, nullptr, TRUE);
    while (uploading && !painted_meanwhile) {
      if (!GetUpdateRect(form.Memo1, nullptr, FALSE) && uploading) painted_meanwhile = true;
      std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
  });
  click(form.Button6);
  uploading = false;
  watcher.join();
  EXPECT_EQ(last_lines(form, 1), Lines{"Записано"});
  EXPECT_TRUE(painted_meanwhile);
}

TEST_F(Window, ThePortIsTheOneTheListsFieldNamesInAnyCase) {
  SimBoard board(board_com);
  TForm1 form;
  struct Typed {
    const wchar_t* text;
    Lines log;  // the last two lines
    serial::PortError reason;
  };
  const Lines connected{"Запрос...", "Подключено"};
  const Lines error{"Подключение...", "Ошибка"};
  for (const Typed& t : {Typed{L"com5 ", connected, serial::PortError::none},
                         Typed{L" COM5", connected, serial::PortError::none},
                         // Past the list: tried as Windows' own \\.\COM55.
                         Typed{L"COM55", error, serial::PortError::not_found},
                         Typed{L"COM257", error, serial::PortError::not_selected},
                         Typed{L"", error, serial::PortError::not_selected}}) {
    SCOPED_TRACE("typed \"" + narrow(t.text) + "\"");
    // COM1 was chosen from the list before the name was typed over it.
    SendMessageW(form.ComboBox1, CB_SETCURSEL, 0, 0);
    SetWindowTextW(form.ComboBox1, t.text);
    click(form.Button1);
    EXPECT_EQ(last_lines(form, 2), t.log);
    EXPECT_EQ(serial::last_port_failure().kind, t.reason);
  }
}

// The tool of the hints window that the mouse at `at` in the dropped-down
// port list is over, with its text; id -1 when there is none.
struct ListTool {
  INT_PTR id = -1;
  std::string text;
};
ListTool port_list_tool_at(const TForm1& form, POINT at) {
  wchar_t text[512] = {};
  TTHITTESTINFOW hit{};
  hit.hwnd = form.PortList;
  hit.pt = at;
  hit.ti.cbSize = sizeof hit.ti;
  hit.ti.lpszText = text;
  if (!SendMessageW(form.Hints, TTM_HITTESTW, 0, reinterpret_cast<LPARAM>(&hit))) return {};
  return {static_cast<INT_PTR>(hit.ti.uId), narrow(text)};
}

TEST_F(Window, EachPortEntryShowsTheDeviceItsSlotNamesWhereItStandsInTheList) {
  SimBoard board(board_com);
  TForm1 form;
  form.Show(SW_SHOWNOACTIVATE);
  ASSERT_NE(form.Hints, nullptr);
  ASSERT_NE(form.PortList, nullptr);
  SendMessageW(form.ComboBox1, CB_SHOWDROPDOWN, TRUE, 0);
  // Scrolled, as the operator may scroll it: the entries' places move, and
  // so must the tips. Wine's SetupAPI knows nothing of the linked ports, so
  // each tip is the device alone.
  for (const int top : {0, board_slot}) {
    SendMessageW(form.PortList, LB_SETTOPINDEX, static_cast<WPARAM>(top), 0);
    for (const int entry : {top, top + 1}) {
      RECT place{};
      ASSERT_NE(SendMessageW(form.PortList, LB_GETITEMRECT, static_cast<WPARAM>(entry),
                             reinterpret_cast<LPARAM>(&place)),
                LB_ERR);
      const POINT centre{(place.left + place.right) / 2, (place.top + place.bottom) / 2};
      SendMessageW(form.PortList, WM_MOUSEMOVE, 0, packed(centre.x, centre.y));
      const ListTool tool = port_list_tool_at(form, centre);
      EXPECT_EQ(tool.id, entry) << "top " << top;
      EXPECT_EQ(tool.text, "\\\\.\\COM" + std::to_string(entry + 1)) << "top " << top;
    }
  }
  SendMessageW(form.ComboBox1, CB_SHOWDROPDOWN, FALSE, 0);
}

TEST_F(Window, APortThatCannotBeUsedIsShownAtThePortListUntilTheNextConnect) {
  link_com_to_plain_file(board_com);
  TForm1 form;
  form.Show(SW_SHOWNOACTIVATE);
  const HWND field = FindWindowExW(form.ComboBox1, nullptr, L"Edit", nullptr);
  ASSERT_NE(field, nullptr);
  ASSERT_NE(form.PortBalloon, nullptr);
  click(form.Button1);
  EXPECT_EQ(last_lines(form, 2), (Lines{"Подключение...", "Ошибка"}));
  const std::string reason = serial::describe(serial::last_port_failure());
  EXPECT_TRUE(reason.starts_with("Не последовательный порт: ")) << reason;
  EXPECT_EQ(tool_text(form.PortBalloon, form.Handle, form.ComboBox1), reason);
  EXPECT_TRUE(IsWindowVisible(form.PortBalloon));
  EXPECT_EQ(tool_text(form.Hints, form.Handle, form.ComboBox1), reason);
  EXPECT_EQ(tool_text(form.Hints, form.Handle, field), reason);
  // The entry keeps its own tip.
  wchar_t entry_tip[512] = {};
  TTTOOLINFOW entry{};
  entry.cbSize = sizeof entry;
  entry.hwnd = form.PortList;
  entry.uId = board_slot;
  entry.lpszText = entry_tip;
  SendMessageW(form.Hints, TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&entry));
  EXPECT_EQ(narrow(entry_tip), "\\\\.\\COM5");

  SimBoard board(board_com);
  click(form.Button1);
  EXPECT_EQ(last_lines(form, 1), Lines{"Подключено"});
  EXPECT_FALSE(IsWindowVisible(form.PortBalloon));
  EXPECT_EQ(tool_text(form.Hints, form.Handle, form.ComboBox1), "");
  EXPECT_EQ(tool_text(form.Hints, form.Handle, field), "");
}

TEST_F(Window, ShowsTheWaitCursorWhileAHandlerRunsAndNotAfter) {
  SimBoard board(board_com);
  TForm1 form;
  form.Show(SW_SHOWNOACTIVATE);
  const HCURSOR wait = LoadCursorW(nullptr, MAKEINTRESOURCEW(32514));  // IDC_WAIT
  // At each byte the connect sends: the cursor, and the cursor once the
  // mouse has moved onto the log, which asks for its I-beam.
  std::vector<bool> waiting;
  serial::set_trace_hook([&](serial::Direction d, std::span<const std::uint8_t>) {
    if (d != serial::Direction::to_board) return;
    waiting.push_back(GetCursor() == wait);
    SendMessageW(form.Memo1, WM_SETCURSOR, reinterpret_cast<WPARAM>(form.Memo1),
                 packed(HTCLIENT, WM_MOUSEMOVE));
    waiting.push_back(GetCursor() == wait);
  });
  click(form.Button1);
  serial::set_trace_hook({});
  EXPECT_EQ(last_lines(form, 1), Lines{"Подключено"});
  EXPECT_EQ(waiting, std::vector<bool>(4, true));  // the end byte, the attention byte
  EXPECT_NE(GetCursor(), wait);
}

// A modal window of this process that a step puts up (a message box, the
// open dialog, a menu), found and answered from a second thread while the
// window's thread waits in it.
class ModalAnswer {
 public:
  // Waits up to 30 seconds for a shown window of `window_class` of this
  // process, then runs `answer` on it; `answer` is not run when none shows.
  ModalAnswer(const wchar_t* window_class, std::function<void(HWND)> answer)
      : thread_([window_class, answer = std::move(answer), this] {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
          while (std::chrono::steady_clock::now() < deadline) {
            for (HWND w = FindWindowW(window_class, nullptr); w;
                 w = FindWindowExW(nullptr, w, window_class, nullptr)) {
              DWORD owner = 0;
              GetWindowThreadProcessId(w, &owner);
              if (owner == GetCurrentProcessId() && IsWindowVisible(w)) {
                answer(w);
                found_ = true;
                return;
              }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
          }
        }) {}
  ~ModalAnswer() { finish(); }
  ModalAnswer(const ModalAnswer&) = delete;
  ModalAnswer& operator=(const ModalAnswer&) = delete;

  // Waits for the thread; true when the window showed and was answered.
  bool finish() {
    if (thread_.joinable()) thread_.join();
    return found_;
  }

 private:
  std::atomic<bool> found_{false};
  std::thread thread_;
};

struct InputCase {
  const char* name;
  void (*input)(const TForm1& form);  // posted to the window once the first block is out
  bool closes;                        // the window closes once the upload has ended
  bool asks = false;                  // a question comes, and is answered "Нет"
  friend void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }
};

// Answers "Нет" to the first question box of this process that shows, from
// a thread of its own: the window's thread will be inside the upload, and
// the box runs its own loop there.
std::unique_ptr<ModalAnswer> answer_no_when_asked() {
  return std::make_unique<ModalAnswer>(L"#32770",
                                       [](HWND box) { PostMessageW(box, WM_COMMAND, IDNO, 0); });
}

class InputDuringAnUpload : public testing::TestWithParam<InputCase> {
 protected:
  void TearDown() override { serial::close_port(); }
};

TEST_P(InputDuringAnUpload, IsDroppedAndStartsNothingAfterIt) {
  // Paced, so that the input arrives while the blocks are still going out.
  SimBoard board(board_com, {"--block-delay-ms", "40"});
  TempDir dir;
  const Bytes siren = sample_blocks(3, 8);
  write_file(dir / "SIREN.wav", board_wav(siren));
  WorkingFolder here(dir.path());
  TForm1 form;
  form.Show(SW_SHOWNOACTIVATE);
  click(form.Button1);
  ASSERT_EQ(last_lines(form, 1), Lines{"Подключено"});

  bool posted = false;
  serial::set_trace_hook([&](serial::Direction d, std::span<const std::uint8_t> bytes) {
    if (posted || d != serial::Direction::to_board || bytes.size() != serial::block_size) return;
    posted = true;
    GetParam().input(form);
  });
  const std::unique_ptr<ModalAnswer> no = GetParam().asks ? answer_no_when_asked() : nullptr;
  click(form.Button6);
  serial::set_trace_hook({});
  ASSERT_TRUE(posted);
  run_queued_messages();
  EXPECT_EQ(form.Handle == nullptr, GetParam().closes);
  if (no) {
    EXPECT_TRUE(no->finish()) << "no question came";
  }

  serial::close_port();
  const std::string summary = board.stop();
  EXPECT_NE(summary.find("Записей: 1 (сирена)\n"), std::string::npos) << summary;
  EXPECT_EQ(board.received("SIREN"), siren);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, InputDuringAnUpload,
    testing::Values(InputCase{"click_on_the_siren_button",
                              [](const TForm1& form) {
                                PostMessageW(form.Button6, WM_LBUTTONDOWN, MK_LBUTTON,
                                             packed(4, 4));
                                PostMessageW(form.Button6, WM_LBUTTONUP, 0, packed(4, 4));
                              },
                              false},
                    InputCase{"space_on_the_siren_button",
                              [](const TForm1& form) {
                                PostMessageW(form.Button6, WM_KEYDOWN, VK_SPACE, 0x00390001);
                                PostMessageW(form.Button6, WM_KEYUP, VK_SPACE,
                                             static_cast<LPARAM>(0xC0390001u));
                              },
                              false},
                    // A close request asks whether to stop the upload; "Нет"
                    // lets it run to its end, and the window stays.
                    InputCase{"click_on_the_close_box",
                              [](const TForm1& form) {
                                RECT frame{};
                                GetWindowRect(form.Handle, &frame);
                                const LPARAM at = packed(frame.right - 8, frame.top + 8);
                                PostMessageW(form.Handle, WM_NCLBUTTONDOWN, HTCLOSE, at);
                                PostMessageW(form.Handle, WM_NCLBUTTONUP, HTCLOSE, at);
                              },
                              false, true}),
    [](const testing::TestParamInfo<InputCase>& row) { return std::string(row.param.name); });

// zapis.exe as a program of its own, started with `arguments` in `working`
// (this process's working folder when empty); ended at the end of the test
// should it still run.
class RunningProgram {
 public:
  explicit RunningProgram(const std::wstring& arguments = {},
                          const std::filesystem::path& working = {}) {
    std::wstring command = L"\"" + from_unix(ZAPIS_EXE).wstring() + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              working.empty() ? nullptr : working.c_str(), &startup, &process_);
  }
  ~RunningProgram() {
    if (!started_) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
      TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return started_; }

  // The program's first shown top-level window of `window_class`, once it
  // has one; nullptr when none shows within 30 seconds.
  HWND window(const wchar_t* window_class) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    while (std::chrono::steady_clock::now() < deadline) {
      for (HWND w = FindWindowW(window_class, nullptr); w;
           w = FindWindowExW(nullptr, w, window_class, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == process_.dwProcessId && IsWindowVisible(w)) return w;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return nullptr;
  }

  // The program's exit status once it has ended; 99 when it has not within
  // 30 seconds.
  DWORD exit_status() const {
    if (WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0) return 99;
    DWORD status = 99;
    GetExitCodeProcess(process_.hProcess, &status);
    return status;
  }

 private:
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

// The longest text of a static control in a message box: its message.
std::wstring box_message(HWND box) {
  std::wstring text;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM found) -> BOOL {
        auto& longest = *reinterpret_cast<std::wstring*>(found);
        if (class_name(child) == L"static" && window_text(child).size() > longest.size())
          longest = window_text(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

// The last line of the log of another program's window, once it is `line`
// (WM_GETTEXT reads across programs); what it was at the deadline otherwise.
std::string last_line_when(HWND window, const std::string& line) {
  const HWND memo = FindWindowExW(window, nullptr, L"Edit", nullptr);
  std::string last;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
  while (std::chrono::steady_clock::now() < deadline) {
    // GetWindowTextW does not ask another program's control for its text.
    std::wstring text(static_cast<std::size_t>(SendMessageW(memo, WM_GETTEXTLENGTH, 0, 0)), L'\0');
    SendMessageW(memo, WM_GETTEXT, text.size() + 1, reinterpret_cast<LPARAM>(text.data()));
    const Lines lines = lines_of(narrow(text));
    last = lines.empty() ? std::string() : lines.back();
    if (last == line) break;
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  return last;
}

// zapis.exe itself: its window comes up with the scan done, and the program
// ends with 0 whichever way the window is closed.
TEST(Program, ShowsItsWindowAndEndsWithZeroWhenItIsClosed) {
  struct CloseCase {
    const char* name;
    bool by_exit_button;
  };
  for (const CloseCase c : {CloseCase{"close box", false}, CloseCase{"exit button", true}}) {
    SCOPED_TRACE(c.name);
    RunningProgram program;
    ASSERT_TRUE(program.started());
    const HWND window = program.window(L"TForm1");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window_text(window), L"Запись звуковых сообщений");
    if (c.by_exit_button) {
      const HWND exit_button = FindWindowExW(window, nullptr, L"Button", L"Выход");
      ASSERT_NE(exit_button, nullptr);
      PostMessageW(exit_button, BM_CLICK, 0, 0);
    } else {
      PostMessageW(window, WM_CLOSE, 0, 0);
    }
    EXPECT_EQ(program.exit_status(), 0u);
  }
}

// What zapis.exe is started with decides where its sounds are: the folder
// given (as a folder dropped onto its icon gives it), else the working
// folder, which is also where it goes on after naming an argument that is
// not a folder in an error box. The board gets the siren of that folder.
struct StartCase {
  const char* name;
  const char* argument;      // under the test's folder; nullptr for none
  const char* working;       // the working folder, under the test's folder
  bool error_box;            // the argument is named in an error box first
  const char* siren_folder;  // where the siren the board gets lies
  friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
};

class Start : public testing::TestWithParam<StartCase> {};

TEST_P(Start, ReadsTheSoundsWhereTheArgumentSays) {
  const StartCase& c = GetParam();
  // The names are UTF-8; a narrow path would take them in the ANSI code page.
  const auto under = [](const std::filesystem::path& base, const char* name) {
    return base / widen(name);
  };
  SimBoard board(board_com);
  TempDir dir;
  const Bytes siren = sample_blocks(2, 9);
  for (const char* folder : {"Звуки объекта", "рабочая"}) {
    std::filesystem::create_directories(under(dir.path(), folder));
    // The other folder holds a siren of its own, which must not be sent.
    write_file(
        under(dir.path(), folder) / "SIREN.wav",
        board_wav(std::string_view(folder) == c.siren_folder ? siren : sample_blocks(3, 10)));
  }
  write_file(under(dir.path(), "рабочая") / "PPK1.wav", board_wav(sample_blocks(1, 11)));

  const std::filesystem::path working = under(dir.path(), c.working);
  // A relative argument is given as it stands; the others as full paths.
  std::wstring argument;
  if (c.argument)
    argument = std::string_view(c.argument).starts_with("..")
                   ? widen(c.argument)
                   : under(dir.path(), c.argument).wstring();
  RunningProgram program(argument.empty() ? L"" : L"\"" + argument + L"\"", working);
  ASSERT_TRUE(program.started());
  if (c.error_box) {
    const HWND box = program.window(L"#32770");
    ASSERT_NE(box, nullptr);
    const std::wstring message = box_message(box);
    EXPECT_NE(message.find(argument), std::wstring::npos) << narrow(message);
    EXPECT_NE(message.find(working.wstring()), std::wstring::npos) << narrow(message);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  }
  const HWND window = program.window(L"TForm1");
  ASSERT_NE(window, nullptr);
  PostMessageW(FindWindowExW(window, nullptr, L"Button", L"Подключить"), BM_CLICK, 0, 0);
  ASSERT_EQ(last_line_when(window, "Подключено"), "Подключено");
  PostMessageW(FindWindowExW(window, nullptr, L"Button", L"Запись Siren.WAV"), BM_CLICK, 0, 0);
  EXPECT_EQ(last_line_when(window, "Записано"), "Записано");
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.exit_status(), 0u);
  board.stop();
  EXPECT_EQ(board.received("SIREN"), siren);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, Start,
    testing::Values(StartCase{"none", nullptr, "рабочая", false, "рабочая"},
                    StartCase{"a_folder", "Звуки объекта", "рабочая", false, "Звуки объекта"},
                    StartCase{"a_folder_beside_the_working_one", "..\\Звуки объекта", "рабочая",
                              false, "Звуки объекта"},
                    StartCase{"a_folder_that_is_not_there", "Нет такой", "рабочая", true,
                              "рабочая"}),
    [](const testing::TestParamInfo<StartCase>& row) { return std::string(row.param.name); });

// zapis.exe --version and --help: the version or the usage where the
// program's output goes, a pipe or the console of the program that started
// it, and no window.
TEST(Program, WithVersionOrHelpSaysSoAndShowsNoWindow) {
  struct Asked {
    const wchar_t* argument;
    std::string text;
  };
  for (const Asked& asked :
       {Asked{L"--version", "zapis " ZAPIS_VERSION_TEXT},
        Asked{L"--help",
              "Использование: zapis.exe [ПАПКА | ФАЙЛ]\r\n"
              "Записывает в плату звуки PPK1.wav, PPK2.wav и SIREN.wav из ПАПКИ (без неё —\r\n"
              "из рабочей папки); туда же кладёт преобразованные и выбранные звуки.\r\n"
              "ФАЙЛ (звук, брошенный на значок программы) открывает окно на его папке\r\n"
              "и спрашивает, каким звуком платы его сделать.\r\n"
              "  --help     эта справка\r\n"
              "  --version  версия программы"}})
    for (const bool in_a_console : {false, true}) {
      SCOPED_TRACE(narrow(asked.argument) + (in_a_console ? " in a console" : " into a pipe"));
      const std::string expected = asked.text;
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      HANDLE out_read = nullptr, out_write = nullptr;
      ASSERT_TRUE(CreatePipe(&out_read, &out_write, &inherit, 0));
      SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
      HANDLE screen = INVALID_HANDLE_VALUE;
      if (in_a_console) {
        FreeConsole();
        ASSERT_TRUE(AllocConsole()) << GetLastError();
        screen =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(screen, INVALID_HANDLE_VALUE);
      }
      // In a console, no handles at all, as Windows starts a window program
      // from cmd (Wine would hand it the console's).
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      startup.dwFlags = STARTF_USESTDHANDLES;
      if (!in_a_console) {
        startup.hStdOutput = out_write;
        startup.hStdError = out_write;
      }
      std::wstring command = L"\"" + from_unix(ZAPIS_EXE).wstring() + L"\" " + asked.argument;
      PROCESS_INFORMATION process{};
      ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, !in_a_console, 0,
                                 nullptr, nullptr, &startup, &process));
      CloseHandle(out_write);
      // A window (or a message box) would keep it from ending.
      const DWORD ended = WaitForSingleObject(process.hProcess, 30000);
      EXPECT_EQ(ended, WAIT_OBJECT_0);
      if (ended != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
      DWORD status = 99;
      GetExitCodeProcess(process.hProcess, &status);
      EXPECT_EQ(status, 0u);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);

      if (in_a_console) {
        std::wstring row(80, L' ');
        DWORD n = 0;
        ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()), COORD{0, 0},
                                    &n);
        row.resize(n);
        while (!row.empty() && row.back() == L' ') row.pop_back();
        // The console's first row: the first line.
        EXPECT_EQ(narrow(row), expected.substr(0, expected.find("\r\n")));
        CloseHandle(screen);
        FreeConsole();
      } else {
        std::string text;
        char buffer[256];
        for (DWORD n = 0; ReadFile(out_read, buffer, sizeof buffer, &n, nullptr) && n > 0;)
          text.append(buffer, n);
        EXPECT_EQ(text, expected + "\r\n");
      }
      CloseHandle(out_read);
    }
}

// What the program file carries for the system: the manifest (common
// controls 6, no elevation, dpi awareness), the icon and the version.
TEST(Program, CarriesItsManifestIconAndVersion) {
  const std::wstring exe = from_unix(ZAPIS_EXE).wstring();
  const HMODULE file = LoadLibraryExW(exe.c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(file, nullptr);
  const HRSRC manifest_resource = FindResourceW(file, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(manifest_resource, nullptr);
  const std::string manifest(
      static_cast<const char*>(LockResource(LoadResource(file, manifest_resource))),
      SizeofResource(file, manifest_resource));
  for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                           "level=\"asInvoker\"", "PerMonitorV2"})
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  EXPECT_NE(FindResourceW(file, L"MAINICON", MAKEINTRESOURCEW(14)), nullptr);  // RT_GROUP_ICON
  FreeLibrary(file);

  DWORD ignored = 0;
  std::vector<char> info(GetFileVersionInfoSizeW(exe.c_str(), &ignored));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  auto value = [&](const wchar_t* name) {
    void* text = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\041904B0\\") + name;
    if (!VerQueryValueW(info.data(), key.c_str(), &text, &length) || length == 0)
      return std::string();
    return narrow(static_cast<const wchar_t*>(text));
  };
  EXPECT_EQ(value(L"FileDescription"), "Запись звуковых сообщений");
  EXPECT_EQ(value(L"OriginalFilename"), "zapis.exe");
}

// ---- the steps that ask the operator ----

TEST_F(Window, ASoundsProblemIsShownAtItsUploadsButton) {
  TForm1 form;
  form.Show(SW_SHOWNOACTIVATE);
  struct Shown {
    protocol::UploadKind kind;
    HWND button;
    const char* reason;
  };
  for (const Shown& s :
       {Shown{protocol::UploadKind::messages, form.Button3, "Файл не найден: C:\\Звуки\\PPK1.wav"},
        Shown{protocol::UploadKind::siren, form.Button6,
              "Плата не отвечает: проверьте питание, кабель и порт; после "
              "прерванной записи выключите и включите плату"}}) {
    SCOPED_TRACE(s.reason);
    form.show_sound_problem(s.kind, s.reason);
    EXPECT_TRUE(IsWindowVisible(form.PortBalloon));
    EXPECT_EQ(tool_text(form.PortBalloon, form.Handle, s.button), s.reason);
    // Beside the window, hiding none of its controls.
    RECT balloon{}, window{}, overlap{};
    GetWindowRect(form.PortBalloon, &balloon);
    GetWindowRect(form.Handle, &window);
    EXPECT_FALSE(IntersectRect(&overlap, &balloon, &window))
        << balloon.left << "," << balloon.top << " " << window.right;
  }
  // The next upload's start takes away its own button's reason, not another's.
  form.show_sound_problem(protocol::UploadKind::messages, "");
  EXPECT_TRUE(IsWindowVisible(form.PortBalloon));
  form.show_sound_problem(protocol::UploadKind::siren, "");
  EXPECT_FALSE(IsWindowVisible(form.PortBalloon));
}

// Every byte of `file`; empty when it cannot be read.
Bytes file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A visible menu of this process whose title is not `before`'s (the menu
// system may show the next menu in the same window), or nullptr after 30
// seconds.
HWND next_menu(const std::string& before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
  while (std::chrono::steady_clock::now() < deadline) {
    for (HWND w = FindWindowW(L"#32768", nullptr); w;
         w = FindWindowExW(nullptr, w, L"#32768", nullptr)) {
      DWORD owner = 0;
      GetWindowThreadProcessId(w, &owner);
      if (owner != GetCurrentProcessId() || !IsWindowVisible(w)) continue;
      const std::vector<std::string> entries = menu_entries(w);
      if (!entries.empty() && entries.front() != before) return w;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  return nullptr;
}

// A file dropped while the slot menu of another is up waits its turn: once
// the first is in its slot, the second gets its own menu, and nothing is
// refused.
TEST(WindowDrops, ADropWhileAnothersMenuIsUpWaitsItsTurn) {
  TempDir dir;
  const Bytes first_sound = board_wav(sample_blocks(2, 15));
  const Bytes second_sound = board_wav(sample_blocks(3, 16));
  const std::filesystem::path first = dir.path() / widen("первый.wav");
  const std::filesystem::path second = dir.path() / widen("второй.wav");
  write_file(first, first_sound);
  write_file(second, second_sound);
  const std::filesystem::path folder = dir.path() / "sounds";
  std::filesystem::create_directories(folder);
  TForm1 form;
  form.set_sound_folder(folder);
  form.Show();
  std::vector<std::string> first_entries, second_entries;
  ModalAnswer answer(L"#32768", [&](HWND menu) {
    first_entries = menu_entries(menu);
    // Delivered by the menu's own loop while it is up.
    PostMessageW(form.Handle, WM_DROPFILES, reinterpret_cast<WPARAM>(drop_of({second})), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds{500});
    for (int i = 0; i < 2; ++i) press_key(form.Handle, VK_DOWN);  // PPK1
    press_key(form.Handle, VK_RETURN);
    const HWND next = next_menu(first_entries.empty() ? "" : first_entries.front());
    if (!next) return;
    second_entries = menu_entries(next);
    for (int i = 0; i < 4; ++i) press_key(form.Handle, VK_DOWN);  // SIREN
    press_key(form.Handle, VK_RETURN);
  });
  PostMessageW(form.Handle, WM_DROPFILES, reinterpret_cast<WPARAM>(drop_of({first})), 0);
  run_queued_messages();
  ASSERT_TRUE(answer.finish());
  ASSERT_FALSE(first_entries.empty());
  EXPECT_EQ(first_entries.front(), "первый.wav");
  ASSERT_FALSE(second_entries.empty()) << "no menu for the second drop";
  EXPECT_EQ(second_entries.front(), "второй.wav");
  EXPECT_EQ(file_bytes(folder / "PPK1.wav"), first_sound);
  EXPECT_EQ(file_bytes(folder / "SIREN.wav"), second_sound);
  EXPECT_EQ(last_lines(form, 2), (Lines{"PPK1.WAV скопирован из первый.wav: 0,03 с, 2 блока",
                                        "SIREN.WAV скопирован из второй.wav: 0,05 с, 3 блока"}));
}

// A sound file dropped onto zapis.exe's icon starts it with the file's path:
// no error box, the window opens on the file's folder and offers the file
// for a slot as a drop on the window does.
TEST(Program, StartedWithASoundFileOffersItForASlotInItsFolder) {
  SimBoard board(board_com);
  TempDir dir;
  const std::filesystem::path downloads = dir.path() / widen("Загрузки");
  const std::filesystem::path working = dir.path() / widen("рабочая");
  std::filesystem::create_directories(downloads);
  std::filesystem::create_directories(working);
  const Bytes siren = sample_blocks(2, 21);
  write_file(downloads / widen("гудок.wav"), board_wav(siren));
  write_file(working / "SIREN.wav", board_wav(sample_blocks(3, 22)));

  RunningProgram program(L"\"" + (downloads / widen("гудок.wav")).wstring() + L"\"", working);
  ASSERT_TRUE(program.started());
  const HWND menu = program.window(L"#32768");
  ASSERT_NE(menu, nullptr) << "no slot menu";
  // Down through its title, PPK1 and PPK2 to SIREN.
  for (int i = 0; i < 4; ++i) press_key(menu, VK_DOWN);
  press_key(menu, VK_RETURN);
  const HWND window = program.window(L"TForm1");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(last_line_when(window, "SIREN.WAV скопирован из гудок.wav: 0,03 с, 2 блока"),
            "SIREN.WAV скопирован из гудок.wav: 0,03 с, 2 блока");
  EXPECT_EQ(file_bytes(downloads / "SIREN.wav"), board_wav(siren));
  PostMessageW(FindWindowExW(window, nullptr, L"Button", L"Подключить"), BM_CLICK, 0, 0);
  ASSERT_EQ(last_line_when(window, "Подключено"), "Подключено");
  PostMessageW(FindWindowExW(window, nullptr, L"Button", L"Запись Siren.WAV"), BM_CLICK, 0, 0);
  EXPECT_EQ(last_line_when(window, "Записано"), "Записано");
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.exit_status(), 0u);
  board.stop();
  EXPECT_EQ(board.received("SIREN"), siren);
}

// The tip of `control` as the operator brings it up: the pointer put on its
// middle and held there while the program's loop runs. True once the hints
// window shows.
bool tip_shows_over(const TForm1& form, HWND control) {
  // Any tip showing goes first, so the one seen is this control's.
  SendMessageW(form.Hints, TTM_POP, 0, 0);
  run_queued_messages();
  if (IsWindowVisible(form.Hints)) return false;
  ShowWindow(form.Handle, SW_SHOWNOACTIVATE);
  UpdateWindow(form.Handle);
  RECT r{};
  GetWindowRect(control, &r);
  POINT middle{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  SetCursorPos(middle.x, middle.y);
  // A disabled button's moves go to the form, whose tool for its place
  // the hints window follows.
  ScreenToClient(form.Handle, &middle);
  PostMessageW(form.Handle, WM_MOUSEMOVE, 0, packed(middle.x, middle.y));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    run_queued_messages();
    if (IsWindowVisible(form.Hints)) return true;
    Sleep(20);
  }
  return false;
}

// The hints window's client area as it prints itself.
class Capture {
 public:
  explicit Capture(HWND window) {
    GetClientRect(window, &size_);
    const HDC screen = GetDC(nullptr);
    dc_ = CreateCompatibleDC(screen);
    bitmap_ = CreateCompatibleBitmap(screen, size_.right, size_.bottom);
    ReleaseDC(nullptr, screen);
    old_ = SelectObject(dc_, bitmap_);
    printed_ = PrintWindow(window, dc_, PW_CLIENTONLY) != FALSE;
  }
  ~Capture() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  bool printed() const { return printed_; }
  COLORREF at(int x, int y) const { return GetPixel(dc_, x, y); }

 private:
  RECT size_{};
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  bool printed_ = false;
};

TEST_F(Window, AnUploadButtonsTipDrawsEachSoundThatOpensUnderItsText) {
  TempDir dir;
  write_file(dir / "PPK1.wav", board_wav(test::clipped_message()));
  TForm1 form;
  form.set_sound_folder(dir.path());
  SCOPED_TRACE("at " + std::to_string(form.dpi()) + " dpi");
  const auto scaled = [&](int pixels) {
    return MulDiv(pixels, static_cast<int>(form.dpi()), form1::design_dpi);
  };
  ASSERT_TRUE(tip_shows_over(form, form.Button3));
  const RECT place = form.tip_picture_place();
  ASSERT_FALSE(IsRectEmpty(&place));
  RECT client{};
  GetClientRect(form.Hints, &client);
  // Under the text, which keeps its lines: the tip has grown by the room.
  EXPECT_EQ(place.bottom, client.bottom);
  EXPECT_GT(place.top, scaled(20));
  EXPECT_GE(client.right, scaled(320));

  const Capture shot(form.Hints);
  ASSERT_TRUE(shot.printed());
  // The strip, 320 by 44 at 96 dpi, stands 4 in from the side and 6 under
  // the text; points are taken by their share of it.
  const int left = place.left + scaled(4);
  const int top = place.top + scaled(6);
  const int width = scaled(320);
  const int height = scaled(44);
  const auto colour = [&](double across, int down) {
    return shot.at(left + static_cast<int>(across * width), top + down);
  };
  const COLORREF shade = RGB(218, 218, 218), wave = RGB(31, 90, 160), red = RGB(210, 20, 20),
                 white = RGB(255, 255, 255);
  EXPECT_EQ(colour(0.10, height / 4), shade);           // the silence before the message
  EXPECT_EQ(colour(0.90, height / 4), shade);           // and after it
  EXPECT_EQ(colour(0.375, height / 2), wave);           // the tone's bar
  EXPECT_EQ(colour(0.375, scaled(3)), white);           // above its highest sample
  EXPECT_EQ(colour(0.505, height / 2), red);            // the clipped burst
  EXPECT_EQ(colour(0.505, scaled(3)), red);             // and its mark at the top edge
  EXPECT_EQ(colour(0.375, height - scaled(3)), white);  // none under a column not clipped

  // The siren is missing: its tip is the text alone.
  ASSERT_TRUE(tip_shows_over(form, form.Button6));
  const RECT none = form.tip_picture_place();
  EXPECT_TRUE(IsRectEmpty(&none));
}

// The log wraps a long line at the control's width: at every width, a
// number stays on the line of its unit (the edit control's own wrapping, as
// EM_GETLINE gives its lines), while the line itself does wrap.
TEST_F(Window, TheLogKeepsEachNumberOnTheLineOfItsUnit) {
  TForm1 form;
  form.Show(SW_SHOWNOACTIVATE);
  form.clear_log();
  form.add_log_line(
      "SIREN.WAV преобразован: 4,00 с, 303 блока; -15,5 LUFS, пик -1,3 дБTP (усиление +5,0 дБ)");
  const std::wstring nb(1, L'\u00a0');
  const std::wstring pairs[] = {L"4,00" + nb + L"с", L"303" + nb + L"блока",
                                L"-15,5" + nb + L"LUFS", L"-1,3" + nb + L"дБTP",
                                L"+5,0" + nb + L"дБ)"};
  RECT memo{};
  GetWindowRect(form.Memo1, &memo);
  const int height = memo.bottom - memo.top;
  int narrow_lines = 0;
  for (int width = 130; width <= 420; width += 7) {
    SCOPED_TRACE(width);
    SetWindowPos(form.Memo1, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
    const auto count = static_cast<int>(SendMessageW(form.Memo1, EM_GETLINECOUNT, 0, 0));
    std::vector<std::wstring> shown;
    for (int i = 0; i < count; ++i) {
      std::wstring line(512, L'\0');
      line[0] = static_cast<wchar_t>(line.size());
      const auto n = static_cast<std::size_t>(SendMessageW(
          form.Memo1, EM_GETLINE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line.data())));
      shown.push_back(line.substr(0, n));
    }
    if (width == 130) narrow_lines = count;
    for (const std::wstring& pair : pairs)
      EXPECT_TRUE(
          std::any_of(shown.begin(), shown.end(),
                      [&](const std::wstring& l) { return l.find(pair) != std::wstring::npos; }))
          << narrow(pair) << " is split";
  }
  EXPECT_GE(narrow_lines, 3) << "the narrow log does not wrap";
}

}  // namespace
}  // namespace zapis::wintest
