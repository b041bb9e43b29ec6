// The main window on Windows: TForm1, a top-level window of the system's own
// controls (common controls version 6), built from the form description in
// app/form1.h and scaled from its 96 dpi to the monitor's dpi, and the window
// operations the scan, connect and upload procedures call on it.
//
// Every handler runs on the window's thread and to its end before the window
// takes its next click or key. While one runs, the window repaints every few
// tens of milliseconds (a message pump that dispatches paint messages only)
// and, for the long ones (connect, uploads, scan), shows the busy cursor;
// clicks and keys that arrive meanwhile are thrown away when it ends, while a
// close request (the close box included) takes effect then.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/form1.h"
#include "app/win32/tips.h"
#include "protocol/prepare.h"
#include "protocol/window_ops.h"

class TForm1 final : public zapis::protocol::WindowOps {
 public:
  // Creates the window and its controls from the form description, hidden,
  // and runs FormCreate, so the port scan has filled the log before the
  // window is first shown. `Owner` owns the new window; the main window has
  // none. Throws std::runtime_error when the system refuses the window.
  explicit TForm1(HWND Owner = nullptr);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // The window itself; nullptr once it has been closed.
  HWND Handle = nullptr;

  // The controls, in the form's declaration order. Owned by the window.
  HWND Button1 = nullptr;
  HWND Button2 = nullptr;
  HWND ComboBox1 = nullptr;
  HWND Label1 = nullptr;
  HWND Memo1 = nullptr;
  HWND Button3 = nullptr;
  HWND ProgressBar1 = nullptr;
  HWND Label2 = nullptr;
  HWND Button4 = nullptr;
  HWND Button5 = nullptr;
  HWND Button6 = nullptr;
  // Shows the hints of Button3 and Button6, each with a second line on the
  // state of its upload's files in the sound folder, read as the tip opens,
  // and over the port list the reason the last connect could not use its
  // port, until the next connect. Under an upload button's text, each of
  // its sounds that opens is drawn (a waveform strip, clipped runs red, the
  // silence at the ends shaded) over its figures; a sound that is missing
  // or refused has its line alone.
  HWND Hints = nullptr;
  // Where those pictures stand in Hints now (client coordinates); empty
  // while the hint last handed out has none.
  RECT tip_picture_place() const { return tips_->hint_picture_place(); }
  // The balloon that points for a few seconds at the port list with that
  // reason, or at an upload button with what kept its upload from its sounds
  // or its board.
  HWND PortBalloon = nullptr;
  // The list that drops down from the port list. Each of its entries is a
  // tool of Hints (the list as its window, the entry's index as its id)
  // whose tip is the device the entry's slot names and, when the system
  // knows it, the adapter there (serial::port_tip), renewed by each scan.
  HWND PortList = nullptr;

  // The handlers. `Sender` is the control clicked (the window for
  // FormCreate); none of them looks at it. A click runs its handler through
  // the window's guard (busy state, error box); called directly they run as
  // they stand.
  void Button2Click(HWND Sender);  // exit: end byte, close first sound, close port, close window
  void Button1Click(HWND Sender);  // connect
  void FormCreate(HWND Sender);    // the port scan
  void Button3Click(HWND Sender);  // the message-pair upload
  void Button4Click(HWND Sender);  // help
  void scancom();                  // the port scan, with the port entries' tips renewed
  void Button5Click(HWND Sender);  // close both sounds and the port, then scan
  void Button6Click(HWND Sender);  // the siren upload
  // Sound files dropped onto the window (WM_DROPFILES): each put into the
  // slot the operator chooses from a menu, in the sound folder; dropped on
  // an upload button, into that button's sounds. Dropped while a connect or
  // an upload runs, they are refused with a log line.
  void FilesDropped(HWND Sender);
  // `file` taken as a file dropped on the window is: the program's start
  // argument when it names a sound file.
  void TakeDroppedFile(const std::filesystem::path& file);

  // The menu of an upload button at `at` (screen coordinates): "Прослушать",
  // then "Выбрать файл…" (for the pair, a choice of PPK1 or PPK2), and while
  // a sound plays "Остановить". A right-click on the button opens it, enabled
  // or not (the window takes the click over a disabled one), and so do the
  // context-menu key and Shift+F10 while it has the focus. Not while a
  // handler runs.
  void UploadMenu(zapis::protocol::UploadKind kind, POINT at);
  // "Прослушать": the upload's sounds as the board will play them (the pair
  // PPK1 then PPK2) through the system's sound output. Returns once the
  // playing has started; the bar shows how far it has got, and a sound
  // output that fails is said in the log and beside the button.
  void PlaySounds(zapis::protocol::UploadKind kind);
  // Ends the playback at once; nothing when none. A connect, an upload and
  // closing the window do this first.
  void StopPlaying();
  // True while a sound plays.
  bool sound_playing() const { return playing_; }

  // Shows the window as the program's start asks (`show` from WinMain).
  void Show(int show = SW_SHOWNORMAL);
  // Closes the window as its close box does: at once, or when the running
  // handler has ended.
  void Close();

  // The control of the form description named `name`, or nullptr.
  HWND control(std::string_view name) const;

  // The folder the uploads read their sounds from and the window writes
  // them to; the working folder when the window was created until set.
  const std::filesystem::path& sound_folder() const { return sound_folder_; }
  void set_sound_folder(std::filesystem::path folder) { sound_folder_ = std::move(folder); }

  // The dpi the window is laid out for.
  UINT dpi() const { return dpi_; }

  // True while a handler runs.
  bool busy() const { return busy_ != 0; }

  // zapis::protocol::WindowOps
  void add_log_line(std::string_view line) override;
  void clear_log() override;
  // The entry the port list's text field names: its text without the spaces
  // around it, in any letter case ("com7" is COM7); -1 for anything else.
  int selected_port() const override;
  void enable_upload_buttons() override;
  int progress() const override;
  void set_progress(int position) override;
  void keep_alive() override;
  // The reason shows as a balloon at the port list for port_balloon_ms (or
  // until the next connect) and as the port list's hover tooltip until the
  // next connect; an empty reason takes both away.
  void show_port_problem(std::string_view reason) override;
  // A question box with "Да" (the default button, so Enter answers yes) and
  // "Нет", which Escape answers as well.
  bool ask_yes_no(std::string_view question) override;
  // The system's open dialog.
  std::filesystem::path pick_sound_file(std::string_view title, const std::filesystem::path& folder,
                                        std::span<const std::string_view> extensions) override;
  // A popup menu at the mouse pointer, `title` as its first, greyed entry.
  int choose_slot(std::string_view title, std::span<const std::string_view> items) override;
  // As show_port_problem's balloon, at Button3 or Button6.
  void show_sound_problem(zapis::protocol::UploadKind kind, std::string_view reason) override;

  // How often the window repaints while a handler runs.
  static constexpr ULONGLONG repaint_interval_ms = 40;
  // How long a balloon with a port's or a sound's problem stays unless the
  // operator clicks first: long enough to read two lines of advice.
  static constexpr UINT balloon_ms = 10000;

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle_message(UINT message, WPARAM w, LPARAM l);
  void build_controls();
  void add_hints();
  void make_fonts();
  int caption_room(std::size_t index) const;
  void free_fonts();
  void lay_out();
  int scaled(int pixels_at_96_dpi) const;
  void clicked(int control_index);
  void run_handler(void (TForm1::*handler)(HWND), HWND sender, bool busy_cursor);
  void drop_queued_input();
  void show_normal_cursor(HCURSOR before);
  void show_error(const std::wstring& text);
  void hide_balloon();
  void update_port_entry_tips();
  std::wstring hint_text(std::size_t index) const;
  LRESULT tip_text_asked(NMTTDISPINFOW& info);
  void set_tip_pictures(std::size_t index, UINT_PTR tool_id);
  int tip_line_height() const;
  void paint_tip_pictures(HDC dc, const RECT& place);
  void files_dropped(HDROP drop);
  void refuse_drops_meanwhile();
  void take_stop_gestures();
  void watch_playback();
  void choose_sound(zapis::protocol::UploadKind kind, zapis::protocol::SoundSlot slot);

  std::array<HWND, zapis::app::form1::controls.size()> windows_{};
  std::array<HFONT, zapis::app::form1::controls.size()> fonts_{};
  UINT dpi_ = 96;
  int busy_ = 0;
  bool waiting_ = false;  // the busy cursor shows
  bool close_requested_ = false;
  // The operator asked to stop the upload under way: asked at the next
  // repaint.
  bool stop_wanted_ = false;
  ULONGLONG last_repaint_ = 0;
  std::unique_ptr<zapis::win32::Tips> tips_;
  std::filesystem::path sound_folder_;
  // The tip text the hints window was last handed; it reads it from here.
  std::wstring tip_text_;
  // The sounds drawn under that text, when it is an upload button's.
  std::vector<zapis::protocol::TipSound> tip_sounds_;
  // The pictures' room in the tip at 96 dpi: the space above each strip,
  // between a strip and its figures, and at the sides and the bottom.
  static constexpr int picture_gap = 6;
  static constexpr int figures_gap = 1;
  static constexpr int picture_side = 4;
  // A sound plays, followed by a timer; the upload whose sounds they are.
  bool playing_ = false;
  zapis::protocol::UploadKind playing_kind_ = zapis::protocol::UploadKind::messages;
  // Files dropped and not yet taken, in the order they came, each with the
  // upload button it was dropped on, if any.
  struct Dropped {
    std::filesystem::path file;
    std::optional<zapis::protocol::UploadKind> onto;
  };
  std::vector<Dropped> dropped_;
  // FilesDropped is taking them: the work under way is a drop's (its menu,
  // its conversion), and a file dropped now waits its turn.
  bool taking_drops_ = false;
};

// The one main window, set by the program entry while the window exists.
// Closing it ends the message loop.
extern TForm1* Form1;

// The application's title, as message boxes carry it: the program file's
// name without its extension.
std::wstring application_title();
