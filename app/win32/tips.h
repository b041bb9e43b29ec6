// The window's tooltips: the hints of controls, which show whether the
// control is enabled or not; the tips of the entries of a combo box's
// dropped-down list, each over its entry; a reason shown as a combo box's
// hover tip; and a balloon that points at a control when told to.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace zapis::win32 {

class Tips {
 public:
  // Creates the hover tooltip window and the balloon, both owned by `form`
  // and going with it. Either may be refused by the system: it stays
  // nullptr and the calls that need it do nothing, as the window works
  // without its tips. A tip breaks at its line breaks and wraps at
  // `hint_width` pixels, a balloon at `balloon_width`.
  Tips(HWND form, int hint_width, int balloon_width);
  Tips(const Tips&) = delete;
  Tips& operator=(const Tips&) = delete;

  // The hover tooltip window, the balloon and the combo box's dropped-down
  // list whose entries have tips (nullptr until add_list_entry_tools).
  HWND hints() const { return hints_; }
  HWND balloon() const { return balloon_; }
  HWND list() const { return list_; }

  // A hint for `control`, a child of the form. A disabled control gets no
  // mouse messages, its parent gets them: so the hint is a tool of the
  // control itself and one of its place on the form (`place_id`, placed by
  // place_hint), and shows either way. `text` may be LPSTR_TEXTCALLBACKW:
  // the form is then asked for it (TTN_GETDISPINFOW) each time it opens.
  void add_hint(HWND control, UINT_PTR place_id, wchar_t* text);
  void place_hint(UINT_PTR place_id, const RECT& place);

  // A picture under the text of the form's hint tool `tool_id` (the id the
  // form was asked for its text by): while the tip shows that tool, it is
  // made `size.cy` pixels taller and at least `size.cx` wide inside its
  // border, and `paint` draws into that room at the bottom of its client
  // area after the tip has drawn its text, each time it paints (and when
  // it is printed). Other tools' tips stay as they are. An empty size: no
  // picture.
  using PicturePainter = std::function<void(HDC dc, const RECT& place)>;
  void set_hint_picture(UINT_PTR tool_id, SIZE size, PicturePainter paint);
  // Where the picture stands in the hints window now, in its client
  // coordinates; empty when it has none.
  RECT hint_picture_place() const;

  // One tool per entry of `combo`'s list, each over its entry's place as the
  // list stands when the mouse moves over it. The entries' texts start empty.
  void add_list_entry_tools(HWND combo);
  // The entries' tips, from the first entry on; entries past `tips` keep
  // theirs.
  void set_list_entry_tips(const std::vector<std::wstring>& tips);
  // The list's entries have new sizes (new fonts): their tools are placed
  // again at the next mouse move over the list.
  void list_laid_out() { placed_top_entry_ = -1; }

  // `text` as the hover tip of `combo` and of its text field, until
  // take_reason; an empty text takes it away.
  void show_reason(HWND combo, const std::wstring& text);
  void take_reason(HWND combo);

  // The balloon with `text`, beside the form: its stem at the form's right
  // edge, level with the middle of `control`, until hide_balloon or the next
  // show_balloon. Not shown while the
  // form is hidden or minimized, as it would point at nothing.
  void show_balloon(HWND control, const std::wstring& text);
  void hide_balloon();
  // The control the balloon was last shown for, whether it still shows or
  // not; nullptr before the first.
  HWND balloon_control() const { return balloon_control_; }

 private:
  static LRESULT CALLBACK list_mouse(HWND list, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                                     DWORD_PTR self);
  void place_list_entry_tools();
  static LRESULT CALLBACK hints_paint(HWND hints, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                                      DWORD_PTR self);
  void make_room(WINDOWPOS& pos);
  bool picture_tool_shows() const;

  HWND form_;
  HWND hints_ = nullptr;
  HWND balloon_ = nullptr;
  HWND list_ = nullptr;
  HWND balloon_control_ = nullptr;
  // The list's first shown entry when its tools were last placed; -1 when
  // they must be placed again.
  LRESULT placed_top_entry_ = -1;
  UINT_PTR picture_tool_ = 0;
  SIZE picture_size_{};
  PicturePainter paint_picture_;
  // The size the tip was last given with the picture's room in it: a
  // resize to it again is not one the tip worked out from its text.
  SIZE enlarged_{};
};

}  // namespace zapis::win32
