#include "app/qt/Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/form1.h"
#include "app/qt/application.h"
#include "app/qt/fonts.h"
#include "app/qt/input.h"
#include "app/qt/sounds_tip.h"
#include "app/qt/window_icon.h"
#include "audio/player.h"
#include "base/numbers.h"
#include "protocol/connect.h"
#include "protocol/listen.h"
#include "protocol/prepare.h"
#include "protocol/scan.h"
#include "protocol/session.h"
#include "protocol/upload.h"
#include "serial/channel.h"
#include "serial/ports.h"

TForm1* Form1 = nullptr;

namespace {

namespace form1 = zapis::app::form1;
using Handler = void (TForm1::*)(QObject*);

QString text_of(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString path_text(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return QString::fromUtf8(reinterpret_cast<const char*>(s.data()),
                           static_cast<qsizetype>(s.size()));
}

std::filesystem::path path_of(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The question box and the file dialog's texts.
constexpr const char* text_yes = "Да";
constexpr const char* text_no = "Нет";
constexpr const char* text_sounds_filter = "Звуки";
constexpr const char* text_all_files = "Все файлы (*)";
// The upload buttons' menu.
constexpr const char* text_listen = "Прослушать";
constexpr const char* text_choose_file = "Выбрать файл…";
constexpr const char* text_stop = "Остановить";

// How often the bar follows a playing sound.
constexpr int playback_watch_ms = 40;

// The ordinary cursor while a box or a menu waits for the operator inside a
// handler, under whose busy cursor it is shown.
class ArrowCursor {
 public:
  ArrowCursor() { QGuiApplication::setOverrideCursor(Qt::ArrowCursor); }
  ~ArrowCursor() { QGuiApplication::restoreOverrideCursor(); }
  ArrowCursor(const ArrowCursor&) = delete;
  ArrowCursor& operator=(const ArrowCursor&) = delete;
};

// The handler each click of the form description runs.
constexpr std::pair<form1::Click, Handler> click_handlers[] = {
    {form1::Click::Button1Click, &TForm1::Button1Click},
    {form1::Click::Button2Click, &TForm1::Button2Click},
    {form1::Click::Button3Click, &TForm1::Button3Click},
    {form1::Click::Button4Click, &TForm1::Button4Click},
    {form1::Click::Button5Click, &TForm1::Button5Click},
    {form1::Click::Button6Click, &TForm1::Button6Click},
};

// The busy cursor over the application's windows while it lives.
class BusyCursor {
 public:
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

Handler handler_for(form1::Click click) {
  for (const auto& [which, handler] : click_handlers)
    if (which == click) return handler;
  return nullptr;
}

// QMessageBox breaks every line once the text is wider than half the screen
// (at most 500 px); the help's steps, and a question's path and file names,
// must read as one line each, as the system's own box shows them. Asking that
// much room of the text keeps them whole on any screen wide enough.
void keep_lines_whole(QMessageBox& box, const QString& text) {
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    const QFontMetrics metrics(label->font());
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
      widest = std::max(widest, metrics.horizontalAdvance(line));
    label->setMinimumWidth(widest + label->margin() * 2 + 1);
  }
}

void plain_message_box(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  keep_lines_whole(box, text);
  // The box is shown from a handler, under its busy cursor; the box itself
  // waits for the operator.
  QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
  box.exec();
  QGuiApplication::restoreOverrideCursor();
}

QWidget* make_control(const form1::Control& c, QWidget* parent) {
  switch (c.kind) {
    case form1::Kind::label:
      return new QLabel(text_of(c.text), parent);
    case form1::Kind::push_button: {
      auto* button = new QPushButton(text_of(c.text), parent);
      // No button is the default: Enter in the log or the port field must not
      // start a connect or an upload.
      button->setAutoDefault(false);
      button->setDefault(false);
      return button;
    }
    case form1::Kind::combo_box: {
      auto* combo = new QComboBox(parent);
      combo->setEditable(true);
      // Typing into the field never adds entries; the port is read from what
      // the field shows (see selected_port).
      combo->setInsertPolicy(QComboBox::NoInsert);
      for (std::string_view item : c.items) combo->addItem(text_of(item));
      combo->setCurrentIndex(c.selected_item);
      if (combo->currentText() != text_of(c.text)) combo->setEditText(text_of(c.text));
      return combo;
    }
    case form1::Kind::memo: {
      auto* memo = new QPlainTextEdit(parent);
      memo->setPlainText(text_of(c.text));
      memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
      memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      // Tab moves on to the next control, as in every other field of the form.
      memo->setTabChangesFocus(true);
      return memo;
    }
    case form1::Kind::progress_bar: {
      auto* bar = new QProgressBar(parent);
      bar->setRange(form1::progress_min, form1::progress_max);
      bar->setValue(form1::progress_min);
      bar->setTextVisible(false);
      return bar;
    }
  }
  return nullptr;
}

}  // namespace

TForm1::TForm1(QWidget* Owner) : QWidget(Owner), message_box_(plain_message_box) {
  setWindowTitle(text_of(form1::caption));
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  resize(form1::client_width, form1::client_height);
  // Sound files dropped anywhere on the window go into a slot.
  setAcceptDrops(true);
  // The faces are looked up, and the form set in the first one, before the
  // controls are made: they are made in it, and the face is read in while
  // the first control still waits for the session bus.
  const std::vector<QFont> faces = candidate_faces();
  start_in(faces.front());
  build_controls();
  fit_fonts(faces);
  // An exception here is shown and the window is built all the same, as an
  // exception in any other handler would be.
  zapis::qt::report_exceptions([this] { FormCreate(this); });
}

TForm1::~TForm1() {
  stop_playing();
}

void TForm1::build_controls() {
  std::vector<std::pair<int, QWidget*>> tab_chain;
  for (const form1::Control& c : form1::controls) {
    QWidget* control = make_control(c, this);
    control->setObjectName(text_of(c.name));
    // Fixed places, no layout: the controls keep them when the window is resized.
    control->setGeometry(c.left, c.top, c.width, c.height);
    control->setEnabled(c.enabled);
    if (!c.hint.empty()) control->setToolTip(text_of(c.hint));
    if (c.tab_order >= 0) tab_chain.emplace_back(c.tab_order, control);
    if (Handler handler = handler_for(c.click)) {
      auto* button = qobject_cast<QPushButton*>(control);
      connect(button, &QPushButton::clicked, this,
              [this, handler, button] { run_handler(handler, button); });
    }
  }
  std::sort(tab_chain.begin(), tab_chain.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < tab_chain.size(); ++i)
    setTabOrder(tab_chain[i - 1].second, tab_chain[i].second);

  const auto find = [this]<typename T>(T*& member, const char* name) {
    member = findChild<T*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    if (member == nullptr)
      throw std::logic_error(std::string("the form description has no ") + name);
  };
  find(Button1, "Button1");
  find(Button2, "Button2");
  find(ComboBox1, "ComboBox1");
  find(Label1, "Label1");
  find(Memo1, "Memo1");
  find(Button3, "Button3");
  find(ProgressBar1, "ProgressBar1");
  find(Label2, "Label2");
  find(Button4, "Button4");
  find(Button5, "Button5");
  find(Button6, "Button6");
  // Their tips gain a second line, read when the tip opens; the context-menu
  // key and Shift+F10 open their menu.
  sounds_tip_ = new zapis::qt::SoundsTip(this);
  Button3->installEventFilter(this);
  Button6->installEventFilter(this);
  update_port_tooltips();
  playback_watch_ = new QTimer(this);
  playback_watch_->setInterval(playback_watch_ms);
  connect(playback_watch_, &QTimer::timeout, this, [this] { watch_playback(); });
}

std::vector<QFont> TForm1::candidate_faces() {
  const QString family = text_of(form1::font.family);
  zapis::qt::ensure_family(family, zapis::qt::wine_tahoma_files);
  return zapis::qt::candidate_faces(family);
}

void TForm1::start_in(const QFont& face) {
  QFont font = face;
  font.setPixelSize(form1::font.pixel_height);
  setFont(font);
  // Reads the face in: the fitting measures with it first.
  QFontMetrics(font).height();
}

void TForm1::fit_fonts(const std::vector<QFont>& faces) {
  std::vector<zapis::qt::Sized> controls;
  for (const form1::Control& c : form1::controls)
    controls.push_back({findChild<QWidget*>(text_of(c.name), Qt::FindDirectChildrenOnly),
                        c.font ? c.font->pixel_height : 0});
  zapis::qt::fit_faces(this, form1::font.pixel_height, controls, faces);
}

void TForm1::update_port_tooltips() {
  // What the system keeps about each device, read without opening any: a
  // tip must not take a port from the program that is using it.
  const auto paths = zapis::serial::port_paths();
  const auto ports = zapis::serial::port_details(paths);
  const int count = std::min(ComboBox1->count(), static_cast<int>(ports.size()));
  for (int i = 0; i < count; ++i)
    ComboBox1->setItemData(
        i, QString::fromStdString(zapis::serial::port_tip(ports[static_cast<std::size_t>(i)])),
        Qt::ToolTipRole);
}

void TForm1::set_message_box(MessageBox box) {
  message_box_ = box ? std::move(box) : MessageBox(plain_message_box);
}

void TForm1::run_handler(Handler handler, QObject* sender) {
  // A handler's own repaints take no input, so none can start a second
  // handler meanwhile; a message box's event loop does take input.
  if (busy_ != 0) return;
  run_guarded([&] { (this->*handler)(sender); });
  // After the click's own delivery has ended too: its release would take the
  // tip away again at once.
  if (handler == &TForm1::Button1Click)
    QTimer::singleShot(0, this, [this] { show_port_problem_tip(); });
}

void TForm1::run_guarded(const std::function<void()>& work) {
  std::exception_ptr failure;
  sound_problem_kind_ = -1;
  {
    const BusyCursor cursor;
    ++busy_;
    since_repaint_.invalidate();
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    // What the operator clicked or typed during a connect or an upload was
    // aimed at a window that could not take it: a second click on an upload
    // button, or a double click, must not start a second upload once this
    // one ends. Still busy, so a close request among those events waits.
    zapis::qt::drop_pending_input(windowHandle());
    --busy_;
  }
  if (sound_problem_kind_ >= 0) QTimer::singleShot(0, this, [this] { show_sound_problem_tip(); });
  // Shown once the handler's work is over, under the ordinary cursor.
  if (failure) zapis::qt::report_exceptions([&] { std::rethrow_exception(failure); });
  if (close_requested_) {
    close_requested_ = false;
    close();
  }
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The icon goes to the window once it is on the screen: handing all its
  // sizes to the window system is a good part of what a first show costs,
  // and a window manager takes an icon given later just as well.
  if (!icon_given_) {
    icon_given_ = true;
    QTimer::singleShot(0, this, [this] { setWindowIcon(zapis::qt::window_icon()); });
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (busy_ != 0) {
    event->ignore();
    // During an upload's transfer the operator is asked whether to stop it,
    // at the next repaint; the window stays open either way. Other work (a
    // connect, a conversion) is short: the window closes once it has ended.
    if (zapis::protocol::upload_transfer_under_way())
      stop_wanted_ = true;
    else
      close_requested_ = true;
    return;
  }
  stop_playing();
  event->accept();
}

namespace {

// While the window repaints during a handler: throws the operator's input
// away, as the end of the handler would, but notes Escape and a click on
// "Выход", with which the operator asks to stop an upload.
class StopGestures : public QObject {
 public:
  StopGestures(QObject* exit_button, bool& wanted) : exit_button_(exit_button), wanted_(wanted) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~StopGestures() override { QCoreApplication::instance()->removeEventFilter(this); }
  StopGestures(const StopGestures&) = delete;
  StopGestures& operator=(const StopGestures&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) wanted_ = true;
        return true;
      case QEvent::MouseButtonRelease:
        if (watched == exit_button_ && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
          wanted_ = true;
        return true;
      default:
        return zapis::qt::is_operator_input(event->type());
    }
  }

 private:
  QObject* exit_button_;
  bool& wanted_;
};

}  // namespace

void TForm1::repaint_now_and_then() {
  // Outside a handler the event loop repaints by itself.
  if (busy_ == 0) return;
  if (since_repaint_.isValid() && since_repaint_.elapsed() < repaint_interval_ms) return;
  if (zapis::protocol::upload_transfer_under_way()) {
    // The operator's input is looked at (and thrown away) now, so a stop
    // asked for comes through while the upload runs.
    {
      const StopGestures gestures(Button2, stop_wanted_);
      QCoreApplication::processEvents();
    }
    if (stop_wanted_) {
      stop_wanted_ = false;
      zapis::protocol::offer_to_stop_upload(*this);
    }
  } else {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  since_repaint_.start();
}

// The handlers.

void TForm1::Button2Click(QObject* /*Sender*/) {
  zapis::protocol::end_session();
  close();
}

void TForm1::Button1Click(QObject* /*Sender*/) {
  stop_playing();
  zapis::protocol::connect_board(*this);
}

void TForm1::FormCreate(QObject* /*Sender*/) {
  scancom();
}

void TForm1::Button3Click(QObject* /*Sender*/) {
  stop_playing();
  zapis::protocol::upload_messages(*this, sound_folder(), zapis::protocol::default_bounds, nullptr,
                                   zapis::protocol::Preparing::ask);
}

void TForm1::Button4Click(QObject* /*Sender*/) {
  message_box_(this, QGuiApplication::applicationDisplayName(), text_of(form1::help_text));
}

void TForm1::scancom() {
  // The devices behind the slots may have changed (ZAPIS_COMn is read afresh).
  update_port_tooltips();
  zapis::protocol::scancom(*this);
}

void TForm1::Button5Click(QObject* /*Sender*/) {
  // The devices behind the slots may have changed, as before any scan.
  update_port_tooltips();
  zapis::protocol::close_and_rescan(*this);
}

void TForm1::Button6Click(QObject* /*Sender*/) {
  stop_playing();
  zapis::protocol::upload_siren(*this, sound_folder(), zapis::protocol::default_bounds, nullptr,
                                zapis::protocol::Preparing::ask);
}

// The window operations.

void TForm1::add_log_line(std::string_view line) {
  // The log wraps long lines: a number stays on the line of its unit.
  Memo1->appendPlainText(text_of(zapis::units_kept(line)));
  // The newest line is the one the operator is waiting for.
  Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
  repaint_now_and_then();
}

void TForm1::clear_log() {
  Memo1->clear();
}

int TForm1::selected_port() const {
  // The port is the name the field shows: a name typed in counts as the
  // entry it names ("com7" is COM7), or past the list up to COM256, as
  // Windows numbers its adapters; anything else is no port at all. Qt would
  // otherwise keep the last entry chosen from the list while the field shows
  // another.
  return zapis::serial::slot_of(ComboBox1->currentText().toStdString());
}

void TForm1::enable_upload_buttons() {
  Button3->setEnabled(true);
  Button6->setEnabled(true);
}

int TForm1::progress() const {
  return ProgressBar1->value();
}

void TForm1::set_progress(int position) {
  // QProgressBar ignores a value outside its range instead of holding it at
  // the end, so clamp first.
  ProgressBar1->setValue(zapis::protocol::clamp_progress(position));
  // QProgressBar repaints by itself only once the bar has grown by a whole
  // chunk (several per cent); ask for every step, the throttle bounds the cost.
  ProgressBar1->update();
  repaint_now_and_then();
}

void TForm1::keep_alive() {
  repaint_now_and_then();
}

void TForm1::show_port_problem(std::string_view reason) {
  if (reason.empty()) {
    // Only the window's own tip: another control's may be showing.
    if (QToolTip::isVisible() && QToolTip::text() == ComboBox1->toolTip()) QToolTip::hideText();
    ComboBox1->setToolTip(QString());
    return;
  }
  ComboBox1->setToolTip(text_of(reason));
  // The events that end a connect (the focus and activation the click
  // brought, the dropped input) would take a tip shown now away at once: it
  // is shown when the handler has ended.
  if (busy_ == 0) show_port_problem_tip();
}

void TForm1::show_port_problem_tip() {
  const QString text = ComboBox1->toolTip();
  if (text.isEmpty()) return;
  // Beside the port list, where the operator looks for the port; the log
  // keeps its plain "Ошибка". Not below it: the pointer is still on
  // "Подключить" there, and a tip that came up under the pointer would take
  // the window's Leave event for the pointer going and hide at once. Qt puts
  // a tip 16 pixels below the point it is given (2 to the right). No
  // rectangle, so moving the mouse does not end it; as every tip, it goes at
  // the next click or key.
  show_balloon(ComboBox1, text);
}

void TForm1::show_balloon(QWidget* control, const QString& text) {
  const QPoint beside(control->width() + 4, -16);
  QToolTip::showText(control->mapToGlobal(beside), text, control, QRect(), balloon_ms);
  QWidget* tip = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
  if (tip == nullptr || screen() == nullptr) return;
  // Beside the window, level with the control, where the screen has room;
  // else below the window, left of it, above it: a tip over the window
  // would hide the buttons, the log's last lines or the bar. Only when the
  // window fills the screen does it stay where Qt put it, beside the control.
  const QRect window = frameGeometry();
  const QRect room = screen()->availableGeometry();
  const QSize size = tip->size();
  const int level = control->mapToGlobal(QPoint(0, 0)).y();
  const QPoint places[] = {
      {window.right() + 4, level},
      {window.left(), window.bottom() + 4},
      {window.left() - 4 - size.width(), level},
      {window.left(), window.top() - 4 - size.height()},
  };
  for (const QPoint& at : places) {
    QRect place(at, size);
    // Kept on the screen along the window's edge.
    if (place.bottom() > room.bottom()) place.moveBottom(room.bottom());
    if (place.top() < room.top()) place.moveTop(room.top());
    if (place.right() > room.right()) place.moveRight(room.right());
    if (place.left() < room.left()) place.moveLeft(room.left());
    if (room.contains(place) && !place.intersects(window)) {
      tip->move(place.topLeft());
      return;
    }
  }
}

// The sound folder, the drops and the upload buttons' tips.

void TForm1::set_sound_folder(std::filesystem::path folder) {
  sound_folder_ = std::move(folder);
}

std::filesystem::path TForm1::sound_folder() const {
  return sound_folder_.empty() ? std::filesystem::current_path() : sound_folder_;
}

namespace {

// The local files a drag carries; none for anything else (text, a link).
std::vector<std::filesystem::path> dropped_files(const QMimeData* mime) {
  std::vector<std::filesystem::path> files;
  if (mime == nullptr || !mime->hasUrls()) return files;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) files.push_back(path_of(url.toLocalFile()));
  return files;
}

// An upload button as a drop on it is told: its caption, and the connect
// button's for a board not connected yet.
zapis::protocol::DropButton drop_button(zapis::protocol::UploadKind kind) {
  const bool pair = kind == zapis::protocol::UploadKind::messages;
  return {kind, form1::find(pair ? "Button3" : "Button6")->text, form1::find("Button1")->text};
}

}  // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  // While a connect or an upload runs the window takes no drop: the pointer
  // says so before the operator lets go.
  if (busy_ == 0 && !dropped_files(event->mimeData()).empty()) event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
  if (busy_ == 0 && !dropped_files(event->mimeData()).empty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const std::vector<std::filesystem::path> files = dropped_files(event->mimeData());
  if (files.empty()) return;
  event->acceptProposedAction();
  // On an upload button, enabled or not, the files go to its sounds.
  std::optional<zapis::protocol::UploadKind> onto;
  const QWidget* over = childAt(event->position().toPoint());
  if (over == Button3) onto = zapis::protocol::UploadKind::messages;
  if (over == Button6) onto = zapis::protocol::UploadKind::siren;
  // Taken after the drop's own delivery: the dragging program waits for it
  // to end, and the menu and a conversion may take a while.
  QTimer::singleShot(0, this, [this, files, onto] {
    for (const std::filesystem::path& file : files) take_drop(file, onto);
  });
}

void TForm1::take_drop(const std::filesystem::path& file,
                       std::optional<zapis::protocol::UploadKind> onto) {
  std::optional<zapis::protocol::DropButton> button;
  if (onto) button = drop_button(*onto);
  if (busy_ != 0) {
    // The procedure refuses it and says so in the log.
    zapis::protocol::take_dropped_sound(*this, file, sound_folder(), button);
    return;
  }
  run_guarded([&] { zapis::protocol::take_dropped_sound(*this, file, sound_folder(), button); });
}

QString TForm1::upload_tip(zapis::protocol::UploadKind kind) const {
  const QPushButton* button = upload_button(kind);
  return button->toolTip() + QLatin1Char('\n') +
         text_of(zapis::protocol::sounds_state_line(kind, sound_folder()));
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ContextMenu && (watched == Button3 || watched == Button6)) {
    // The window takes it, for a disabled button too: the event filter sees
    // what a disabled widget itself drops and its parent never gets.
    upload_menu(watched == Button3 ? zapis::protocol::UploadKind::messages
                                   : zapis::protocol::UploadKind::siren,
                static_cast<QContextMenuEvent*>(event)->globalPos());
    return true;
  }
  if (event->type() == QEvent::KeyPress && (watched == Button3 || watched == Button6)) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Menu ||
        (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
      auto* button = static_cast<QWidget*>(watched);
      upload_menu(watched == Button3 ? zapis::protocol::UploadKind::messages
                                     : zapis::protocol::UploadKind::siren,
                  button->mapToGlobal(QPoint(button->width() / 2, button->height() / 2)));
      return true;
    }
  }
  if (event->type() == QEvent::ToolTip && (watched == Button3 || watched == Button6)) {
    const auto kind = watched == Button3 ? zapis::protocol::UploadKind::messages
                                         : zapis::protocol::UploadKind::siren;
    auto* help = static_cast<QHelpEvent*>(event);
    auto* button = static_cast<QWidget*>(watched);
    // The files may have changed since the last look: read them now. The
    // rectangle keeps the tip while the pointer stays on the button.
    const QString text = upload_tip(kind);
    // One summed column per device pixel of the strip, so it stays sharp.
    const auto columns = static_cast<std::size_t>(
        std::lround(zapis::qt::waveform_width * button->devicePixelRatioF()));
    const auto sounds = zapis::protocol::tip_sounds(kind, sound_folder(), columns);
    const bool pictures = std::any_of(sounds.begin(), sounds.end(), [](const auto& s) {
      return s.picture.found.status == zapis::sound::OpenStatus::opened;
    });
    if (pictures) {
      QToolTip::hideText();
      sounds_tip_->show_tip(help->globalPos(), text, sounds, button, button->rect());
    } else {
      // No sound to draw: the plain tip, its line saying why.
      sounds_tip_->hide_tip();
      QToolTip::showText(help->globalPos(), text, button, button->rect());
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

QPushButton* TForm1::upload_button(zapis::protocol::UploadKind kind) const {
  return kind == zapis::protocol::UploadKind::messages ? Button3 : Button6;
}

// The operator's part in preparing a sound.

bool TForm1::ask_yes_no(std::string_view question) {
  QMessageBox box(QMessageBox::Question, QGuiApplication::applicationDisplayName(),
                  text_of(question), QMessageBox::NoButton, this);
  box.setTextFormat(Qt::PlainText);
  keep_lines_whole(box, text_of(question));
  QPushButton* yes = box.addButton(text_of(text_yes), QMessageBox::YesRole);
  QPushButton* no = box.addButton(text_of(text_no), QMessageBox::NoRole);
  // Enter takes the conversion, Escape (or the frame's close box) declines.
  box.setDefaultButton(yes);
  box.setEscapeButton(no);
  const ArrowCursor cursor;
  box.exec();
  return box.clickedButton() == yes;
}

std::filesystem::path TForm1::pick_sound_file(std::string_view title,
                                              const std::filesystem::path& folder,
                                              std::span<const std::string_view> extensions) {
  QStringList patterns;
  for (std::string_view e : extensions) patterns << QLatin1Char('*') + text_of(e);
  QFileDialog dialog(this, text_of(title), path_text(folder));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters({text_of(text_sounds_filter) + QStringLiteral(" (") +
                             patterns.join(QLatin1Char(' ')) + QLatin1Char(')'),
                         text_of(text_all_files)});
  const ArrowCursor cursor;
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return path_of(dialog.selectedFiles().constFirst());
}

int TForm1::choose_slot(std::string_view title, std::span<const std::string_view> items) {
  QMenu menu(this);
  menu.addSection(text_of(title));
  std::vector<QAction*> actions;
  for (std::string_view item : items) actions.push_back(menu.addAction(text_of(item)));
  const ArrowCursor cursor;
  QAction* chosen = menu.exec(QCursor::pos());
  const auto at = std::find(actions.begin(), actions.end(), chosen);
  return chosen == nullptr || at == actions.end() ? -1 : static_cast<int>(at - actions.begin());
}

void TForm1::show_sound_problem(zapis::protocol::UploadKind kind, std::string_view reason) {
  const auto index =
      static_cast<std::size_t>(kind == zapis::protocol::UploadKind::messages ? 0 : 1);
  if (reason.empty()) {
    if (QToolTip::isVisible() && QToolTip::text() == sound_problem_[index]) QToolTip::hideText();
    sound_problem_[index].clear();
    if (sound_problem_kind_ == static_cast<int>(index)) sound_problem_kind_ = -1;
    return;
  }
  sound_problem_[index] = text_of(reason);
  sound_problem_kind_ = static_cast<int>(index);
  // As the port's reason: what ends the handler would take a tip shown now
  // away at once.
  if (busy_ == 0) show_sound_problem_tip();
}

void TForm1::show_sound_problem_tip() {
  if (sound_problem_kind_ < 0) return;
  const auto index = static_cast<std::size_t>(sound_problem_kind_);
  const QString text = sound_problem_[index];
  if (text.isEmpty()) return;
  QPushButton* button = index == 0 ? Button3 : Button6;
  // Beside the window, clear of the pointer that clicked it.
  show_balloon(button, text);
}

// The upload buttons' menu and the playback.

void TForm1::upload_menu(zapis::protocol::UploadKind kind, const QPoint& at) {
  if (busy_ != 0) return;
  using zapis::protocol::SoundSlot;
  QMenu menu(this);
  QAction* listen = menu.addAction(text_of(text_listen));
  std::vector<std::pair<QAction*, SoundSlot>> choices;
  if (kind == zapis::protocol::UploadKind::messages) {
    QMenu* files = menu.addMenu(text_of(text_choose_file));
    for (const SoundSlot slot : {SoundSlot::ppk1, SoundSlot::ppk2})
      choices.emplace_back(files->addAction(text_of(zapis::protocol::names_of(slot).menu_item)),
                           slot);
  } else {
    choices.emplace_back(menu.addAction(text_of(text_choose_file)), SoundSlot::siren);
  }
  QAction* stop = nullptr;
  if (sound_playing()) stop = menu.addAction(text_of(text_stop));
  menu.setActiveAction(listen);
  QAction* chosen = menu.exec(at);
  if (chosen == nullptr) return;
  if (chosen == listen) {
    play_sounds(kind);
  } else if (chosen == stop) {
    stop_playing();
  } else {
    for (const auto& [action, slot] : choices)
      if (chosen == action) choose_sound(kind, slot);
  }
}

void TForm1::play_sounds(zapis::protocol::UploadKind kind) {
  if (busy_ != 0) return;
  stop_playing();
  std::vector<std::uint8_t> samples;
  // A sound that must be converted first takes a while: the bar moves and
  // the window repaints meanwhile, as for an upload's conversion.
  run_guarded(
      [&] { samples = zapis::protocol::upload_sounds_to_play(*this, kind, sound_folder()); });
  if (samples.empty()) return;
  playing_kind_ = kind;
  zapis::audio::play(std::move(samples));
  playback_watch_->start();
}

void TForm1::choose_sound(zapis::protocol::UploadKind kind, zapis::protocol::SoundSlot slot) {
  if (busy_ != 0) return;
  run_guarded([&] { zapis::protocol::choose_sound_file(*this, kind, slot, sound_folder()); });
}

void TForm1::stop_playing() {
  if (playback_watch_ == nullptr || !playback_watch_->isActive()) return;
  zapis::audio::stop();
  playback_watch_->stop();
  ProgressBar1->setValue(0);
}

bool TForm1::sound_playing() const {
  return playback_watch_ != nullptr && playback_watch_->isActive();
}

void TForm1::watch_playback() {
  const zapis::audio::Progress p = zapis::audio::progress();
  switch (p.state) {
    case zapis::audio::State::opening:
      return;
    case zapis::audio::State::playing:
      if (p.total > 0) ProgressBar1->setValue(static_cast<int>(p.heard * 100 / p.total));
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
  playback_watch_->stop();
  ProgressBar1->setValue(0);
}
