// The main window on Linux: TForm1, built with Qt 6 Widgets from the form
// description in app/form1.h, and the window operations the scan, connect and
// upload procedures call on it.
//
// Every handler runs on the window's thread and to its end before the window
// takes its next click or key. While one runs, the log and the progress bar
// still repaint every few tens of milliseconds and the busy cursor shows; the
// clicks, keys, wheel turns and touches made meanwhile are thrown away when it
// ends, never run afterwards; a close request that arrives meanwhile takes
// effect when the handler has ended.
#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QString>
#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "protocol/prepare.h"
#include "protocol/window_ops.h"

class QComboBox;
class QTimer;
class QDragEnterEvent;
class QShowEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
namespace zapis::qt {
class SoundsTip;
}

class TForm1 : public QWidget, public zapis::protocol::WindowOps {
  Q_OBJECT

 public:
  // Builds the controls from the form description and runs FormCreate, so the
  // port scan has filled the log before the window is first shown. `Owner`
  // becomes the parent widget; the main window has none.
  explicit TForm1(QWidget* Owner = nullptr);
  ~TForm1() override;

  // The controls, in the form's declaration order. Owned by the window.
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QLabel* Label1 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QPushButton* Button3 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* Label2 = nullptr;
  QPushButton* Button4 = nullptr;
  QPushButton* Button5 = nullptr;
  QPushButton* Button6 = nullptr;

  // The handlers. `Sender` is the control clicked (the window for FormCreate);
  // none of them looks at it. A click runs its handler through the window's
  // guard (see run_handler); called directly, they run as they stand.
  void Button2Click(
      QObject* Sender);  // exit: end byte, close first sound, close port, close window
  void Button1Click(QObject* Sender);  // connect
  void FormCreate(QObject* Sender);    // the port scan
  void Button3Click(QObject* Sender);  // the message-pair upload
  void Button4Click(QObject* Sender);  // help
  void scancom();                      // the port scan, with the port list's entry tooltips renewed
  void Button5Click(QObject* Sender);  // close both sounds and the port, then scan
  void Button6Click(QObject* Sender);  // the siren upload

  // The plain message box with a single OK button that help uses: `caption`
  // over `text`, returning when the operator dismisses it. Tests put their own
  // in place.
  using MessageBox =
      std::function<void(QWidget* parent, const QString& caption, const QString& text)>;
  void set_message_box(MessageBox box);

  // True while a handler runs.
  bool busy() const { return busy_ != 0; }

  // The folder the uploads read their sounds from and the drops and
  // conversions write them to; empty (the default) means the working folder
  // at the time of use. The program entry sets it from its argument.
  void set_sound_folder(std::filesystem::path folder);
  std::filesystem::path sound_folder() const;

  // A file dropped onto the window, as a drop event delivers it: put into
  // the slot the operator chooses (zapis::protocol::take_dropped_sound),
  // under the window's guard, as a click's handler runs; dropped on an
  // upload button (`onto`), into that button's sounds. Refused while a
  // handler runs.
  void take_drop(const std::filesystem::path& file,
                 std::optional<zapis::protocol::UploadKind> onto = std::nullopt);

  // zapis::protocol::WindowOps
  void add_log_line(std::string_view line) override;
  void clear_log() override;
  int selected_port() const override;
  void enable_upload_buttons() override;
  int progress() const override;
  void set_progress(int position) override;
  void keep_alive() override;
  // The reason shows as a tip at the port list for port_problem_tip_ms and
  // stays the port list's own tooltip until the next connect; the entries
  // keep their own tooltips (serial::port_tip: the device, and the adapter
  // when the system knows it). An empty reason takes both away.
  void show_port_problem(std::string_view reason) override;
  // A question box with "Да" (the default button) and "Нет".
  bool ask_yes_no(std::string_view question) override;
  // Qt's open-file dialog (the desktop's own where the platform gives one).
  std::filesystem::path pick_sound_file(std::string_view title, const std::filesystem::path& folder,
                                        std::span<const std::string_view> extensions) override;
  // A popup menu at the mouse pointer, the title as its section heading.
  int choose_slot(std::string_view title, std::span<const std::string_view> items) override;
  // Shown as the port's reason is, beside the upload's button, once the
  // handler has ended; an empty reason takes it away.
  void show_sound_problem(zapis::protocol::UploadKind kind, std::string_view reason) override;

  // The menu of an upload button, at `at` (global): "Прослушать", then
  // "Выбрать файл…" (for the pair, a choice of PPK1 or PPK2), and while a
  // sound plays "Остановить". A right-click on the button opens it, enabled
  // or not (the window takes the click over a disabled one), and so do the
  // context-menu key and Shift+F10 while the button has the focus. Not while
  // a handler runs.
  void upload_menu(zapis::protocol::UploadKind kind, const QPoint& at);
  // "Прослушать": the upload's sounds as the board will play them (the pair
  // PPK1 then PPK2), through the system's sound output. Returns once the
  // playing has started; the bar shows how far it has got, and a sound
  // output that fails is said in the log and beside the button.
  void play_sounds(zapis::protocol::UploadKind kind);
  // "Выбрать файл…" for `slot`: zapis::protocol::choose_sound_file, under the
  // window's guard.
  void choose_sound(zapis::protocol::UploadKind kind, zapis::protocol::SoundSlot slot);
  // Ends the playback at once; nothing when none. A connect, an upload and
  // the window's close do this first.
  void stop_playing();
  // True while a sound plays.
  bool sound_playing() const;

  // The two lines an upload button's tip shows: the form's hint, and the
  // state of the upload's files in the sound folder, read now.
  QString upload_tip(zapis::protocol::UploadKind kind) const;
  // The tip an upload button shows when any of its sounds opens: those two
  // lines over each such sound's waveform with its figures. A button none
  // of whose sounds opens shows the plain tip, its line saying why.
  zapis::qt::SoundsTip* sounds_tip() const { return sounds_tip_; }

  // How often the window repaints while a handler runs.
  static constexpr int repaint_interval_ms = 40;
  // How long a balloon (why a port could not be used, what kept an upload
  // from its sounds or its board) shows by itself unless the operator clicks
  // or types first: long enough to read two lines of advice. The port's
  // reason stays on the port list's tooltip after that.
  static constexpr int balloon_ms = 10000;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_controls();
  std::vector<QFont> candidate_faces();
  void start_in(const QFont& face);
  void fit_fonts(const std::vector<QFont>& faces);
  void update_port_tooltips();
  void show_port_problem_tip();
  void run_handler(void (TForm1::*handler)(QObject*), QObject* sender);
  void run_guarded(const std::function<void()>& work);
  void show_sound_problem_tip();
  void show_balloon(QWidget* control, const QString& text);
  QPushButton* upload_button(zapis::protocol::UploadKind kind) const;
  void repaint_now_and_then();
  void watch_playback();

  MessageBox message_box_;
  std::filesystem::path sound_folder_;
  // The reason last shown beside each upload button (messages, siren).
  std::array<QString, 2> sound_problem_;
  int sound_problem_kind_ = -1;  // the button whose reason waits to be shown
  int busy_ = 0;
  bool close_requested_ = false;
  // The operator asked to stop the upload under way (Escape, "Выход", the
  // close box): asked at the next repaint.
  bool stop_wanted_ = false;
  bool icon_given_ = false;  // the window icon, given after the first show
  QElapsedTimer since_repaint_;
  zapis::qt::SoundsTip* sounds_tip_ = nullptr;  // a child window of the form
  // Looks at the playback now and then while it runs: the bar, its end.
  QTimer* playback_watch_ = nullptr;
  zapis::protocol::UploadKind playing_kind_ = zapis::protocol::UploadKind::messages;
};

// The one main window, set by the program entry while the window exists.
extern TForm1* Form1;
