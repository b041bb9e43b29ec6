// The Windows window's tooltips: hover hints, the port list's entry tips, a
// reason over the port list, and the balloon.
#include "app/win32/tips.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>

namespace zapis::win32 {

namespace {

// Two coordinates as one message parameter, as the system packs them.
LPARAM packed_point(int x, int y) {
  const auto low = static_cast<DWORD>(static_cast<WORD>(x));
  const auto high = static_cast<DWORD>(static_cast<WORD>(y));
  return static_cast<LPARAM>(low | high << 16);
}

// The tool of a tooltip window that stands for `control`, a child of `owner`.
TTTOOLINFOW tool_of(HWND owner, HWND control, UINT flags) {
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | flags;
  tool.hwnd = owner;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  return tool;
}

// The text field of a combo box that has one: the mouse over it reaches the
// field, not the box.
HWND text_field_of(HWND combo) {
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  return GetComboBoxInfo(combo, &info) ? info.hwndItem : nullptr;
}

HWND create_tooltips(HWND form, DWORD style) {
  return CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                         WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX | style, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, form, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

Tips::Tips(HWND form, int hint_width, int balloon_width) : form_(form) {
  hints_ = create_tooltips(form, 0);
  // A tracking balloon: it shows when told to, where told to, not on hover.
  balloon_ = create_tooltips(form, TTS_BALLOON);
  // A maximum width also lets a tip break at its line breaks.
  if (hints_) SendMessageW(hints_, TTM_SETMAXTIPWIDTH, 0, hint_width);
  if (balloon_) SendMessageW(balloon_, TTM_SETMAXTIPWIDTH, 0, balloon_width);
  if (hints_) SetWindowSubclass(hints_, &Tips::hints_paint, 0, reinterpret_cast<DWORD_PTR>(this));
}

void Tips::set_hint_picture(UINT_PTR tool_id, SIZE size, PicturePainter paint) {
  picture_tool_ = tool_id;
  picture_size_ = size.cx > 0 && size.cy > 0 ? size : SIZE{};
  paint_picture_ = picture_size_.cy > 0 ? std::move(paint) : PicturePainter{};
  enlarged_ = {};
}

// The port list's entries and its reason keep their texts in the tooltip
// window and are never asked for them: a picture set for an upload
// button's hint must not reach their tips.
bool Tips::picture_tool_shows() const {
  if (!hints_ || picture_size_.cy == 0) return false;
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  if (!SendMessageW(hints_, TTM_GETCURRENTTOOLW, 0, reinterpret_cast<LPARAM>(&tool))) return false;
  return tool.hwnd == form_ && tool.uId == picture_tool_;
}

RECT Tips::hint_picture_place() const {
  RECT client{};
  if (!picture_tool_shows() || !GetClientRect(hints_, &client)) return {};
  return RECT{client.left, client.bottom - picture_size_.cy, client.right, client.bottom};
}

// The tooltip control sizes itself for its text alone, whatever it shows
// next: every resize it makes while a picture is set gets the picture's room
// added, and its text, drawn from the top, leaves that room free below.
void Tips::make_room(WINDOWPOS& pos) {
  if ((pos.flags & SWP_NOSIZE) || !picture_tool_shows()) return;
  if (pos.cx == enlarged_.cx && pos.cy == enlarged_.cy) return;
  RECT frame{0, 0, picture_size_.cx, 0};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(hints_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(hints_, GWL_EXSTYLE)));
  pos.cx = std::max(pos.cx, static_cast<int>(frame.right - frame.left));
  pos.cy += picture_size_.cy;
  enlarged_ = {pos.cx, pos.cy};
  // Taller now than the control reckoned when it kept the tip on the
  // screen: kept there again, above the pointer if need be.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  const POINT at{pos.x, pos.y};
  if (!(pos.flags & SWP_NOMOVE) &&
      GetMonitorInfoW(MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &monitor)) {
    const int top = monitor.rcWork.top;
    const int bottom = monitor.rcWork.bottom;
    if (pos.y + pos.cy > bottom) {
      POINT pointer{};
      GetCursorPos(&pointer);
      pos.y = std::max(top, std::min(static_cast<int>(pointer.y) - 4, bottom) - pos.cy);
    }
    const int left = monitor.rcWork.left;
    const int right = monitor.rcWork.right;
    if (pos.x + pos.cx > right) pos.x = std::max(left, right - pos.cx);
  }
}

LRESULT CALLBACK Tips::hints_paint(HWND hints, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                                   DWORD_PTR self) {
  auto* tips = reinterpret_cast<Tips*>(self);
  switch (message) {
    case WM_WINDOWPOSCHANGING:
      tips->make_room(*reinterpret_cast<WINDOWPOS*>(l));
      break;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      const LRESULT result = DefSubclassProc(hints, message, w, l);
      const RECT place = tips->hint_picture_place();
      if (!tips->paint_picture_ || IsRectEmpty(&place)) return result;
      // The control paints into a DC it is given (a print, or WM_PAINT's
      // wParam) or one of its own, validated by then.
      const HDC given = reinterpret_cast<HDC>(w);
      const HDC dc = given ? given : GetDC(hints);
      if (!dc) return result;
      const int saved = SaveDC(dc);
      tips->paint_picture_(dc, place);
      RestoreDC(dc, saved);
      if (!given) ReleaseDC(hints, dc);
      return result;
    }
    default:
      break;
  }
  return DefSubclassProc(hints, message, w, l);
}

void Tips::add_hint(HWND control, UINT_PTR place_id, wchar_t* text) {
  if (!hints_) return;
  TTTOOLINFOW on_control = tool_of(form_, control, TTF_SUBCLASS);
  on_control.lpszText = text;
  SendMessageW(hints_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&on_control));
  TTTOOLINFOW on_place{};
  on_place.cbSize = sizeof on_place;
  on_place.uFlags = TTF_SUBCLASS;
  on_place.hwnd = form_;
  on_place.uId = place_id;
  on_place.lpszText = text;
  SendMessageW(hints_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&on_place));
}

void Tips::place_hint(UINT_PTR place_id, const RECT& place) {
  if (!hints_) return;
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = form_;
  tool.uId = place_id;
  tool.rect = place;
  SendMessageW(hints_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
}

// One tool per entry of the dropped-down list, each over its entry's place:
// moving from one entry to the next is then moving to another tool, which
// the tooltip window shows anew with that entry's text. One tool for the
// whole list would keep showing the first entry's tip, or none.
void Tips::add_list_entry_tools(HWND combo) {
  if (!hints_) return;
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  if (!GetComboBoxInfo(combo, &info) || !info.hwndList) return;
  list_ = info.hwndList;
  const auto entries = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < entries; ++i) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = list_;
    tool.uId = static_cast<UINT_PTR>(i);
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(hints_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  // Added after the tools, so it sees each mouse move before the tooltip
  // window does, and the places are right when the tooltip looks.
  SetWindowSubclass(list_, &Tips::list_mouse, 0, reinterpret_cast<DWORD_PTR>(this));
}

LRESULT CALLBACK Tips::list_mouse(HWND list, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                                  DWORD_PTR self) {
  if (message == WM_MOUSEMOVE) reinterpret_cast<Tips*>(self)->place_list_entry_tools();
  return DefSubclassProc(list, message, w, l);
}

// The entries' places move when the list scrolls, and the list has its size
// only once it has dropped down: the tools follow before the mouse reaches
// the tooltip window.
void Tips::place_list_entry_tools() {
  if (!hints_ || !list_) return;
  const LRESULT top = SendMessageW(list_, LB_GETTOPINDEX, 0, 0);
  if (top == placed_top_entry_) return;
  placed_top_entry_ = top;
  const auto entries = SendMessageW(list_, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < entries; ++i) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = list_;
    tool.uId = static_cast<UINT_PTR>(i);
    SendMessageW(list_, LB_GETITEMRECT, static_cast<WPARAM>(i),
                 reinterpret_cast<LPARAM>(&tool.rect));
    SendMessageW(hints_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

void Tips::set_list_entry_tips(const std::vector<std::wstring>& tips) {
  if (!hints_ || !list_) return;
  const auto entries = SendMessageW(list_, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < entries && static_cast<std::size_t>(i) < tips.size(); ++i) {
    std::wstring text = tips[static_cast<std::size_t>(i)];
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = list_;
    tool.uId = static_cast<UINT_PTR>(i);
    tool.lpszText = text.data();
    SendMessageW(hints_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

// The reason as the combo box's ordinary hint, over the box and its field.
void Tips::show_reason(HWND combo, const std::wstring& text) {
  take_reason(combo);
  if (!hints_ || text.empty()) return;
  for (const HWND area : {combo, text_field_of(combo)}) {
    if (!area) continue;
    TTTOOLINFOW tool = tool_of(form_, area, TTF_SUBCLASS);
    tool.lpszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(hints_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

void Tips::take_reason(HWND combo) {
  if (!hints_) return;
  for (const HWND area : {combo, text_field_of(combo)}) {
    if (!area) continue;
    TTTOOLINFOW tool = tool_of(form_, area, 0);
    SendMessageW(hints_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

void Tips::show_balloon(HWND control, const std::wstring& text) {
  hide_balloon();
  if (!balloon_) return;
  // One tool, the control's: it carries the text the balloon shows.
  if (control != balloon_control_) {
    if (balloon_control_) {
      TTTOOLINFOW old = tool_of(form_, balloon_control_, 0);
      SendMessageW(balloon_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&old));
    }
    TTTOOLINFOW tool = tool_of(form_, control, TTF_TRACK);
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(balloon_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    balloon_control_ = control;
  }
  TTTOOLINFOW tool = tool_of(form_, control, TTF_TRACK);
  tool.lpszText = const_cast<wchar_t*>(text.c_str());
  SendMessageW(balloon_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  // A balloon points at a place on the screen: none for a hidden window.
  if (!IsWindowVisible(form_) || IsIconic(form_)) return;
  // Its stem at the form's right edge, level with the control: the balloon
  // stands beside the form, where it hides none of the form's controls (the
  // system flips it over the form only when the screen has no room there).
  RECT place{}, form{};
  GetWindowRect(control, &place);
  GetWindowRect(form_, &form);
  // The balloon's body reaches a little left of its stem: the stem stands
  // that far out, so the body clears the form's edge.
  constexpr int stem_inset = 32;
  SendMessageW(balloon_, TTM_TRACKPOSITION, 0,
               packed_point(form.right + stem_inset, (place.top + place.bottom) / 2));
  SendMessageW(balloon_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
}

void Tips::hide_balloon() {
  if (!balloon_ || !balloon_control_) return;
  TTTOOLINFOW tool = tool_of(form_, balloon_control_, TTF_TRACK);
  SendMessageW(balloon_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
}

}  // namespace zapis::win32
