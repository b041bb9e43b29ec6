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
#include <QWidget>
#include <functional>

#include "protocol/window_ops.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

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

  // How often the window repaints while a handler runs.
  static constexpr int repaint_interval_ms = 40;
  // How long the reason a port could not be used shows by itself: long enough
  // to read it; it stays on the port list's tooltip after that.
  static constexpr int port_problem_tip_ms = 5000;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_controls();
  void fit_fonts();
  void update_port_tooltips();
  void show_port_problem_tip();
  void run_handler(void (TForm1::*handler)(QObject*), QObject* sender);
  void repaint_now_and_then();

  MessageBox message_box_;
  int busy_ = 0;
  bool close_requested_ = false;
  QElapsedTimer since_repaint_;
};

// The one main window, set by the program entry while the window exists.
extern TForm1* Form1;
