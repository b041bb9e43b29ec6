// The Linux window in-process on the offscreen platform: its controls against
// the form description, its fonts, and every click end to end against the
// simulated board on a real pseudo-terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <qpa/qwindowsysteminterface.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/qt/Unit1.h"
#include "app/qt/application.h"
#include "app/qt/fonts.h"
#include "app/qt/sounds_tip.h"
#include "app/qt/start.h"
#include "protocol/wire.h"
#include "serial/channel.h"
#include "sim/board.h"
#include "sound/sound_files.h"
#include "support.h"
#include "support/board_sound.h"

namespace zapis {
namespace {

namespace form1 = app::form1;
using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

Lines log_of(const TForm1& form) {
  Lines lines;
  for (const QString& line : form.Memo1->toPlainText().split(QLatin1Char('\n')))
    lines.push_back(line.toStdString());
  return lines;
}

// The lines after the first `skip`.
Lines tail_of(const TForm1& form, std::size_t skip) {
  const Lines all = log_of(form);
  return skip < all.size() ? Lines(all.begin() + static_cast<std::ptrdiff_t>(skip), all.end())
                           : Lines{};
}

QWidget* control_named(const TForm1& form, std::string_view name) {
  return form.findChild<QWidget*>(q(name), Qt::FindDirectChildrenOnly);
}

constexpr int board_slot = 4;  // COM5, the entry the window starts with
const Bytes greeting = {0x5A, 0x55};
const Lines connected = {"Подключение...", "Запрос...", "Подключено"};

class Window : public testing::Test {
 protected:
  void SetUp() override {
    test::isolate_slots();
    start_dir_ = std::filesystem::current_path();
  }
  void TearDown() override {
    sound::close_sound_file(sound::Slot::first);
    sound::close_sound_file(sound::Slot::second);
    serial::close_port();
    std::filesystem::current_path(start_dir_);
    qt::set_error_box({});
  }

  // Creates the window (its creation runs the scan) and shows it, as the
  // program entry does.
  std::unique_ptr<TForm1> open_window() {
    auto form = std::make_unique<TForm1>();
    form->show();
    QCoreApplication::processEvents();
    return form;
  }

  static void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  // What the windowing system delivers for the frame's close box, Alt+F4 or
  // the system menu: a close event to the native window.
  static void close_through_frame(TForm1& form) {
    QCloseEvent close;
    QApplication::sendEvent(form.windowHandle(), &close);
  }

  // Connects to a board on COM5 and checks that it answered.
  static void connect_board(TForm1& form, sim::Board& board) {
    const std::size_t before = log_of(form).size();
    click(form.Button1);
    ASSERT_EQ(tail_of(form, before), connected);
    board.settle();
  }

  std::filesystem::path start_dir_;
};

// --- The window against the form description ---------------------------------

// The control of each kind as an operator meets it: a label shows its text and
// takes no focus; a push button shows its caption, clicks rather than toggles
// and is never the default; the port list is a drop-down list with a field
// to type in; the log is a multi-line box one can type into, wrapping at
// its width; the progress bar runs left to right over 0 to 100.
void expect_control_of_its_kind(QWidget* w, const form1::Control& c) {
  switch (c.kind) {
    case form1::Kind::label: {
      auto* label = qobject_cast<QLabel*>(w);
      ASSERT_NE(label, nullptr) << "not a label";
      EXPECT_EQ(label->text(), q(c.text));
      EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
      return;
    }
    case form1::Kind::push_button: {
      auto* button = qobject_cast<QPushButton*>(w);
      ASSERT_NE(button, nullptr) << "not a push button";
      EXPECT_EQ(button->text(), q(c.text));
      EXPECT_FALSE(button->isCheckable());
      EXPECT_FALSE(button->isDefault());
      EXPECT_FALSE(button->autoDefault());
      return;
    }
    case form1::Kind::combo_box: {
      auto* combo = qobject_cast<QComboBox*>(w);
      ASSERT_NE(combo, nullptr) << "not a drop-down list";
      EXPECT_TRUE(combo->isEditable());
      EXPECT_NE(combo->lineEdit(), nullptr);
      EXPECT_EQ(combo->currentText(), q(c.text));
      EXPECT_EQ(combo->currentIndex(), c.selected_item);
      QStringList items;
      for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
      QStringList expected;
      for (std::string_view item : c.items) expected << q(item);
      EXPECT_EQ(items, expected);
      return;
    }
    case form1::Kind::memo: {
      auto* memo = qobject_cast<QPlainTextEdit*>(w);
      ASSERT_NE(memo, nullptr) << "not a multi-line text box";
      EXPECT_FALSE(memo->isReadOnly());
      EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
      EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
      return;
    }
    case form1::Kind::progress_bar: {
      auto* bar = qobject_cast<QProgressBar*>(w);
      ASSERT_NE(bar, nullptr) << "not a progress bar";
      EXPECT_EQ(bar->orientation(), Qt::Horizontal);
      EXPECT_FALSE(bar->invertedAppearance());
      EXPECT_EQ(bar->minimum(), 0);
      EXPECT_EQ(bar->maximum(), 100);
      EXPECT_EQ(bar->value(), 0);
      return;
    }
  }
  ADD_FAILURE() << "a kind of control the test does not know";
}

TEST_F(Window, EachControlIsWhereTheFormDescriptionPutsIt) {
  auto form = open_window();
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Запись звуковых сообщений"));
  EXPECT_EQ(form->size(), QSize(423, 245));
  EXPECT_FALSE(form->windowIcon().isNull());
  EXPECT_EQ(form->backgroundRole(), QPalette::Button);

  for (const form1::Control& c : form1::controls) {
    SCOPED_TRACE(std::string(c.name));
    QWidget* w = control_named(*form, c.name);
    ASSERT_NE(w, nullptr);
    expect_control_of_its_kind(w, c);
    EXPECT_EQ(w->geometry(), QRect(c.left, c.top, c.width, c.height));
    EXPECT_EQ(w->isEnabled(), c.enabled);
    EXPECT_EQ(w->toolTip(), q(c.hint));
  }

  // The published members are the controls of those names.
  const std::pair<const char*, QWidget*> members[] = {{"Button1", form->Button1},
                                                      {"Button2", form->Button2},
                                                      {"ComboBox1", form->ComboBox1},
                                                      {"Label1", form->Label1},
                                                      {"Memo1", form->Memo1},
                                                      {"Button3", form->Button3},
                                                      {"ProgressBar1", form->ProgressBar1},
                                                      {"Label2", form->Label2},
                                                      {"Button4", form->Button4},
                                                      {"Button5", form->Button5},
                                                      {"Button6", form->Button6}};
  for (const auto& [name, member] : members) EXPECT_EQ(member, control_named(*form, name)) << name;
}

TEST_F(Window, TabGoesThroughTheControlsInTheirTabOrder) {
  auto form = open_window();
  std::vector<std::pair<int, std::string>> expected;
  for (const form1::Control& c : form1::controls)
    if (c.tab_order >= 0) expected.emplace_back(c.tab_order, std::string(c.name));
  std::sort(expected.begin(), expected.end());
  Lines expected_names;
  for (const auto& [order, name] : expected) expected_names.push_back(name);

  Lines chain;
  for (QWidget* w = form->nextInFocusChain(); w != form.get(); w = w->nextInFocusChain()) {
    const std::string name = w->objectName().toStdString();
    const form1::Control* c = form1::find(name);
    if (w->parentWidget() == form.get() && c != nullptr && c->tab_order >= 0) chain.push_back(name);
  }
  EXPECT_EQ(chain, expected_names);
}

TEST_F(Window, ResizingLeavesEveryControlInItsPlace) {
  auto form = open_window();
  for (const QSize size : {QSize(800, 600), QSize(300, 200)}) {
    form->resize(size);
    QCoreApplication::processEvents();
    for (const form1::Control& c : form1::controls)
      EXPECT_EQ(control_named(*form, c.name)->geometry(), QRect(c.left, c.top, c.width, c.height))
          << c.name << " at " << size.width() << "x" << size.height();
  }
}

TEST_F(Window, ProgressIsHeldWithinItsRange) {
  auto form = open_window();
  struct ProgressCase {
    int set, reads;
  };
  for (const ProgressCase c :
       {ProgressCase{101, 100}, {100, 100}, {37, 37}, {0, 0}, {-1, 0}, {1000000, 100}}) {
    form->set_progress(c.set);
    EXPECT_EQ(form->progress(), c.reads) << "set " << c.set;
    EXPECT_EQ(form->ProgressBar1->value(), c.reads) << "set " << c.set;
  }
}

// --- Fonts ----------------------------------------------------------------------

TEST_F(Window, NoCaptionIsCut) {
  auto form = open_window();
  for (const form1::Control& c : form1::controls) {
    QWidget* w = control_named(*form, c.name);
    const QString text = qt::caption_text(w);
    if (text.isEmpty()) continue;
    SCOPED_TRACE(std::string(c.name) + " in " + QFontInfo(w->font()).family().toStdString());
    // Laid out as the style lays a caption out, in the room it gives it.
    const QRect room = qt::caption_room(w);
    const QRect drawn =
        QFontMetrics(w->font()).boundingRect(room, Qt::AlignCenter | Qt::TextShowMnemonic, text);
    EXPECT_TRUE(room.contains(drawn)) << "text " << drawn.width() << "x" << drawn.height()
                                      << ", room " << room.width() << "x" << room.height();
    EXPECT_TRUE(qt::caption_fits(w));
    // A label asks for no more than it has.
    if (auto* label = qobject_cast<QLabel*>(w)) {
      EXPECT_LE(label->sizeHint().width(), c.width);
      EXPECT_LE(label->sizeHint().height(), c.height);
    }
  }
}

TEST_F(Window, CaptionsTooBigForTheirControlsAreCaught) {
  // The fit check must see a cut caption, or the check above proves nothing.
  auto form = open_window();
  struct BigCase {
    QWidget* control;
    int pixel_size;
  };
  for (const BigCase c : {BigCase{form->Button3, 24},
                          {form->Label2, 20},
                          {form->Label1, 40},
                          {form->ComboBox1, 30},
                          {form->Button4, 60}}) {
    QFont font = c.control->font();
    font.setPixelSize(c.pixel_size);
    c.control->setFont(font);
    EXPECT_FALSE(qt::caption_fits(c.control)) << c.control->objectName().toStdString();
  }
}

TEST_F(Window, UsesTahomaAtTheFormsSizes) {
  // scripts/setup installs Wine's Tahoma (fonts-wine) where the system has none.
  auto form = open_window();
  for (const form1::Control& c : form1::controls) {
    QWidget* w = control_named(*form, c.name);
    const form1::Font font = c.font.value_or(form1::font);
    EXPECT_EQ(QFontInfo(w->font()).family(), QStringLiteral("Tahoma")) << c.name;
    EXPECT_EQ(w->font().pixelSize(), font.pixel_height) << c.name;
  }
}

std::vector<qt::Sized> sized_controls(const TForm1& form) {
  std::vector<qt::Sized> sized;
  for (const form1::Control& c : form1::controls)
    sized.push_back({control_named(form, c.name), c.font ? c.font->pixel_height : 0});
  return sized;
}

TEST_F(Window, WithoutTahomaEveryCaptionStillShowsWhole) {
  // Faces wider than Tahoma, as a system without it might offer; DejaVu comes
  // with every Debian desktop.
  auto form = open_window();
  const std::vector<qt::Sized> controls = sized_controls(*form);
  QFont condensed(QStringLiteral("DejaVu Sans"));
  condensed.setStretch(QFont::SemiCondensed);
  const std::vector<std::vector<QFont>> offers = {
      {QFont(QStringLiteral("DejaVu Sans"))},
      {QFont(QStringLiteral("DejaVu Sans Mono"))},
      {QFont(QStringLiteral("DejaVu Serif")), condensed},
  };
  for (const std::vector<QFont>& faces : offers) {
    const QFont used = qt::fit_faces(form.get(), form1::font.pixel_height, controls, faces);
    SCOPED_TRACE(used.family().toStdString() + " " + std::to_string(used.stretch()));
    EXPECT_EQ(form->font().family(), used.family());
    for (const qt::Sized& c : controls) {
      EXPECT_TRUE(qt::caption_fits(c.control)) << c.control->objectName().toStdString();
      EXPECT_EQ(QFontInfo(c.control->font()).family(), QFontInfo(used).family())
          << c.control->objectName().toStdString();
    }
    // "?" has room to spare in any face, so it keeps the form's size.
    EXPECT_EQ(form->Button4->font().pixelSize(), form1::font.pixel_height);
  }
}

TEST_F(Window, TheFirstFaceThatFitsEverywhereIsChosen) {
  auto form = open_window();
  const std::vector<qt::Sized> controls = sized_controls(*form);
  // Monospaced letters are too wide for "COM порт" at 19 px; the face after it fits.
  const QFont mono(QStringLiteral("DejaVu Sans Mono"));
  const std::vector<QFont> faces = qt::candidate_faces(QStringLiteral("Tahoma"));
  std::vector<QFont> offer = {mono};
  offer.insert(offer.end(), faces.begin(), faces.end());
  const QFont used = qt::fit_faces(form.get(), form1::font.pixel_height, controls, offer);
  EXPECT_NE(QFontInfo(used).family(), QFontInfo(mono).family());
  for (const qt::Sized& c : controls) {
    EXPECT_TRUE(qt::caption_fits(c.control)) << c.control->objectName().toStdString();
    EXPECT_EQ(c.control->font().pixelSize(), c.pixel_size ? c.pixel_size : form1::font.pixel_height)
        << c.control->objectName().toStdString();
  }
}

// --- Start ------------------------------------------------------------------------

TEST_F(Window, StartsWithTheScanOfOnlyTheSlotsThatHaveADevice) {
  sim::Board com3, com8;
  test::point(2, com3.path());
  test::point(7, com8.path());
  auto form = open_window();
  EXPECT_EQ(log_of(*form), (Lines{"Доступные порты", "COM3", "COM8", "-------------"}));
  EXPECT_FALSE(serial::port_is_open());

  // The upload buttons are disabled: clicking them does nothing.
  for (QPushButton* button : {form->Button3, form->Button6}) {
    EXPECT_FALSE(button->isEnabled());
    click(button);
  }
  EXPECT_EQ(log_of(*form), (Lines{"Доступные порты", "COM3", "COM8", "-------------"}));
  com3.settle();
  EXPECT_TRUE(com3.host_values().empty());
  EXPECT_TRUE(com8.host_values().empty());
}

TEST_F(Window, EachPortEntryShowsTheDeviceItsSlotNames) {
  sim::Board board;
  test::point(board_slot, board.path());
  auto form = open_window();
  for (int i = 0; i < 20; ++i) {
    const std::string expected =
        i == board_slot ? board.path() : "/nonexistent/zapis-test/com" + std::to_string(i + 1);
    EXPECT_EQ(form->ComboBox1->itemData(i, Qt::ToolTipRole).toString().toStdString(), expected)
        << "COM" << i + 1;
  }
  // As the operator sees it: hovering over an entry of the open list.
  form->ComboBox1->showPopup();
  QAbstractItemView* list = form->ComboBox1->view();
  const QPoint centre = list->visualRect(list->model()->index(board_slot, 0)).center();
  QHelpEvent hover(QEvent::ToolTip, centre, list->viewport()->mapToGlobal(centre));
  QApplication::sendEvent(list->viewport(), &hover);
  EXPECT_EQ(QToolTip::text().toStdString(), board.path());
  form->ComboBox1->hidePopup();

  // A slot pointed elsewhere shows its new device from the next scan on.
  test::point(0, "/nonexistent/zapis-test/moved");
  click(form->Button5);
  EXPECT_EQ(form->ComboBox1->itemData(0, Qt::ToolTipRole).toString(),
            QStringLiteral("/nonexistent/zapis-test/moved"));
}

// --- Connect ----------------------------------------------------------------------

// What the port field shows when the operator clicks "Подключить".
enum class Field { as_started, entry_from_list, typed };

struct ConnectCase {
  const char* name;
  Field field;
  int entry;         // for entry_from_list
  const char* text;  // for typed
  int board_at;      // slot of the board
  sim::BoardOptions board;
  Lines lines;  // added to the log
  Bytes at_board;
  bool enabled;  // the upload buttons afterwards
};
// Test names show the row's name rather than its bytes.
void PrintTo(const ConnectCase& row, std::ostream* os) {
  *os << row.name;
}

class Connect : public Window, public testing::WithParamInterface<ConnectCase> {};

TEST_P(Connect, RunsTheConnectOnThePortTheFieldShows) {
  const ConnectCase& c = GetParam();
  sim::Board board(c.board);
  test::point(c.board_at, board.path());
  auto form = open_window();
  switch (c.field) {
    case Field::as_started:
      break;
    case Field::entry_from_list:
      form->ComboBox1->setCurrentIndex(c.entry);
      break;
    case Field::typed:
      form->ComboBox1->lineEdit()->clear();
      QTest::keyClicks(form->ComboBox1->lineEdit(), QString::fromUtf8(c.text));
      break;
  }
  const std::size_t before = log_of(*form).size();
  click(form->Button1);
  board.settle();
  EXPECT_EQ(tail_of(*form, before), c.lines);
  EXPECT_EQ(board.host_values(), c.at_board);
  EXPECT_EQ(form->Button3->isEnabled(), c.enabled);
  EXPECT_EQ(form->Button6->isEnabled(), c.enabled);
  // Typing never adds an entry to the list.
  EXPECT_EQ(form->ComboBox1->count(), 20);
}

const Lines unusable = {"Подключение...", "Ошибка"};

INSTANTIATE_TEST_SUITE_P(
    Window, Connect,
    testing::Values(
        ConnectCase{"default_entry_com5",
                    Field::as_started,
                    0,
                    "",
                    board_slot,
                    {},
                    connected,
                    greeting,
                    true},
        ConnectCase{"entry_chosen_from_list",
                    Field::entry_from_list,
                    11,
                    "",
                    11,
                    {},
                    connected,
                    greeting,
                    true},
        ConnectCase{
            "name_typed_in_lower_case", Field::typed, 0, "com8", 7, {}, connected, greeting, true},
        ConnectCase{"name_typed_with_spaces",
                    Field::typed,
                    0,
                    " COM20 ",
                    19,
                    {},
                    connected,
                    greeting,
                    true},
        // Windows numbers new adapters past the list; ZAPIS_COM21 names one here.
        ConnectCase{
            "name_past_the_list", Field::typed, 0, "COM21", 20, {}, connected, greeting, true},
        ConnectCase{
            "name_of_no_port", Field::typed, 0, "COM257", board_slot, {}, unusable, {}, false},
        ConnectCase{
            "nothing_in_the_field", Field::typed, 0, "", board_slot, {}, unusable, {}, false},
        ConnectCase{"slot_without_a_device",
                    Field::entry_from_list,
                    0,
                    "",
                    board_slot,
                    {},
                    unusable,
                    {},
                    false},
        ConnectCase{"board_silent",
                    Field::as_started,
                    0,
                    "",
                    board_slot,
                    {.silent = true},
                    {"Подключение...", "Запрос...", "Устройство не отвечает", "0"},
                    {0x5A, 0x55, 0x5A},
                    false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Window, AFailedConnectLeavesTheUploadButtonsEnabled) {
  sim::Board board;
  test::point(board_slot, board.path());
  auto form = open_window();
  connect_board(*form, board);
  form->ComboBox1->setCurrentIndex(0);  // COM1 names no device
  const std::size_t before = log_of(*form).size();
  click(form->Button1);
  EXPECT_EQ(tail_of(*form, before), unusable);
  EXPECT_TRUE(form->Button3->isEnabled());
  EXPECT_TRUE(form->Button6->isEnabled());
}

// The tip window QToolTip shows, if one is up.
QWidget* shown_tip() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QTipLabel") && w->isVisible()) return w;
  return nullptr;
}

struct ProblemCase {
  const char* name;
  bool make_file;      // a regular file at the slot's path, else nothing there
  const char* reason;  // followed by the path
};
void PrintTo(const ProblemCase& row, std::ostream* os) {
  *os << row.name;
}

class PortProblem : public Window, public testing::WithParamInterface<ProblemCase> {};

TEST_P(PortProblem, ShowsTheReasonAtThePortListUntilTheNextConnect) {
  const ProblemCase& c = GetParam();
  test::TempDir dir;
  const std::string path = (dir / "com5").string();
  if (c.make_file) test::write_file(path, {0x5A});
  test::point(board_slot, path);
  auto form = open_window();
  const QString reason = QString::fromUtf8(c.reason) + QString::fromStdString(path);

  const std::size_t before = log_of(*form).size();
  click(form->Button1);
  EXPECT_EQ(tail_of(*form, before), unusable);
  EXPECT_EQ(form->ComboBox1->toolTip(), reason);
  // Once the click has been delivered to its end.
  EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 1000));
  EXPECT_EQ(QToolTip::text(), reason);
  QWidget* tip = shown_tip();
  ASSERT_NE(tip, nullptr);
  // Clear of the window, where the screen has room: over it, it would hide
  // the buttons and the log (and one under the pointer would go at once).
  EXPECT_FALSE(tip->geometry().intersects(form->frameGeometry()))
      << tip->geometry().x() << "," << tip->geometry().y();
  // The entries keep the devices their slots name.
  EXPECT_EQ(form->ComboBox1->itemData(board_slot, Qt::ToolTipRole).toString(),
            QString::fromStdString(path));

  // The board is there now. A click from the mouse would hide any tip by
  // itself, so the button is clicked without one: the window takes its own
  // tip away.
  sim::Board board;
  test::point(board_slot, board.path());
  const std::size_t after_error = log_of(*form).size();
  form->Button1->click();
  EXPECT_EQ(tail_of(*form, after_error), connected);
  EXPECT_TRUE(form->ComboBox1->toolTip().isEmpty());
  // Qt takes a tip down after a short fade (300 ms); left up, this one would
  // stay for balloon_ms.
  EXPECT_TRUE(QTest::qWaitFor([] { return shown_tip() == nullptr; }, TForm1::balloon_ms / 2));
}

INSTANTIATE_TEST_SUITE_P(Window, PortProblem,
                         testing::Values(ProblemCase{"regular_file", true,
                                                     "Не последовательный порт: "},
                                         ProblemCase{"missing_device", false, "Порт не найден: "}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- Uploads ----------------------------------------------------------------------

struct SoundFile {
  const char* name;
  std::size_t blocks;
  std::size_t extra;  // bytes after the last whole block, never sent
};

struct UploadCase {
  const char* name;
  QPushButton* TForm1::*button;
  std::vector<SoundFile> files;
  std::uint8_t command;
  Lines lines;
};
void PrintTo(const UploadCase& row, std::ostream* os) {
  *os << row.name;
}

class Upload : public Window, public testing::WithParamInterface<UploadCase> {};

TEST_P(Upload, ByClickSendsTheFilesAndEndsWithWritten) {
  const UploadCase& c = GetParam();
  sim::Board board;
  test::point(board_slot, board.path());
  test::TempDir dir;
  std::vector<Bytes> data;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    const SoundFile& f = c.files[i];
    data.push_back(
        test::samples(f.blocks * serial::block_size + f.extra, static_cast<std::uint8_t>(i * 31)));
    test::write_file(dir / f.name, test::wav({.data = data.back()}));
    data.back().resize(f.blocks * serial::block_size);
  }
  std::filesystem::current_path(dir.path());

  auto form = open_window();
  connect_board(*form, board);
  const std::size_t before = log_of(*form).size();
  click((*form).*c.button);
  board.settle();

  EXPECT_EQ(tail_of(*form, before), c.lines);
  EXPECT_EQ(form->progress(), 0);
  EXPECT_FALSE(form->busy());
  EXPECT_FALSE(sound::sound_file_is_open(sound::Slot::first));
  EXPECT_FALSE(sound::sound_file_is_open(sound::Slot::second));
  const auto uploads = board.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].command, c.command);
  EXPECT_TRUE(uploads[0].complete);
  ASSERT_EQ(uploads[0].sounds.size(), data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(uploads[0].counts[i], c.files[i].blocks) << c.files[i].name;
    EXPECT_EQ(uploads[0].sounds[i], data[i]) << c.files[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Window, Upload,
    testing::Values(UploadCase{"message_pair",
                               &TForm1::Button3,
                               {{"PPK1.wav", 3, 100}, {"PPK2.wav", 130, 0}},
                               0x60,
                               {"Открываю PPK1.WAV", "Открываю PPK2.WAV", "Файл открыт",
                                "Соединение с утройством ...", "Соединено", "Запись PPK1.WAV",
                                "Записан", "Записываю PPK2.WAV", "Записано"}},
                    UploadCase{"siren",
                               &TForm1::Button6,
                               {{"SIREN.wav", 120, 7}},
                               0x70,
                               {"Открытие SIREN.WAV", "Соединение с устройством ...",
                                "Соединение установлено", "Запись ...", "Записано"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Records what the progress bar and the log showed each time they were painted
// while a handler ran.
class PaintWatch : public QObject {
 public:
  PaintWatch(TForm1& form) : form_(form) {
    form.ProgressBar1->installEventFilter(this);
    form.Memo1->viewport()->installEventFilter(this);
  }
  std::vector<int> progress;
  Lines last_lines;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && form_.busy()) {
      if (watched == form_.ProgressBar1)
        progress.push_back(form_.ProgressBar1->value());
      else
        last_lines.push_back(log_of(form_).back());
    }
    return false;
  }

 private:
  TForm1& form_;
};

TEST_F(Window, LogAndProgressAreRepaintedWhileAnUploadRuns) {
  // Each block's replies come 60 ms late, longer than the window waits
  // between repaints, so every block's wait shows the progress the block
  // before it made.
  sim::Board board({.block_delay = std::chrono::milliseconds{60}});
  test::point(board_slot, board.path());
  test::TempDir dir;
  test::write_file(dir / "PPK1.wav", test::wav({.data = test::samples(4 * 512)}));
  test::write_file(dir / "PPK2.wav", test::wav({.data = test::samples(4 * 512, 9)}));
  std::filesystem::current_path(dir.path());
  auto form = open_window();
  connect_board(*form, board);

  PaintWatch watch(*form);
  click(form->Button3);
  EXPECT_EQ(log_of(*form).back(), "Записано");
  for (int shown : {1, 2, 3})
    EXPECT_NE(std::find(watch.progress.begin(), watch.progress.end(), shown), watch.progress.end())
        << shown;
  EXPECT_NE(std::find(watch.last_lines.begin(), watch.last_lines.end(), "Запись PPK1.WAV"),
            watch.last_lines.end());
  EXPECT_NE(std::find(watch.last_lines.begin(), watch.last_lines.end(), "Записываю PPK2.WAV"),
            watch.last_lines.end());
}

TEST_F(Window, AScanAfterAConnectClosesThePortSoTheNextUploadHasNone) {
  sim::Board board;
  test::point(board_slot, board.path());
  test::TempDir dir;
  test::write_file(dir / "SIREN.wav", test::wav({.data = test::samples(2 * 512)}));
  std::filesystem::current_path(dir.path());
  auto form = open_window();
  connect_board(*form, board);

  click(form->Button5);
  // The board's port is listed again, now that the window no longer holds it.
  EXPECT_EQ(log_of(*form), (Lines{"Доступные порты", "COM5", "-------------"}));
  EXPECT_FALSE(serial::port_is_open());
  EXPECT_TRUE(form->Button6->isEnabled());

  click(form->Button6);
  board.settle();
  EXPECT_EQ(log_of(*form).back(), "Нет подключения к устройству");
  EXPECT_EQ(board.host_values(), greeting);  // no end byte, and nothing after
}

TEST_F(Window, TextTypedIntoTheLogStaysUntilTheNextScan) {
  auto form = open_window();
  form->Memo1->moveCursor(QTextCursor::End);
  QTest::keyClick(form->Memo1, Qt::Key_Return);
  QTest::keyClicks(form->Memo1, QStringLiteral("COM5 on the left rack"));
  click(form->Button1);  // COM5 names no device here
  EXPECT_EQ(log_of(*form), (Lines{"Доступные порты", "-------------", "COM5 on the left rack",
                                  "Подключение...", "Ошибка"}));
  click(form->Button5);
  EXPECT_EQ(log_of(*form), (Lines{"Доступные порты", "-------------"}));
}

TEST_F(Window, ACloseDuringAnUploadTakesEffectWhenItHasEnded) {
  sim::Board board;
  test::point(board_slot, board.path());
  test::TempDir dir;
  test::write_file(dir / "SIREN.wav", test::wav({.data = test::samples(20 * 512)}));
  std::filesystem::current_path(dir.path());
  auto form = open_window();
  connect_board(*form, board);

  // Runs at the window's first repaint inside the upload, as a click on the
  // frame's close box would be handled then.
  bool asked_while_busy = false, open_after_asking = false;
  QMetaObject::invokeMethod(
      form.get(),
      [&] {
        asked_while_busy = form->busy();
        close_through_frame(*form);
        open_after_asking = form->isVisible();
      },
      Qt::QueuedConnection);
  click(form->Button6);
  EXPECT_TRUE(asked_while_busy);
  EXPECT_TRUE(open_after_asking);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(log_of(*form).back(), "Записано");
  board.settle();
  ASSERT_EQ(board.uploads().size(), 1u);
  EXPECT_TRUE(board.uploads()[0].complete);
}

// --- Preparing sounds: the question, the file dialog, drops, balloons, tips -----

// Runs `act` on the widget of type T that a handler brings up (a box or a
// dialog, as the modal widget, or a menu, as the popup), once it is there:
// polled from inside the widget's own event loop, with a deadline.
template <typename T>
void when_shown(std::function<void(T*)> act, int limit_ms = 10000) {
  auto* timer = new QTimer;
  auto since = std::make_shared<QElapsedTimer>();
  since->start();
  QObject::connect(timer, &QTimer::timeout, [timer, since, act, limit_ms] {
    T* w = qobject_cast<T*>(QApplication::activeModalWidget());
    if (w == nullptr) w = qobject_cast<T*>(QApplication::activePopupWidget());
    if (w == nullptr && since->elapsed() < limit_ms) return;
    timer->stop();
    timer->deleteLater();
    if (w != nullptr) act(w);
  });
  timer->start(5);
}

// Qt's own dialogs speak Russian, as the window's texts do, whatever the
// locale: the file dialog a missing sound brings up, in Qt's own widgets.
TEST_F(Window, QtsFileDialogSpeaksRussian) {
  QFileDialog dialog(nullptr, QStringLiteral("Выберите звук"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  QStringList texts;
  for (const QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
  for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
    texts << button->text();
  const QString all = texts.join(QLatin1Char('|'));
  for (const char* english : {"Look in:", "File name:", "Files of type:", "&Open", "Cancel"})
    EXPECT_FALSE(texts.contains(QString::fromLatin1(english)))
        << english << " in " << all.toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("Отмена"))) << all.toStdString();
}

// What the dialog offers is what the conversion reads, not WAV alone.
TEST_F(Window, AMissingSoundsFileDialogOffersTheFormatsTheConversionReads) {
  sim::Board board;
  test::point(board_slot, board.path());
  test::TempDir dir;
  auto form = open_window();
  form->set_sound_folder(dir.path());
  connect_board(*form, board);

  QStringList filters;
  when_shown<QFileDialog>([&](QFileDialog* dialog) {
    filters = dialog->nameFilters();
    dialog->reject();
  });
  click(form->Button6);
  ASSERT_FALSE(filters.isEmpty());
  for (const char* pattern : {"*.wav", "*.mp3", "*.flac"})
    EXPECT_TRUE(filters.first().contains(QLatin1String(pattern))) << pattern;
}

void hover(QWidget* button) {
  const QPoint centre = button->rect().center();
  QHelpEvent event(QEvent::ToolTip, centre, button->mapToGlobal(centre));
  QApplication::sendEvent(button, &event);
}

TEST_F(Window, AnUploadButtonTipDrawsEachSoundThatOpensWithItsFigures) {
  test::TempDir dir;
  test::write_file(dir / "PPK1.wav", test::board_wav(test::clipped_message()));
  auto form = open_window();
  form->set_sound_folder(dir.path());
  hover(form->Button3);
  qt::SoundsTip* tip = form->sounds_tip();
  ASSERT_TRUE(tip->isVisible());
  EXPECT_FALSE(QToolTip::isVisible());
  // PPK2 is missing: its line says so, and it has no picture.
  ASSERT_EQ(tip->strips().size(), 1u);
  const std::uint32_t blocks = 64;
  const auto seconds = static_cast<long long>(protocol::upload_time({blocks}).count() + 0.5);
  EXPECT_EQ(tip->figures(),
            std::vector<QString>{QString::fromStdString(
                "PPK1.wav: 1,0 с, 64 блока, -4,8 LUFS, пик 2,0 дБTP; запись около " +
                std::to_string(seconds) + " с")});
  // Below the tip's text, beside its pointer's place.
  EXPECT_GT(tip->strips()[0]->y(), 0);

  const QImage shot = tip->grab().toImage();
  const QPoint strip = tip->strips()[0]->geometry().topLeft();
  const auto colour = [&](int column, int row) {
    return QColor(shot.pixel(strip + QPoint(column, row)));
  };
  // 320 columns of 102,4 samples. Rows: 1 to 42 inside the frame, silence on
  // row 21, 196 on row 10.
  const QColor shade(218, 218, 218), wave(31, 90, 160), red(210, 20, 20), white(255, 255, 255);
  EXPECT_EQ(colour(10, 8), shade);    // the silence before the message
  EXPECT_EQ(colour(300, 8), shade);   // and after it
  EXPECT_EQ(colour(120, 21), wave);   // the tone's bar across the silence line
  EXPECT_EQ(colour(120, 4), white);   // above its highest sample
  EXPECT_EQ(colour(161, 21), red);    // the clipped burst
  EXPECT_EQ(colour(161, 3), red);     // and its mark at the top edge
  EXPECT_EQ(colour(120, 40), white);  // no mark under a column that is not clipped

  // The pointer leaving the button takes it away.
  QMouseEvent away(QEvent::MouseMove, QPointF(1, 1), form->mapToGlobal(QPointF(1, 1)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(form.get(), &away);
  EXPECT_FALSE(tip->isVisible());
}

// --- The start arguments ----------------------------------------------------------

struct StartCase {
  const char* name;
  QStringList arguments;
  qt::StartAction action;
};
void PrintTo(const StartCase& row, std::ostream* os) {
  *os << row.name;
}

class StartAction : public testing::TestWithParam<StartCase> {};

TEST_P(StartAction, IsWhatTheArgumentsAskFor) {
  EXPECT_EQ(qt::start_action(GetParam().arguments), GetParam().action);
}

INSTANTIATE_TEST_SUITE_P(
    Start, StartAction,
    testing::Values(StartCase{"none", {}, qt::StartAction::window},
                    StartCase{"folder", {QStringLiteral("/tmp")}, qt::StartAction::window},
                    StartCase{"help", {QStringLiteral("--help")}, qt::StartAction::help},
                    StartCase{"short_help", {QStringLiteral("-h")}, qt::StartAction::help},
                    StartCase{"version", {QStringLiteral("--version")}, qt::StartAction::version},
                    StartCase{"help_wins",
                              {QStringLiteral("--version"), QStringLiteral("--help")},
                              qt::StartAction::help},
                    StartCase{"after_a_folder",
                              {QStringLiteral("/tmp"), QStringLiteral("--version")},
                              qt::StartAction::version}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(StartFolder, IsTheFolderGivenOrTheWorkingFolderWithTheReason) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "Звуки");
  test::write_file(dir / "PPK1.wav", test::board_wav(test::sample_blocks(1)));
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const QString cwd = QString::fromStdString(dir.path().string());
  const QString opened_on = QStringLiteral("\nОкно открыто на рабочей папке: ") + cwd;
  struct FolderCase {
    QStringList arguments;
    std::filesystem::path folder;
    QString problem;
    std::filesystem::path sound = {};
  };
  const FolderCase cases[] = {
      {{}, {}, {}},
      {{QString::fromStdString((dir / "Звуки").string())}, dir / "Звуки", {}},
      {{QStringLiteral("Звуки")}, dir / "Звуки", {}},
      // A file stands for its folder, and is the sound to take.
      {{QStringLiteral("PPK1.wav")}, dir.path(), {}, dir / "PPK1.wav"},
      {{QString::fromStdString((dir / "Звуки" / ".." / "PPK1.wav").string())},
       dir.path(),
       {},
       dir / "PPK1.wav"},
      {{QStringLiteral("/nonexistent/Звуки")},
       {},
       QStringLiteral("Папка не найдена: /nonexistent/Звуки") + opened_on},
      {{QStringLiteral("Звуки"), QStringLiteral("x")},
       {},
       QStringLiteral("Лишний аргумент: x") + opened_on},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
    const qt::StartFolder f = qt::start_folder(c.arguments);
    EXPECT_EQ(f.folder, c.folder);
    EXPECT_EQ(f.problem, c.problem);
    EXPECT_EQ(f.sound, c.sound);
  }
  std::filesystem::current_path(here);
}

TEST_F(Window, UploadsReadTheSoundFolderNotTheWorkingFolder) {
  sim::Board board;
  test::point(board_slot, board.path());
  test::TempDir dir, working;
  test::write_file(dir / "SIREN.wav", test::board_wav(test::sample_blocks(2, 3)));
  test::write_file(working / "SIREN.wav", test::board_wav(test::sample_blocks(5, 9)));
  std::filesystem::current_path(working.path());
  auto form = open_window();
  form->set_sound_folder(dir.path());
  connect_board(*form, board);
  click(form->Button6);
  board.settle();
  EXPECT_EQ(log_of(*form).back(), "Записано");
  ASSERT_EQ(board.uploads().size(), 1u);
  EXPECT_EQ(board.uploads()[0].sounds[0], test::sample_blocks(2, 3));
}

// --- Input while a handler runs ---------------------------------------------------

// What an operator's mouse or keyboard gives a window: events the platform
// queues for Qt, which the event loop delivers later, as a display's events
// are. (QTest hands its events to the widget at once, past that queue, so it
// cannot show what happens to input that waits there.)
void queue_click(QWidget* control) {
  QWindow* window = control->window()->windowHandle();
  const QPointF at = control->mapTo(control->window(), control->rect().center());
  const QPointF global = window->mapToGlobal(at.toPoint());
  QWindowSystemInterface::handleMouseEvent(window, at, global, Qt::LeftButton, Qt::LeftButton,
                                           QEvent::MouseButtonPress);
  QWindowSystemInterface::handleMouseEvent(window, at, global, Qt::NoButton, Qt::LeftButton,
                                           QEvent::MouseButtonRelease);
}

void queue_key(QWidget* control, Qt::Key key, const QString& text) {
  control->setFocus(Qt::OtherFocusReason);
  QWindow* window = control->window()->windowHandle();
  QWindowSystemInterface::handleKeyEvent(window, QEvent::KeyPress, key, Qt::NoModifier, text);
  QWindowSystemInterface::handleKeyEvent(window, QEvent::KeyRelease, key, Qt::NoModifier, text);
}

struct InputCase {
  const char* name;
  std::function<void(QPushButton*)> queue;  // the operator's input on a button
};
void PrintTo(const InputCase& row, std::ostream* os) {
  *os << row.name;
}

class InputDuringUpload : public Window, public testing::WithParamInterface<InputCase> {};

TEST_P(InputDuringUpload, IsDroppedAtItsEndWhileTheSameInputLaterIsTaken) {
  sim::Board board;
  test::point(board_slot, board.path());
  test::TempDir dir;
  test::write_file(dir / "SIREN.wav", test::wav({.data = test::samples(20 * 512)}));
  std::filesystem::current_path(dir.path());
  auto form = open_window();
  connect_board(*form, board);

  // Runs at the window's first repaint inside the upload: the operator clicks
  // "Запись Siren.WAV" again, or presses Space on it, while it still records.
  bool queued_while_busy = false;
  std::optional<Qt::CursorShape> cursor_meanwhile;
  QMetaObject::invokeMethod(
      form.get(),
      [&] {
        queued_while_busy = form->busy();
        if (const QCursor* cursor = QGuiApplication::overrideCursor())
          cursor_meanwhile = cursor->shape();
        GetParam().queue(form->Button6);
      },
      Qt::QueuedConnection);
  click(form->Button6);
  QCoreApplication::processEvents();  // what the event loop would now deliver
  board.settle();
  EXPECT_TRUE(queued_while_busy);
  EXPECT_EQ(cursor_meanwhile, Qt::WaitCursor);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(form->busy());
  EXPECT_EQ(board.uploads().size(), 1u);

  // The same input once the window is idle starts exactly one upload: it is
  // the timing that dropped it above, not the way it was made.
  GetParam().queue(form->Button6);
  QCoreApplication::processEvents();
  board.settle();
  const auto uploads = board.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  for (const auto& upload : uploads) EXPECT_TRUE(upload.complete);
  EXPECT_EQ(log_of(*form).back(), "Записано");
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Window, InputDuringUpload,
    testing::Values(InputCase{"mouse_click", [](QPushButton* b) { queue_click(b); }},
                    // The second click of a double click arrives while the
                    // first one's upload runs.
                    InputCase{"double_click",
                              [](QPushButton* b) {
                                queue_click(b);
                                queue_click(b);
                              }},
                    InputCase{"space_key",
                              [](QPushButton* b) { queue_key(b, Qt::Key_Space, " "); }}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Help and exit ----------------------------------------------------------------

TEST_F(Window, HelpsOwnBoxIsAPlainBoxWithOnlyOK) {
  auto form = open_window();
  struct Seen {
    bool box = false;
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::Critical;
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat format = Qt::RichText;
    std::optional<Qt::CursorShape> cursor;  // the override cursor, if any
    bool lines_checked = false;
  } seen;
  // Looks for the box from inside its own event loop, and dismisses it.
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    watcher.stop();
    seen = {true, box->parentWidget(), box->icon(), box->standardButtons(), box->textFormat()};
    // The help runs as a handler, under the busy cursor; its box waits for
    // the operator and shows the ordinary one.
    if (const QCursor* cursor = QGuiApplication::overrideCursor()) seen.cursor = cursor->shape();
    // Each line shows on one line of its own, none broken.
    for (QLabel* label : box->findChildren<QLabel*>()) {
      if (label->text() != box->text()) continue;
      const QFontMetrics metrics(label->font());
      for (const QString& line : box->text().split(QLatin1Char('\n')))
        EXPECT_LE(metrics.horizontalAdvance(line), label->contentsRect().width())
            << line.toStdString();
      EXPECT_GE(label->contentsRect().height(), 7 * metrics.lineSpacing() - metrics.leading());
      seen.lines_checked = true;
    }
    box->button(QMessageBox::Ok)->click();
  });
  watcher.start(0);
  click(form->Button4);
  ASSERT_TRUE(seen.box);
  EXPECT_EQ(seen.parent, form.get());
  EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
  EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_EQ(seen.format, Qt::PlainText);
  EXPECT_NE(seen.cursor, Qt::WaitCursor);
  EXPECT_TRUE(seen.lines_checked);
}

// --- Exceptions -------------------------------------------------------------------

TEST_F(Window, AnExceptionInAHandlerIsShownAndTheWindowGoesOn) {
  std::vector<QString> errors;
  bool busy_cursor_over_the_box = true;
  qt::set_error_box([&](const QString& message) {
    errors.push_back(message);
    busy_cursor_over_the_box = QGuiApplication::overrideCursor() != nullptr;
  });
  auto form = open_window();
  form->enable_upload_buttons();
  // A working directory that has been removed: the upload cannot even say
  // where its files would be.
  {
    test::TempDir gone;
    std::filesystem::current_path(gone.path());
  }
  click(form->Button3);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(errors[0].isEmpty());
  EXPECT_FALSE(busy_cursor_over_the_box);
  EXPECT_FALSE(form->busy());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  std::filesystem::current_path(start_dir_);
  int helps = 0;
  form->set_message_box([&](QWidget*, const QString&, const QString&) { ++helps; });
  click(form->Button4);
  EXPECT_EQ(helps, 1);
  EXPECT_TRUE(form->isVisible());
}

struct EntryCase {
  const char* name;
  std::function<void()> steps;
  std::vector<QString> shown;
};
void PrintTo(const EntryCase& row, std::ostream* os) {
  *os << row.name;
}

class Entry : public testing::TestWithParam<EntryCase> {
 protected:
  void TearDown() override { qt::set_error_box({}); }
};

TEST_P(Entry, ShowsWhatEscapesItsStepsAndReturnsZero) {
  std::vector<QString> shown;
  qt::set_error_box([&](const QString& message) { shown.push_back(message); });
  EXPECT_EQ(qt::run_entry(GetParam().steps), 0);
  EXPECT_EQ(shown, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Window, Entry,
    testing::Values(EntryCase{"nothing_thrown", [] {}, {}},
                    EntryCase{"standard_exception",
                              [] { throw std::runtime_error("Ошибка создания окна"); },
                              {QString::fromUtf8("Ошибка создания окна")}},
                    EntryCase{"any_other_object", [] { throw 42; }, {QString()}}),
    [](const auto& row) { return std::string(row.param.name); });

// Throws from its event handler the first time it gets an event.
class Thrower : public QObject {
 public:
  int events = 0;
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    if (++events == 1) throw std::runtime_error("boom");
    return true;
  }
};

TEST(Application, AnExceptionEscapingAnEventIsShownAndTheLoopGoesOn) {
  std::vector<QString> shown;
  qt::set_error_box([&](const QString& message) { shown.push_back(message); });
  Thrower thrower;
  QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
  QCoreApplication::processEvents();
  qt::set_error_box({});
  EXPECT_EQ(shown, std::vector<QString>{QStringLiteral("boom")});
  EXPECT_EQ(thrower.events, 2);
}

// The log wraps a long line at its width: at every width, a number stays on
// the line of its unit (the layout's own lines), while the line does wrap.
// The text the log holds keeps the no-break spaces; its plain text, which
// the other tests read, has spaces.
TEST_F(Window, TheLogKeepsEachNumberOnTheLineOfItsUnit) {
  auto form = open_window();
  form->Memo1->clear();
  const std::string line =
      "SIREN.WAV преобразован: 4,00 с, 303 блока; -15,5 LUFS, пик -1,3 дБTP (усиление +5,0 дБ)";
  form->add_log_line(line);
  EXPECT_EQ(form->Memo1->toPlainText().toStdString(), line);
  const QString nb(QChar(0x00A0));
  const QString pairs[] = {"4,00" + nb + "с", "303" + nb + "блока", "-15,5" + nb + "LUFS",
                           "-1,3" + nb + "дБTP", "+5,0" + nb + "дБ)"};
  for (const QString& pair : pairs)
    EXPECT_TRUE(form->Memo1->document()->toRawText().contains(pair)) << pair.toStdString();
  int narrow_lines = 0;
  for (int width = 130; width <= 420; width += 7) {
    SCOPED_TRACE(width);
    form->Memo1->resize(width, form->Memo1->height());
    QCoreApplication::processEvents();
    const QTextBlock block = form->Memo1->document()->firstBlock();
    const QTextLayout* layout = block.layout();
    ASSERT_NE(layout, nullptr);
    QStringList shown;
    for (int i = 0; i < layout->lineCount(); ++i)
      shown << block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength());
    if (width == 130) narrow_lines = layout->lineCount();
    for (const QString& pair : pairs)
      EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                              [&](const QString& l) { return l.contains(pair); }))
          << pair.toStdString() << " is split: " << shown.join(QLatin1Char('|')).toStdString();
  }
  EXPECT_GE(narrow_lines, 3) << "the narrow log does not wrap";
}

}  // namespace
}  // namespace zapis
