// The shared table of window cases (tests/support/window_cases.h) run
// through the Linux window: a real TForm1 on the offscreen platform, the
// simulated board on a real pseudo-terminal, the operator's clicks, keys and
// dialog choices made on the real widgets.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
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
#include "serial/channel.h"
#include "sim/board.h"
#include "sound/sound_files.h"
#include "support.h"
#include "support/window_cases.h"

namespace zapis {
namespace {

namespace fs = std::filesystem;
using test::BoardSetup;
using test::SoundKind;
using test::Step;
using Bytes = std::vector<std::uint8_t>;

constexpr int board_slot = 4;  // COM5, the entry the window starts with

std::vector<std::string> log_of(const TForm1& form) {
  std::vector<std::string> lines;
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

// Answers the question box, the file dialog and the slot menu the way the
// case says, from inside their own event loops, whenever one comes up.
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
  std::vector<std::string> menu;
  std::string menu_title;

 private:
  void look() {
    if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      // The title is the section heading over the items.
      menu.clear();
      std::vector<QAction*> items;
      for (QAction* a : popup->actions()) {
        if (a->isSeparator()) {
          menu_title = a->text().toStdString();
        } else {
          items.push_back(a);
          menu.push_back(a->text().toStdString());
        }
      }
      const int choice = case_.menu_choice.value_or(-1);
      if (choice >= 0 && choice < static_cast<int>(items.size()))
        QTest::mouseClick(popup, Qt::LeftButton, {},
                          popup->actionGeometry(items[static_cast<std::size_t>(choice)]).center());
      else
        popup->close();
      return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      question_seen = true;
      question = box->text().toStdString();
      // Enter takes the default button, which must be "Да".
      QTest::keyClick(box, case_.answer.value_or(false) ? Qt::Key_Return : Qt::Key_Escape);
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      pick_seen = true;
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

TEST_P(WindowCases, RunThroughTheQtWindow) {
  const test::WindowCase& c = GetParam();
  std::unique_ptr<sim::Board> board;
  if (c.board != BoardSetup::absent) {
    sim::BoardOptions options{.silent = c.board == BoardSetup::silent,
                              .pace = c.board == BoardSetup::paced};
    if (c.board == BoardSetup::hangs_up) options.hang_up_after = 2;
    board = std::make_unique<sim::Board>(options);
    test::point(board_slot, board->path());
  }
  test::TempDir dir, elsewhere;
  for (const test::SoundSetup& s : c.sounds)
    test::write_file(dir / std::string(s.name), sound_bytes(s));
  if (c.pick) test::write_file(elsewhere / std::string(c.pick->name), sound_bytes(*c.pick));
  const std::string dropped = c.drop ? (elsewhere / std::string(c.drop->name)).string() : "";
  if (c.drop) test::write_file(dropped, sound_bytes(*c.drop));
  const std::set<std::string> given = names_in(dir.path());

  auto form = std::make_unique<TForm1>();
  form->set_sound_folder(dir.path());
  form->show();
  QCoreApplication::processEvents();
  form->Memo1->clear();
  Operator person(c, elsewhere.path());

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
      case Step::upload_siren_closing:
      case Step::upload_siren_escape:
      case Step::upload_siren_exit: {
        // Once the first block has gone, at the window's next repaint, as
        // the operator's close, key or click then would be handled.
        bool first = true;
        serial::set_trace_hook([&, step](serial::Direction d, std::span<const std::uint8_t> b) {
          if (d != serial::Direction::to_board || b.size() != serial::block_size || !first) return;
          first = false;
          QMetaObject::invokeMethod(
              form.get(),
              [&, step] {
                if (step == Step::upload_siren_closing) {
                  QCloseEvent close;
                  QApplication::sendEvent(form->windowHandle(), &close);
                } else if (step == Step::upload_siren_escape) {
                  QTest::keyClick(form->Button6, Qt::Key_Escape);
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
      case Step::drop_on_siren_button:
      case Step::drop_on_pair_button: {
        // Let go over the button's middle, as a file manager's drag ends.
        QWidget* button = step == Step::drop_on_siren_button ? form->Button6 : form->Button3;
        const QPoint at = button->geometry().center();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped))});
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &drop);
        // The window takes it once the drop's delivery has ended; a timer
        // set now fires after it (or inside its menu's own loop, while the
        // window is still busy with it).
        bool after = false;
        QTimer::singleShot(0, [&after] { after = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return after && !form->busy(); }, 20000));
        break;
      }
    }
    if (board) board->settle();
  }

  // The balloon comes once the handler has ended.
  QCoreApplication::processEvents();
  test::WindowResult r;
  if (QToolTip::isVisible())
    r.balloon = test::with_drop_named(QToolTip::text().toStdString(), dropped);
  r.log = log_of(*form);
  for (std::string& line : r.log) line = test::with_drop_named(line, dropped);
  r.upload_buttons_enabled = form->Button3->isEnabled() && form->Button6->isEnabled();
  r.window_open = form->isVisible();
  if (board) {
    for (const sim::Upload& u : board->uploads())
      r.uploads.push_back({u.command, u.counts, u.complete});
    const Bytes host = board->host_values();
    if (!host.empty()) r.last_host_byte = host.back();
  }
  for (const std::string& name : names_in(dir.path()))
    if (!given.contains(name)) r.new_files.push_back(name);
  r.question_seen = person.question_seen;
  r.pick_seen = person.pick_seen;
  r.question = person.question;
  r.menu = person.menu;
  r.menu_title = person.menu_title;
  test::check_case(c, r);
}

INSTANTIATE_TEST_SUITE_P(Shared, WindowCases, testing::ValuesIn(test::window_cases()),
                         test::CaseName());

}  // namespace
}  // namespace zapis
