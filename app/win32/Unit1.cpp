// TForm1 on Windows: the form description turned into the system's own
// controls, the click bindings, help and exit, and the window operations.
#include "app/win32/Unit1.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/win32/fonts.h"
#include "app/win32/waveform.h"
#include "audio/player.h"
#include "base/numbers.h"
#include "base/text_win32.h"
#include "protocol/connect.h"
#include "protocol/listen.h"
#include "protocol/prepare.h"
#include "protocol/scan.h"
#include "protocol/session.h"
#include "protocol/upload.h"
#include "protocol/work_under_way.h"
#include "serial/channel.h"
#include "serial/ports.h"

TForm1* Form1 = nullptr;

namespace {

namespace form1 = zapis::app::form1;
using zapis::win32::widen;

constexpr wchar_t window_class[] = L"TForm1";
// Control ids are the control's place in the form description plus this.
constexpr int first_control_id = 100;
// A drop-down combo box is as high as its text field; the height it is
// created with also covers the list that drops down.
constexpr int drop_list_height = 200;
// A push button's frame and the margins inside it, left and right together.
constexpr int button_margins = 8;
// No caption is shrunk below this character height to make it fit.
constexpr int smallest_caption_height = 8;
// The timer that takes the balloon away.
constexpr UINT_PTR balloon_timer = 1;
// The timer that follows a playing sound with the bar, and how often.
constexpr UINT_PTR playback_timer = 2;
constexpr UINT playback_watch_ms = 40;

// The upload buttons' menu: its texts and item ids (0 is no choice).
constexpr const char* text_listen = "Прослушать";
constexpr const char* text_choose_file = "Выбрать файл…";
constexpr const char* text_stop = "Остановить";
enum MenuItem : UINT {
  item_listen = 1,
  item_choose_ppk1,
  item_choose_ppk2,
  item_choose_siren,
  item_stop
};

using Handler = void (TForm1::*)(HWND);

// The handler each click of the form description runs, and whether it is
// long work (the line, the files), during which the busy cursor shows. Help
// is not: it waits for the operator, in a box of its own.
struct ClickHandler {
  form1::Click click;
  Handler handler;
  bool busy_cursor;
};

constexpr ClickHandler click_handlers[] = {
    {form1::Click::Button1Click, &TForm1::Button1Click, true},
    {form1::Click::Button2Click, &TForm1::Button2Click, false},
    {form1::Click::Button3Click, &TForm1::Button3Click, true},
    {form1::Click::Button4Click, &TForm1::Button4Click, false},
    {form1::Click::Button5Click, &TForm1::Button5Click, true},
    {form1::Click::Button6Click, &TForm1::Button6Click, true},
};

const ClickHandler* handler_for(form1::Click click) {
  for (const ClickHandler& h : click_handlers)
    if (h.click == click) return &h;
  return nullptr;
}

HCURSOR wait_cursor() {
  return LoadCursorW(nullptr, MAKEINTRESOURCEW(32514));  // IDC_WAIT
}

// Two coordinates as one message parameter, as the system packs them.
LPARAM packed_point(int x, int y) {
  const auto low = static_cast<DWORD>(static_cast<WORD>(x));
  const auto high = static_cast<DWORD>(static_cast<WORD>(y));
  return static_cast<LPARAM>(low | high << 16);
}

const wchar_t* class_of(form1::Kind kind) {
  switch (kind) {
    case form1::Kind::label:
      return L"STATIC";
    case form1::Kind::push_button:
      return L"BUTTON";
    case form1::Kind::combo_box:
      return L"COMBOBOX";
    case form1::Kind::memo:
      return L"EDIT";
    case form1::Kind::progress_bar:
      return PROGRESS_CLASSW;
  }
  return L"STATIC";
}

DWORD style_of(const form1::Control& c) {
  DWORD style = WS_CHILD | WS_VISIBLE;
  if (c.tab_order >= 0 && c.kind != form1::Kind::progress_bar) style |= WS_TABSTOP;
  if (!c.enabled) style |= WS_DISABLED;
  switch (c.kind) {
    case form1::Kind::label:
      return style | SS_LEFT;
    case form1::Kind::push_button:
      return style | BS_PUSHBUTTON;
    case form1::Kind::combo_box:
      // A list with a text field the operator may type into.
      return style | CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL;
    case form1::Kind::memo:
      // No horizontal scrolling: long lines wrap at the box's width.
      return style | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL;
    case form1::Kind::progress_bar:
      return style;
  }
  return style;
}

DWORD ex_style_of(const form1::Control& c) {
  return c.kind == form1::Kind::memo ? WS_EX_CLIENTEDGE : 0;
}

// A multi-line edit box asks for every key, Tab included, so Tab would stay
// in the log. The form's log does not keep Tab: Tab and Shift+Tab move on to
// the next control in the form's tab order, as they do from every other
// control; the log takes every other key.
LRESULT CALLBACK memo_keys(HWND w, UINT message, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  if (message != WM_GETDLGCODE) return DefSubclassProc(w, message, wp, lp);
  LRESULT code = DefSubclassProc(w, message, wp, lp);
  const auto* key = reinterpret_cast<const MSG*>(lp);
  if (key && key->message == WM_KEYDOWN && key->wParam == VK_TAB)
    code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTMESSAGE);
  return code;
}

// The upload button a drop was let go on, as the drop's procedure is told
// it: its caption, and the connect button's for a board not connected yet.
std::optional<zapis::protocol::DropButton> drop_button(
    std::optional<zapis::protocol::UploadKind> onto) {
  if (!onto) return std::nullopt;
  const bool pair = *onto == zapis::protocol::UploadKind::messages;
  return zapis::protocol::DropButton{*onto, form1::find(pair ? "Button3" : "Button6")->text,
                                     form1::find("Button1")->text};
}

}  // namespace

std::wstring application_title() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, n);
  const auto slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const auto dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  return name;
}

TForm1::TForm1(HWND Owner) {
  std::error_code ec;
  sound_folder_ = std::filesystem::current_path(ec);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!GetClassInfoExW(instance, window_class, &wc)) {
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &TForm1::window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = window_class;
    wc.hIcon = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON),
                                             GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    if (!RegisterClassExW(&wc)) throw std::runtime_error("RegisterClassExW failed");
  }

  // Placed where the system puts a new window; sized once its dpi is known.
  const std::wstring caption = widen(form1::caption);
  Handle = CreateWindowExW(WS_EX_APPWINDOW, window_class, caption.c_str(), WS_OVERLAPPEDWINDOW,
                           CW_USEDEFAULT, CW_USEDEFAULT, form1::client_width, form1::client_height,
                           Owner, nullptr, instance, this);
  if (!Handle) throw std::runtime_error("CreateWindowExW failed");
  dpi_ = zapis::win32::dpi_of(Handle);
  make_fonts();
  build_controls();
  lay_out();
  // Sound files dropped from Explorer come as WM_DROPFILES.
  DragAcceptFiles(Handle, TRUE);
  FormCreate(Handle);
}

TForm1::~TForm1() {
  StopPlaying();
  // The hints window is owned by the window and goes with it.
  if (Handle) DestroyWindow(Handle);
  free_fonts();
  if (Form1 == this) Form1 = nullptr;
}

int TForm1::scaled(int pixels_at_96_dpi) const {
  return MulDiv(pixels_at_96_dpi, static_cast<int>(dpi_), form1::design_dpi);
}

// The width a control's caption may take: a label's whole width, a button's
// less its frame and margins. 0 for controls whose text is not a caption.
int TForm1::caption_room(std::size_t index) const {
  const form1::Control& c = form1::controls[index];
  switch (c.kind) {
    case form1::Kind::label:
      return scaled(c.width);
    case form1::Kind::push_button:
      return scaled(c.width - button_margins);
    default:
      return 0;
  }
}

void TForm1::make_fonts() {
  free_fonts();
  const HDC dc = GetDC(Handle);
  for (std::size_t i = 0; i < form1::controls.size(); ++i) {
    const form1::Control& c = form1::controls[i];
    const form1::Font font = c.font.value_or(form1::font);
    fonts_[i] = zapis::win32::fitted_font(dc, font.family, scaled(font.pixel_height), widen(c.text),
                                          caption_room(i), scaled(smallest_caption_height));
  }
  if (dc) ReleaseDC(Handle, dc);
}

void TForm1::free_fonts() {
  for (HFONT& f : fonts_) {
    if (f) DeleteObject(f);
    f = nullptr;
  }
}

void TForm1::build_controls() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // Created in the form's order, which is the stacking order and, for the
  // controls that take the focus, the tab order as well.
  for (std::size_t i = 0; i < form1::controls.size(); ++i) {
    const form1::Control& c = form1::controls[i];
    const std::wstring text = c.kind == form1::Kind::combo_box ? std::wstring{} : widen(c.text);
    const HWND w = CreateWindowExW(
        ex_style_of(c), class_of(c.kind), text.c_str(), style_of(c), 0, 0, 0, 0, Handle,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(first_control_id + static_cast<int>(i))),
        instance, nullptr);
    if (!w) throw std::runtime_error("CreateWindowExW failed for a control");
    windows_[i] = w;
    SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_[i]), FALSE);
    if (c.kind == form1::Kind::combo_box) {
      for (std::string_view item : c.items) {
        const std::wstring wide = widen(item);
        SendMessageW(w, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
      }
      SendMessageW(w, CB_SETCURSEL, static_cast<WPARAM>(c.selected_item), 0);
    } else if (c.kind == form1::Kind::progress_bar) {
      SendMessageW(w, PBM_SETRANGE32, form1::progress_min, form1::progress_max);
      SendMessageW(w, PBM_SETPOS, form1::progress_min, 0);
    } else if (c.kind == form1::Kind::memo) {
      // The edit control's default limit of 30000 characters would end a
      // long session's log.
      SendMessageW(w, EM_SETLIMITTEXT, 0, 0);
      SetWindowSubclass(w, &memo_keys, 0, 0);
    }
  }
  Button1 = control("Button1");
  Button2 = control("Button2");
  ComboBox1 = control("ComboBox1");
  Label1 = control("Label1");
  Memo1 = control("Memo1");
  Button3 = control("Button3");
  ProgressBar1 = control("ProgressBar1");
  Label2 = control("Label2");
  Button4 = control("Button4");
  Button5 = control("Button5");
  Button6 = control("Button6");

  // Long enough for the hints to stand on one line each.
  tips_ = std::make_unique<zapis::win32::Tips>(Handle, scaled(400), scaled(300));
  Hints = tips_->hints();
  PortBalloon = tips_->balloon();
  add_hints();
  tips_->add_list_entry_tools(ComboBox1);
  PortList = tips_->list();
}

void TForm1::add_hints() {
  for (std::size_t i = 0; i < form1::controls.size(); ++i) {
    const form1::Control& c = form1::controls[i];
    if (c.hint.empty()) continue;
    // Asked for as each tip opens (TTN_GETDISPINFOW): its second line says
    // how the upload's files stand now.
    tips_->add_hint(windows_[i], static_cast<UINT_PTR>(first_control_id) + i, LPSTR_TEXTCALLBACKW);
  }
}

// A hint of the form and, for an upload button, a second line on its files.
std::wstring TForm1::hint_text(std::size_t index) const {
  const form1::Control& c = form1::controls[index];
  std::wstring text = widen(c.hint);
  using zapis::protocol::UploadKind;
  if (c.click == form1::Click::Button3Click || c.click == form1::Click::Button6Click) {
    const UploadKind kind =
        c.click == form1::Click::Button3Click ? UploadKind::messages : UploadKind::siren;
    text += L"\n" + widen(zapis::protocol::sounds_state_line(kind, sound_folder_));
  }
  return text;
}

LRESULT TForm1::tip_text_asked(NMTTDISPINFOW& info) {
  // The tool is the control itself or its place on the window.
  for (std::size_t i = 0; i < form1::controls.size(); ++i) {
    const bool is_control =
        (info.uFlags & TTF_IDISHWND) && reinterpret_cast<HWND>(info.hdr.idFrom) == windows_[i];
    const bool is_place = !(info.uFlags & TTF_IDISHWND) &&
                          info.hdr.idFrom == static_cast<UINT_PTR>(first_control_id) + i;
    if (!is_control && !is_place) continue;
    tip_text_ = hint_text(i);
    set_tip_pictures(i, info.hdr.idFrom);
    info.lpszText = tip_text_.data();
    info.szText[0] = L'\0';
    info.hinst = nullptr;
    return 0;
  }
  return 0;
}

// Under an upload button's text, each of its sounds that opens: its strip
// and its figures line beneath.
void TForm1::set_tip_pictures(std::size_t index, UINT_PTR tool_id) {
  const form1::Control& c = form1::controls[index];
  tip_sounds_.clear();
  using zapis::protocol::UploadKind;
  if (c.click == form1::Click::Button3Click || c.click == form1::Click::Button6Click) {
    const UploadKind kind =
        c.click == form1::Click::Button3Click ? UploadKind::messages : UploadKind::siren;
    const int columns = scaled(zapis::win32::waveform_width);
    for (auto& s :
         zapis::protocol::tip_sounds(kind, sound_folder_, static_cast<std::size_t>(columns)))
      if (s.picture.found.status == zapis::sound::OpenStatus::opened)
        tip_sounds_.push_back(std::move(s));
  }
  if (tip_sounds_.empty()) {
    tips_->set_hint_picture(tool_id, {}, {});
    return;
  }
  const int per_sound =
      scaled(picture_gap + zapis::win32::waveform_height + figures_gap) + tip_line_height();
  const SIZE size{scaled(zapis::win32::waveform_width + 2 * picture_side),
                  static_cast<LONG>(tip_sounds_.size()) * per_sound + scaled(picture_side)};
  tips_->set_hint_picture(tool_id, size,
                          [this](HDC dc, const RECT& place) { paint_tip_pictures(dc, place); });
}

int TForm1::tip_line_height() const {
  const HDC dc = GetDC(Hints);
  if (!dc) return scaled(13);
  const auto font = reinterpret_cast<HFONT>(SendMessageW(Hints, WM_GETFONT, 0, 0));
  const HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  TEXTMETRICW metrics{};
  const int height =
      GetTextMetricsW(dc, &metrics) ? static_cast<int>(metrics.tmHeight) : scaled(13);
  if (old) SelectObject(dc, old);
  ReleaseDC(Hints, dc);
  return height;
}

void TForm1::paint_tip_pictures(HDC dc, const RECT& place) {
  const auto font = reinterpret_cast<HFONT>(SendMessageW(Hints, WM_GETFONT, 0, 0));
  if (font) SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, static_cast<COLORREF>(SendMessageW(Hints, TTM_GETTIPTEXTCOLOR, 0, 0)));
  const int left = place.left + scaled(picture_side);
  const int line = tip_line_height();
  int y = place.top;
  for (const zapis::protocol::TipSound& s : tip_sounds_) {
    y += scaled(picture_gap);
    const RECT strip{left, y, left + scaled(zapis::win32::waveform_width),
                     y + scaled(zapis::win32::waveform_height)};
    zapis::win32::draw_waveform(dc, strip, s.picture.wave, std::max(1, scaled(1)));
    y = strip.bottom + scaled(figures_gap);
    RECT text{left, y, place.right - scaled(picture_side), y + line};
    const std::wstring figures = widen(s.figures);
    DrawTextW(dc, figures.c_str(), static_cast<int>(figures.size()), &text,
              DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    y += line;
  }
}

void TForm1::update_port_entry_tips() {
  // What the system keeps about each device, read without opening any: a
  // tip must not take a port from the program that is using it.
  std::vector<std::wstring> texts;
  for (const auto& port : zapis::serial::port_details(zapis::serial::port_paths()))
    texts.push_back(widen(zapis::serial::port_tip(port)));
  tips_->set_list_entry_tips(texts);
}

void TForm1::lay_out() {
  // The list's entries get their sizes from the fonts.
  tips_->list_laid_out();
  RECT frame{0, 0, scaled(form1::client_width), scaled(form1::client_height)};
  zapis::win32::adjust_window_rect(frame, static_cast<DWORD>(GetWindowLongPtrW(Handle, GWL_STYLE)),
                                   static_cast<DWORD>(GetWindowLongPtrW(Handle, GWL_EXSTYLE)),
                                   dpi_);
  SetWindowPos(Handle, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (std::size_t i = 0; i < form1::controls.size(); ++i) {
    const form1::Control& c = form1::controls[i];
    int height = scaled(c.height);
    if (c.kind == form1::Kind::combo_box) height += scaled(drop_list_height);
    SetWindowPos(windows_[i], nullptr, scaled(c.left), scaled(c.top), scaled(c.width), height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(windows_[i], WM_SETFONT, reinterpret_cast<WPARAM>(fonts_[i]), TRUE);
    if (!c.hint.empty()) {
      // Exactly the button's place, rounded as the button's own was.
      tips_->place_hint(static_cast<UINT_PTR>(first_control_id) + i,
                        RECT{scaled(c.left), scaled(c.top), scaled(c.left) + scaled(c.width),
                             scaled(c.top) + scaled(c.height)});
    }
  }
}

HWND TForm1::control(std::string_view name) const {
  for (std::size_t i = 0; i < form1::controls.size(); ++i)
    if (form1::controls[i].name == name) return windows_[i];
  return nullptr;
}

void TForm1::Show(int show) {
  ShowWindow(Handle, show);
  UpdateWindow(Handle);
}

void TForm1::Close() {
  if (!Handle) return;
  if (busy_) {
    // During an upload's transfer the operator is asked whether to stop it,
    // at the next repaint; the window stays open either way. Other work is
    // short: the window closes once it has ended.
    if (zapis::protocol::upload_transfer_under_way())
      stop_wanted_ = true;
    else
      close_requested_ = true;
    return;
  }
  StopPlaying();
  DestroyWindow(Handle);
}

// A modal step inside a handler (a question, a file dialog, a menu) waits for
// the operator: the ordinary cursor shows while it is up, the busy one again
// after it.
class OperatorsTurn {
 public:
  explicit OperatorsTurn(bool& waiting) : waiting_(waiting), was_waiting_(waiting) {
    waiting_ = false;
    if (was_waiting_) SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));  // IDC_ARROW
  }
  ~OperatorsTurn() {
    waiting_ = was_waiting_;
    if (was_waiting_) SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)));  // IDC_WAIT
  }
  OperatorsTurn(const OperatorsTurn&) = delete;
  OperatorsTurn& operator=(const OperatorsTurn&) = delete;

 private:
  bool& waiting_;
  bool was_waiting_;
};

// ---- handlers ----

void TForm1::FormCreate(HWND) {
  scancom();
}

void TForm1::scancom() {
  // The devices behind the slots may have changed (an adapter plugged in).
  update_port_entry_tips();
  zapis::protocol::scancom(*this);
}

void TForm1::Button1Click(HWND) {
  StopPlaying();
  zapis::protocol::connect_board(*this);
}

void TForm1::Button2Click(HWND) {
  // With no port open the end byte goes nowhere and the window closes all
  // the same.
  zapis::protocol::end_session();
  Close();
}

void TForm1::Button3Click(HWND) {
  StopPlaying();
  zapis::protocol::upload_messages(*this, sound_folder_, zapis::protocol::default_bounds, nullptr,
                                   zapis::protocol::Preparing::ask);
}

void TForm1::Button4Click(HWND) {
  const std::wstring text = widen(form1::help_text);
  const std::wstring title = application_title();
  MessageBoxW(Handle, text.c_str(), title.c_str(), MB_OK);
}

void TForm1::Button5Click(HWND) {
  // The devices behind the slots may have changed, as before any scan.
  update_port_entry_tips();
  zapis::protocol::close_and_rescan(*this);
}

void TForm1::Button6Click(HWND) {
  StopPlaying();
  zapis::protocol::upload_siren(*this, sound_folder_, zapis::protocol::default_bounds, nullptr,
                                zapis::protocol::Preparing::ask);
}

void TForm1::FilesDropped(HWND) {
  // A file dropped while the menu for another is up, or while another is
  // converted, waits its turn here.
  taking_drops_ = true;
  struct Taken {
    bool& taking;
    ~Taken() { taking = false; }
  } taken{taking_drops_};
  while (!dropped_.empty()) {
    const Dropped next = dropped_.front();
    dropped_.erase(dropped_.begin());
    zapis::protocol::take_dropped_sound(*this, next.file, sound_folder_, drop_button(next.onto));
  }
}

void TForm1::TakeDroppedFile(const std::filesystem::path& file) {
  dropped_.push_back({file, std::nullopt});
  if (!busy_) run_handler(&TForm1::FilesDropped, Handle, true);
}

// ---- window operations ----

void TForm1::add_log_line(std::string_view line) {
  // The log wraps long lines: a number stays on the line of its unit.
  std::wstring text = widen(zapis::units_kept(line));
  const int length = GetWindowTextLengthW(Memo1);
  // A new last line: after a line break, unless the text already ends with
  // one (the operator may have pressed Enter in the box).
  if (length > 0) {
    const std::wstring all = zapis::win32::window_text(Memo1);
    if (all.size() < 2 || all.compare(all.size() - 2, 2, L"\r\n") != 0) text.insert(0, L"\r\n");
  }
  SendMessageW(Memo1, EM_SETSEL, static_cast<WPARAM>(length), length);
  SendMessageW(Memo1, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  // The procedures call keep_alive only while they wait on the line; a board
  // that answers at once would otherwise leave the window unpainted until
  // the upload ends.
  if (busy_) keep_alive();
}

void TForm1::clear_log() {
  SetWindowTextW(Memo1, L"");
}

int TForm1::selected_port() const {
  // What the field shows, not the entry last chosen from the list: the
  // operator may have typed a name since, and the Linux window reads it so.
  // A name past the list (COM21 to COM256) counts too: Windows gives every
  // new USB-serial adapter a new number.
  return zapis::serial::slot_of(zapis::win32::narrow(zapis::win32::window_text(ComboBox1)));
}

void TForm1::enable_upload_buttons() {
  EnableWindow(Button3, TRUE);
  EnableWindow(Button6, TRUE);
}

int TForm1::progress() const {
  return static_cast<int>(SendMessageW(ProgressBar1, PBM_GETPOS, 0, 0));
}

void TForm1::set_progress(int position) {
  SendMessageW(ProgressBar1, PBM_SETPOS,
               static_cast<WPARAM>(zapis::protocol::clamp_progress(position)), 0);
  if (busy_) keep_alive();
}

void TForm1::keep_alive() {
  const ULONGLONG now = GetTickCount64();
  if (now - last_repaint_ < repaint_interval_ms) return;
  last_repaint_ = now;
  // Paint messages only: clicks and keys stay queued, to be thrown away when
  // the handler has ended. Looking at the queue also keeps the system from
  // taking the window for hung during a long upload. The bound guards
  // against a window that never validates what it was asked to paint.
  MSG msg;
  for (int i = 0; i < 64 && PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++i)
    DispatchMessageW(&msg);
  refuse_drops_meanwhile();
  if (!zapis::protocol::upload_transfer_under_way()) return;
  take_stop_gestures();
  if (stop_wanted_) {
    stop_wanted_ = false;
    zapis::protocol::offer_to_stop_upload(*this);
    last_repaint_ = GetTickCount64();
  }
}

// During an upload's transfer the operator's input is taken off the queue
// now rather than when the upload ends, and thrown away as it would be then,
// except what asks to stop the upload: Escape, Alt+F4, a click on "Выход",
// the close box, a close request posted to the window.
void TForm1::take_stop_gestures() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE))
    if ((msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) ||
        (msg.message == WM_SYSKEYDOWN && msg.wParam == VK_F4))
      stop_wanted_ = true;
  while (PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE))
    if (msg.message == WM_LBUTTONUP && msg.hwnd == Button2) stop_wanted_ = true;
  while (PeekMessageW(&msg, nullptr, WM_NCLBUTTONDOWN, WM_NCXBUTTONDBLCLK, PM_REMOVE))
    if (msg.hwnd == Handle && msg.message == WM_NCLBUTTONDOWN && msg.wParam == HTCLOSE)
      stop_wanted_ = true;
  while (PeekMessageW(&msg, Handle, WM_CLOSE, WM_CLOSE, PM_REMOVE)) stop_wanted_ = true;
}

// A drop during a connect or an upload is refused at once, with its log
// line, not taken when the work has ended. A drop during another drop's
// work (its slot menu, its conversion) is queued for its turn.
void TForm1::refuse_drops_meanwhile() {
  if (!zapis::protocol::work_under_way()) return;
  MSG msg;
  while (PeekMessageW(&msg, Handle, WM_DROPFILES, WM_DROPFILES, PM_REMOVE)) DispatchMessageW(&msg);
}

void TForm1::files_dropped(HDROP drop) {
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  std::vector<std::filesystem::path> files;
  for (UINT i = 0; i < count; ++i) {
    std::wstring name(DragQueryFileW(drop, i, nullptr, 0), L'\0');
    DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size() + 1));
    files.emplace_back(name);
  }
  // Where they were let go, in the window's client area: on an upload
  // button, enabled or not, they go to its sounds.
  POINT at{};
  const bool inside = DragQueryPoint(drop, &at) != FALSE;
  DragFinish(drop);
  std::optional<zapis::protocol::UploadKind> onto;
  if (inside) {
    const HWND over = ChildWindowFromPointEx(Handle, at, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
    if (over == Button3) onto = zapis::protocol::UploadKind::messages;
    if (over == Button6) onto = zapis::protocol::UploadKind::siren;
  }
  if (busy_ && zapis::protocol::work_under_way() && !taking_drops_) {
    // During a connect or an upload: refused by the drop's own procedure,
    // which says so in the log.
    for (const std::filesystem::path& file : files)
      zapis::protocol::take_dropped_sound(*this, file, sound_folder_, drop_button(onto));
    return;
  }
  for (const std::filesystem::path& file : files) dropped_.push_back({file, onto});
  // Inside another handler (a menu or a box of it is up): taken once it has
  // ended.
  if (!busy_) run_handler(&TForm1::FilesDropped, Handle, true);
}

void TForm1::show_port_problem(std::string_view reason) {
  hide_balloon();
  const std::wstring text = widen(reason);
  tips_->show_reason(ComboBox1, text);
  if (text.empty()) return;
  tips_->show_balloon(ComboBox1, text);
  SetTimer(Handle, balloon_timer, balloon_ms, nullptr);
}

namespace {

// The question box's buttons read "Да" and "Нет" whatever language the
// system speaks, and Escape answers "Нет": a box of Yes and No has no Cancel
// button, and the system would otherwise let Escape do nothing there.
thread_local HHOOK question_hook = nullptr;

LRESULT CALLBACK question_box_keys(HWND box, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                                   DWORD_PTR) {
  if (message == WM_COMMAND && LOWORD(w) == IDCANCEL) {
    EndDialog(box, IDNO);
    return 0;
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(box, &question_box_keys, 0);
  return DefSubclassProc(box, message, w, l);
}

LRESULT CALLBACK question_box_shown(int code, WPARAM w, LPARAM l) {
  if (code == HCBT_ACTIVATE) {
    const auto box = reinterpret_cast<HWND>(w);
    SetDlgItemTextW(box, IDYES, L"Да");
    SetDlgItemTextW(box, IDNO, L"Нет");
    SetWindowSubclass(box, &question_box_keys, 0, 0);
    UnhookWindowsHookEx(question_hook);
    question_hook = nullptr;
  }
  return CallNextHookEx(nullptr, code, w, l);
}

}  // namespace

bool TForm1::ask_yes_no(std::string_view question) {
  const std::wstring text = widen(question);
  const std::wstring title = application_title();
  OperatorsTurn turn(waiting_);
  question_hook = SetWindowsHookExW(WH_CBT, &question_box_shown, nullptr, GetCurrentThreadId());
  const int answer =
      MessageBoxW(Handle, text.c_str(), title.c_str(), MB_YESNO | MB_DEFBUTTON1 | MB_ICONQUESTION);
  if (question_hook) UnhookWindowsHookEx(question_hook);
  question_hook = nullptr;
  return answer == IDYES;
}

std::filesystem::path TForm1::pick_sound_file(std::string_view title,
                                              const std::filesystem::path& folder,
                                              std::span<const std::string_view> extensions) {
  // The filter: pairs of a name and its patterns, each ended by a null
  // character, the list by one more.
  std::wstring patterns;
  for (const std::string_view extension : extensions)
    patterns += (patterns.empty() ? L"*" : L";*") + widen(extension);
  std::wstring filter = L"Звуки (" + patterns + L")";
  filter.push_back(L'\0');
  filter += patterns;
  filter.push_back(L'\0');
  filter += L"Все файлы (*.*)";
  filter.push_back(L'\0');
  filter += L"*.*";
  filter.push_back(L'\0');
  const std::wstring caption = widen(title);
  const std::wstring start = folder.wstring();
  std::vector<wchar_t> chosen(32768, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = Handle;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = chosen.data();
  dialog.nMaxFile = static_cast<DWORD>(chosen.size());
  dialog.lpstrInitialDir = start.c_str();
  dialog.lpstrTitle = caption.c_str();
  // The working folder stays what it was: the dialog would change it to the
  // folder the file was picked in.
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                 OFN_NOCHANGEDIR | OFN_DONTADDTORECENT;
  OperatorsTurn turn(waiting_);
  if (!GetOpenFileNameW(&dialog)) return {};
  return std::filesystem::path(chosen.data());
}

int TForm1::choose_slot(std::string_view title, std::span<const std::string_view> items) {
  const HMENU menu = CreatePopupMenu();
  if (!menu) return -1;
  // Item ids start at 1: the menu answers 0 when none was chosen.
  if (!title.empty()) {
    AppendMenuW(menu, MF_STRING | MF_GRAYED, 0, widen(title).c_str());
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  }
  for (std::size_t i = 0; i < items.size(); ++i)
    AppendMenuW(menu, MF_STRING, i + 1, widen(items[i]).c_str());
  POINT at{};
  GetCursorPos(&at);
  OperatorsTurn turn(waiting_);
  // Without the window in front, a click elsewhere would leave the menu up.
  SetForegroundWindow(Handle);
  const int chosen = static_cast<int>(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x,
      at.y, 0, Handle, nullptr));
  DestroyMenu(menu);
  return chosen > 0 ? chosen - 1 : -1;
}

void TForm1::show_sound_problem(zapis::protocol::UploadKind kind, std::string_view reason) {
  const HWND button = kind == zapis::protocol::UploadKind::messages ? Button3 : Button6;
  if (reason.empty()) {
    if (tips_->balloon_control() == button) hide_balloon();
    return;
  }
  hide_balloon();
  tips_->show_balloon(button, widen(reason));
  SetTimer(Handle, balloon_timer, balloon_ms, nullptr);
}

void TForm1::hide_balloon() {
  KillTimer(Handle, balloon_timer);
  tips_->hide_balloon();
}

// ---- messages ----

void TForm1::clicked(int control_index) {
  const ClickHandler* h =
      handler_for(form1::controls[static_cast<std::size_t>(control_index)].click);
  if (!h) return;
  run_handler(h->handler, windows_[static_cast<std::size_t>(control_index)], h->busy_cursor);
}

void TForm1::run_handler(void (TForm1::*handler)(HWND), HWND sender, bool busy_cursor) {
  const bool outermost = busy_ == 0;
  // The operator has acted: the last balloon has been read.
  if (outermost) hide_balloon();
  ++busy_;
  HCURSOR before = nullptr;
  if (outermost && busy_cursor) {
    // The system asks for the cursor again only when the mouse moves, and
    // no mouse message is taken while the handler runs: set it now.
    waiting_ = true;
    before = SetCursor(wait_cursor());
  }
  // An exception from the system's side is shown and the window goes on, as
  // the message loop of a native application does.
  std::optional<std::wstring> error;
  try {
    (this->*handler)(sender);
  } catch (const std::exception& e) {
    error = widen(e.what());
  } catch (...) {
    error = std::wstring{};
  }
  if (outermost) {
    // Dropped while the busy cursor still stands: taking mouse messages off
    // the queue makes the system ask the window for its cursor.
    drop_queued_input();
    if (waiting_) show_normal_cursor(before);
  }
  // Still busy: a click sent while the box is up must not start a handler.
  if (error) show_error(*error);
  --busy_;
  if (busy_ == 0 && close_requested_ && Handle) {
    DestroyWindow(Handle);
    return;
  }
  if (busy_ == 0 && !dropped_.empty() && Handle) run_handler(&TForm1::FilesDropped, Handle, true);
}

// Clicks and keys that came while a handler ran were meant for a window that
// was not listening; run now, they would start the next upload or connect
// unasked. A press on the close box is a close request, though, and is kept
// as one: the window closes when the handler has ended, as a close request
// that is no click does.
void TForm1::drop_queued_input() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
  }
  while (PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
  }
  while (PeekMessageW(&msg, nullptr, WM_NCLBUTTONDOWN, WM_NCXBUTTONDBLCLK, PM_REMOVE))
    if (msg.hwnd == Handle && msg.message == WM_NCLBUTTONDOWN && msg.wParam == HTCLOSE)
      close_requested_ = true;
}

void TForm1::show_normal_cursor(HCURSOR before) {
  waiting_ = false;
  // The cursor the window would show had the mouse just moved: the control
  // under it chooses (an I-beam over the log, an arrow elsewhere).
  POINT at{};
  if (GetCursorPos(&at)) {
    const HWND under = WindowFromPoint(at);
    if (under && (under == Handle || IsChild(Handle, under))) {
      const LRESULT hit = SendMessageW(under, WM_NCHITTEST, 0, packed_point(at.x, at.y));
      SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                   packed_point(static_cast<int>(hit), WM_MOUSEMOVE));
      return;
    }
  }
  SetCursor(before);
}

void TForm1::show_error(const std::wstring& text) {
  const std::wstring title = application_title();
  MessageBoxW(Handle, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
}

LRESULT CALLBACK TForm1::window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self || !self->Handle) return DefWindowProcW(window, message, w, l);
  return self->handle_message(message, w, l);
}

LRESULT TForm1::handle_message(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND: {
      const int index = LOWORD(w) - first_control_id;
      if (HIWORD(w) != BN_CLICKED || l == 0 || index < 0 ||
          index >= static_cast<int>(form1::controls.size()))
        break;
      // A click sent while a handler runs (by another program, say) would
      // start a second procedure inside the first: the window takes no input
      // until the handler has ended. A disabled button takes none either,
      // though Wine passes on a BM_CLICK sent to one.
      if (!busy_ && IsWindowEnabled(windows_[static_cast<std::size_t>(index)])) clicked(index);
      return 0;
    }
    case WM_DROPFILES:
      files_dropped(reinterpret_cast<HDROP>(w));
      return 0;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(l);
      if (header && header->hwndFrom == Hints && header->code == TTN_GETDISPINFOW)
        return tip_text_asked(*reinterpret_cast<NMTTDISPINFOW*>(l));
      break;
    }
    case WM_SETCURSOR:
      // The controls ask their parent first, so this covers all of them.
      if (waiting_) {
        SetCursor(wait_cursor());
        return TRUE;
      }
      break;
    case WM_TIMER:
      if (w == balloon_timer) {
        hide_balloon();
        return 0;
      }
      if (w == playback_timer) {
        watch_playback();
        return 0;
      }
      break;
    case WM_CONTEXTMENU: {
      // An enabled button passes its right-click on to the window with
      // itself in wParam; a disabled one takes no mouse input, so the
      // click comes to the window itself and its place says which button
      // it was over. From the keyboard (the menu key, Shift+F10) lParam is
      // -1 and the button is the one with the focus.
      const bool from_keys = l == static_cast<LPARAM>(-1);
      HWND over = reinterpret_cast<HWND>(w);
      POINT at{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
      if (from_keys) {
        over = GetFocus();
      } else if (over == Handle) {
        POINT inside = at;
        ScreenToClient(Handle, &inside);
        over = ChildWindowFromPointEx(Handle, inside, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
      }
      if (over != Button3 && over != Button6) break;
      if (from_keys) {
        RECT r{};
        GetWindowRect(over, &r);
        at = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
      }
      UploadMenu(over == Button3 ? zapis::protocol::UploadKind::messages
                                 : zapis::protocol::UploadKind::siren,
                 at);
      return 0;
    }
    case WM_MOVE:
      // The balloon stays where it was put; it would point at nothing.
      hide_balloon();
      break;
    case WM_SETFOCUS:
      // Give the focus to the first control of the tab order, as a dialog does.
      if (const HWND first = GetNextDlgTabItem(Handle, nullptr, FALSE)) SetFocus(first);
      return 0;
    case WM_CLOSE:
      Close();
      return 0;
    case 0x02E0: {  // WM_DPICHANGED: moved to a monitor of another density
      dpi_ = HIWORD(w);
      make_fonts();
      lay_out();
      const auto* suggested = reinterpret_cast<const RECT*>(l);
      SetWindowPos(Handle, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_NCDESTROY: {
      const HWND window = Handle;
      Handle = nullptr;
      if (Form1 == this) PostQuitMessage(0);
      return DefWindowProcW(window, message, w, l);
    }
    default:
      break;
  }
  return DefWindowProcW(Handle, message, w, l);
}

// ---- the upload buttons' menu and the playback ----

void TForm1::UploadMenu(zapis::protocol::UploadKind kind, POINT at) {
  if (busy_ || !Handle) return;
  const HMENU menu = CreatePopupMenu();
  if (!menu) return;
  AppendMenuW(menu, MF_STRING, item_listen, widen(text_listen).c_str());
  HMENU files = nullptr;
  if (kind == zapis::protocol::UploadKind::messages) {
    files = CreatePopupMenu();
    using zapis::protocol::SoundSlot;
    AppendMenuW(files, MF_STRING, item_choose_ppk1,
                widen(zapis::protocol::names_of(SoundSlot::ppk1).menu_item).c_str());
    AppendMenuW(files, MF_STRING, item_choose_ppk2,
                widen(zapis::protocol::names_of(SoundSlot::ppk2).menu_item).c_str());
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(files), widen(text_choose_file).c_str());
  } else {
    AppendMenuW(menu, MF_STRING, item_choose_siren, widen(text_choose_file).c_str());
  }
  if (playing_) AppendMenuW(menu, MF_STRING, item_stop, widen(text_stop).c_str());
  SetMenuDefaultItem(menu, item_listen, FALSE);
  // Without the window in front, a click elsewhere would leave the menu up.
  SetForegroundWindow(Handle);
  const auto chosen = static_cast<UINT>(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x,
      at.y, 0, Handle, nullptr));
  // The submenu goes with the menu it is in.
  DestroyMenu(menu);
  using zapis::protocol::SoundSlot;
  switch (chosen) {
    case item_listen:
      PlaySounds(kind);
      break;
    case item_choose_ppk1:
      choose_sound(kind, SoundSlot::ppk1);
      break;
    case item_choose_ppk2:
      choose_sound(kind, SoundSlot::ppk2);
      break;
    case item_choose_siren:
      choose_sound(kind, SoundSlot::siren);
      break;
    case item_stop:
      StopPlaying();
      break;
    default:
      break;
  }
}

void TForm1::PlaySounds(zapis::protocol::UploadKind kind) {
  if (busy_) return;
  StopPlaying();
  std::vector<std::uint8_t> samples;
  // A sound that must be converted first takes a while: the window repaints
  // meanwhile and takes no input, as during an upload's conversion.
  ++busy_;
  samples = zapis::protocol::upload_sounds_to_play(*this, kind, sound_folder_);
  drop_queued_input();
  --busy_;
  if (close_requested_) {
    Close();
    return;
  }
  if (samples.empty()) return;
  playing_kind_ = kind;
  zapis::audio::play(std::move(samples));
  playing_ = true;
  SetTimer(Handle, playback_timer, playback_watch_ms, nullptr);
}

void TForm1::choose_sound(zapis::protocol::UploadKind kind, zapis::protocol::SoundSlot slot) {
  ++busy_;
  zapis::protocol::choose_sound_file(*this, kind, slot, sound_folder_);
  drop_queued_input();
  --busy_;
  if (close_requested_) Close();
}

void TForm1::StopPlaying() {
  if (!playing_) return;
  zapis::audio::stop();
  playing_ = false;
  if (Handle) KillTimer(Handle, playback_timer);
  if (ProgressBar1) SendMessageW(ProgressBar1, PBM_SETPOS, 0, 0);
}

void TForm1::watch_playback() {
  const zapis::audio::Progress p = zapis::audio::progress();
  switch (p.state) {
    case zapis::audio::State::opening:
      return;
    case zapis::audio::State::playing:
      if (p.total > 0)
        SendMessageW(ProgressBar1, PBM_SETPOS, static_cast<WPARAM>(p.heard * 100 / p.total), 0);
      return;
    case zapis::audio::State::failed:
      add_log_line(p.reason);
      show_sound_problem(playing_kind_, p.reason);
      break;
    case zapis::audio::State::idle:
    case zapis::audio::State::finished:
    case zapis::audio::State::stopped:
      break;
  }
  playing_ = false;
  KillTimer(Handle, playback_timer);
  SendMessageW(ProgressBar1, PBM_SETPOS, 0, 0);
}
