// The shared table of window cases (tests/support/window_cases.h) run
// through the Linux window: a real TForm1 on the offscreen platform, the
// simulated board on a real pseudo-terminal, the operator's clicks, keys,
// drops and dialog and menu choices made on the real widgets.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/qt/Unit1.h"
#include "app/qt/sounds_tip.h"
#include "serial/channel.h"
#include "sim/board.h"
#include "sound/sound_files.h"
#include "support.h"
#include "support/board_sound.h"
#include "support/window_cases.h"

namespace zapis {
namespace {

namespace fs = std::filesystem;
using test::BoardSetup;
using test::SoundKind;
using test::Step;
using Bytes = std::vector<std::uint8_t>;

constexpr int board_slot = 4;                // COM5, the entry the window starts with
const QPoint clear_of_the_buttons(200, 20);  // over the form's second label

std::vector<std::string> log_of(const TForm1& form) {
  std::vector<std::string> lines;
  if (form.Memo1->toPlainText().isEmpty()) return lines;
  for (const QString& line : form.Memo1->toPlainText().split(QLatin1Char('\n')))
    lines.push_back(line.toStdString());
  return lines;
}

Bytes sound_bytes(const test::SoundSetup& s) {
  if (s.kind == SoundKind::board_format)
    return test::board_wav(test::sample_blocks(s.blocks, static_cast<std::uint8_t>(s.name[3])));
  if (s.kind == SoundKind::not_sound) return {'h', 'i', '\n'};
  return test::sixteen_bit_wav();
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Makes `s` in `folder` and notes what it was given.
void make_sound(const fs::path& folder, const test::SoundSetup& s, test::WindowResult& r) {
  const Bytes bytes = sound_bytes(s);
  test::write_file(folder / std::string(s.name), bytes);
  r.given[std::string(s.name)] = bytes;
}

// The text of the tip `button` shows as the pointer rests on it: the
// window's own tip with the pictures when one is up, else Qt's plain one.
std::string tip_of(TForm1& form, QWidget* button) {
  const QPoint centre = button->rect().center();
  QHelpEvent event(QEvent::ToolTip, centre, button->mapToGlobal(centre));
  QApplication::sendEvent(button, &event);
  std::string text = form.sounds_tip()->isVisible() ? form.sounds_tip()->text().toStdString()
                     : QToolTip::isVisible()        ? QToolTip::text().toStdString()
                                                    : std::string();
  form.sounds_tip()->hide();
  QToolTip::hideText();
  return text;
}

// The entries of a menu as the operator reads them: its sections' titles
// and its items.
std::vector<std::string> entries_of(const QMenu& menu) {
  std::vector<std::string> entries;
  for (const QAction* a : menu.actions())
    if (!a->text().isEmpty()) entries.push_back(a->text().toStdString());
  return entries;
}

// Answers the question box, the file dialog, the slot menu and help's box
// the way the case says, from inside their own event loops, whenever one
// comes up.
class Operator : public QObject {
 public:
  Operator(const test::WindowCase& c, const fs::path& elsewhere) : case_(c), elsewhere_(elsewhere) {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] { look(); });
    timer_.start();
  }
  bool question_seen = false;
  bool pick_seen = false;
  std::string question;
  std::vector<std::string> question_buttons;
  std::string question_default;
  std::string pick_title;
  bool pick_in_sound_folder = false;
  std::vector<std::string> menu;
  std::string menu_title;
  std::string box;
  bool box_titled = false;
  int box_buttons = 0;
  fs::path sound_folder;

 private:
  void look() {
    QWidget* modal = QApplication::activeModalWidget();
    auto* shown = qobject_cast<QMessageBox*>(modal);
    if (shown && shown->buttons().size() > 1) {
      question_seen = true;
      question = shown->text().toStdString();
      question_buttons.clear();
      for (QAbstractButton* b : shown->buttons())
        question_buttons.push_back(b->text().toStdString());
      // Their order on the box is the platform style's.
      std::sort(question_buttons.begin(), question_buttons.end());
      question_default = shown->defaultButton() ? shown->defaultButton()->text().toStdString() : "";
      const bool yes = case_.answer.value_or(false);
      if (case_.answer_by_click) {
        for (QAbstractButton* b : shown->buttons())
          if (shown->buttonRole(b) == (yes ? QMessageBox::YesRole : QMessageBox::NoRole)) {
            b->click();
            return;
          }
      }
      QTest::keyClick(shown, yes ? Qt::Key_Return : Qt::Key_Escape);
    } else if (shown) {
      box = shown->text().toStdString();
      box_titled = shown->windowTitle() == QGuiApplication::applicationDisplayName();
      box_buttons = static_cast<int>(shown->buttons().size());
      shown->buttons().front()->click();
    } else if (auto* menu_shown = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      // Its title is a section, above the items.
      const std::vector<std::string> entries = entries_of(*menu_shown);
      menu_title = entries.empty() ? "" : entries.front();
      menu.assign(entries.begin() + (entries.empty() ? 0 : 1), entries.end());
      QAction* chosen = nullptr;
      int item = 0;
      for (QAction* a : menu_shown->actions()) {
        if (a->isSeparator()) continue;
        if (case_.menu_choice && item++ == *case_.menu_choice) chosen = a;
      }
      if (chosen)
        QTest::mouseClick(menu_shown, Qt::LeftButton, {},
                          menu_shown->actionGeometry(chosen).center());
      else
        QTest::keyClick(menu_shown, Qt::Key_Escape);
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      pick_seen = true;
      pick_title = dialog->windowTitle().toStdString();
      pick_in_sound_folder = fs::path(dialog->directory().absolutePath().toStdString()) ==
                             fs::absolute(sound_folder).lexically_normal();
      if (case_.pick) {
        dialog->selectFile(QString::fromStdString((elsewhere_ / case_.pick->name).string()));
        static_cast<QDialog*>(dialog)->accept();
      } else {
        dialog->reject();
      }
    }
  }

  const test::WindowCase& case_;
  fs::path elsewhere_;
  QTimer timer_;
};

class WindowCases : public testing::TestWithParam<test::WindowCase> {
 protected:
  void SetUp() override { test::isolate_slots(); }
  void TearDown() override {
    sound::close_sound_file(sound::Slot::first);
    sound::close_sound_file(sound::Slot::second);
    serial::close_port();
  }
};

// Drops `file` onto the window at `at` as a file manager would: the drag
// enters, then, if the window takes it, the drop. Whether it was taken goes
// to `taken`.
void drop_onto(TForm1& form, const std::string& file, QPoint at, std::optional<bool>& taken) {
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  taken = enter.isAccepted();
  if (!enter.isAccepted()) {
    // The operator lets go all the same; the window is handed the file as
    // a drop that arrives while it works would be.
    form.take_drop(file);
    return;
  }
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &drop);
  EXPECT_TRUE(drop.isAccepted());
}

// Waits until the window has taken a drop: it does once the drop's delivery
// has ended, so a timer set now fires after it (or inside its menu's own
// loop, while the window is still busy with it).
void wait_for_the_drop(const TForm1& form) {
  bool after = false;
  QTimer::singleShot(0, [&after] { after = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return after && !form.busy(); }, 20000));
}

TEST_P(WindowCases, RunThroughTheQtWindow) {
  const test::WindowCase& c = GetParam();
  std::unique_ptr<sim::Board> board;
  if (c.board != BoardSetup::absent) {
    // The simulator keeps its own record of the host's bytes: it stands for
    // the line taps too.
    sim::BoardOptions options{
        .silent = c.board == BoardSetup::silent || c.board == BoardSetup::silent_line_tap,
        .pace = c.board == BoardSetup::paced};
    if (c.board == BoardSetup::hangs_up) options.hang_up_after = 2;
    board = std::make_unique<sim::Board>(options);
    test::point(board_slot, board->path());
  }
  test::WindowResult r;
  test::TempDir dir, elsewhere;
  for (const test::SoundSetup& s : c.sounds) make_sound(dir.path(), s, r);
  if (c.pick) make_sound(elsewhere.path(), *c.pick, r);
  if (c.drop) make_sound(elsewhere.path(), *c.drop, r);
  const std::string dropped = c.drop ? (elsewhere / std::string(c.drop->name)).string() : "";
  std::set<std::string> given = names_in(dir.path());

  auto form = std::make_unique<TForm1>();
  form->set_sound_folder(dir.path());
  form->show();
  QCoreApplication::processEvents();
  form->Memo1->clear();
  Operator person(c, elsewhere.path());
  person.sound_folder = dir.path();

  for (const Step step : c.steps) {
    switch (step) {
      case Step::connect:
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        break;
      case Step::upload_messages:
        QTest::mouseClick(form->Button3, Qt::LeftButton);
        break;
      case Step::upload_siren:
        QTest::mouseClick(form->Button6, Qt::LeftButton);
        break;
      case Step::scan:
        QTest::mouseClick(form->Button5, Qt::LeftButton);
        break;
      case Step::exit:
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        break;
      case Step::help:
        QTest::mouseClick(form->Button4, Qt::LeftButton);
        break;
      case Step::close: {
        // What the windowing system delivers for the close box.
        QCloseEvent close;
        QApplication::sendEvent(form->windowHandle(), &close);
        break;
      }
      case Step::drop:
        // Over the form, clear of its buttons.
        drop_onto(*form, dropped, clear_of_the_buttons, r.drag_taken);
        wait_for_the_drop(*form);
        break;
      case Step::drop_on_siren_button:
      case Step::drop_on_pair_button: {
        // Let go over the button's middle, as a file manager's drag ends.
        QWidget* button = step == Step::drop_on_siren_button ? form->Button6 : form->Button3;
        drop_onto(*form, dropped, button->geometry().center(), r.drag_taken);
        wait_for_the_drop(*form);
        break;
      }
      case Step::show_tips:
        tip_of(*form, form->Button3);
        tip_of(*form, form->Button6);
        break;
      case Step::add_later:
        for (const test::SoundSetup& s : c.later) {
          make_sound(dir.path(), s, r);
          given.insert(std::string(s.name));
        }
        break;
      case Step::upload_siren_closing:
      case Step::upload_siren_escape:
      case Step::upload_siren_exit:
      case Step::upload_siren_close_request:
      case Step::upload_siren_dropping: {
        // Once the first block has gone, at the window's next repaint, as
        // the operator's close, key, click or drop then would be handled. A
        // close asked for from elsewhere reaches the Linux window as the
        // close box's does.
        bool first = true;
        serial::set_trace_hook([&, step](serial::Direction d, std::span<const std::uint8_t> b) {
          if (d != serial::Direction::to_board || b.size() != serial::block_size || !first) return;
          first = false;
          QMetaObject::invokeMethod(
              form.get(),
              [&, step] {
                if (step == Step::upload_siren_closing ||
                    step == Step::upload_siren_close_request) {
                  QCloseEvent close;
                  QApplication::sendEvent(form->windowHandle(), &close);
                } else if (step == Step::upload_siren_escape) {
                  QTest::keyClick(form->Button6, Qt::Key_Escape);
                } else if (step == Step::upload_siren_dropping) {
                  drop_onto(*form, dropped, clear_of_the_buttons, r.drag_taken);
                } else {
                  QTest::mouseClick(form->Button2, Qt::LeftButton);
                }
              },
              Qt::QueuedConnection);
        });
        QTest::mouseClick(form->Button6, Qt::LeftButton);
        serial::set_trace_hook({});
        break;
      }
    }
    if (board) board->settle();
  }

  // The balloon comes once the handler has ended.
  QCoreApplication::processEvents();
  if (c.balloon) {
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000));
  }
  if (QToolTip::isVisible()) {
    r.balloon = test::with_drop_named(QToolTip::text().toStdString(), dropped);
    // The tip's own window: the one top-level widget of its class.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->inherits("QTipLabel"))
        r.balloon_clear_of_window = !w->geometry().intersects(form->frameGeometry());
  }
  if (c.messages_tip) r.messages_tip = tip_of(*form, form->Button3);
  if (c.siren_tip) r.siren_tip = tip_of(*form, form->Button6);
  r.log = log_of(*form);
  for (std::string& line : r.log) line = test::with_drop_named(line, dropped);
  r.upload_buttons_enabled = form->Button3->isEnabled() && form->Button6->isEnabled();
  r.window_open = form->isVisible();
  r.port_open = serial::port_is_open();
  if (board) {
    for (const sim::Upload& u : board->uploads()) {
      r.uploads.push_back({u.command, u.counts, u.complete});
      if (!u.complete) continue;
      const std::vector<std::string> names = u.command == 0x60
                                                 ? std::vector<std::string>{"PPK1.wav", "PPK2.wav"}
                                                 : std::vector<std::string>{"SIREN.wav"};
      for (std::size_t i = 0; i < names.size() && i < u.sounds.size(); ++i)
        if (!fs::exists(dir / names[i]) ||
            test::read_board_sound(dir / names[i]).samples != u.sounds[i])
          r.sent_not_as_filed.push_back(names[i]);
    }
    r.host_bytes = board->host_values();
    if (!r.host_bytes.empty()) r.last_host_byte = r.host_bytes.back();
  }
  for (const std::string& name : names_in(dir.path())) {
    if (!given.contains(name)) r.new_files.push_back(name);
    r.in_folder[name] = test::read_bytes(dir / name);
  }
  r.outside_unchanged = true;
  for (const std::optional<test::SoundSetup>& s : {c.pick, c.drop})
    if (s && test::read_bytes(elsewhere / std::string(s->name)) != r.given[std::string(s->name)])
      r.outside_unchanged = false;
  r.folder = dir.path().string();
  r.separator = '/';
  r.question_seen = person.question_seen;
  r.pick_seen = person.pick_seen;
  r.question = person.question;
  r.question_buttons = person.question_buttons;
  r.question_default = person.question_default;
  r.pick_title = person.pick_title;
  r.pick_in_sound_folder = person.pick_in_sound_folder;
  r.menu = person.menu;
  r.menu_title = person.menu_title;
  r.box = person.box;
  r.box_titled = person.box_titled;
  r.box_buttons = person.box_buttons;
  test::check_case(c, r);
}

INSTANTIATE_TEST_SUITE_P(Shared, WindowCases, testing::ValuesIn(test::window_cases()),
                         test::CaseName());

}  // namespace
}  // namespace zapis
