// The upload buttons' menu in the Linux window, heard through a real
// PulseAudio server the test starts (tests/support/sound_server.h): right
// click and keyboard open it, "Прослушать" plays the button's sounds as the
// board gets them, "Остановить" and an upload stop them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/qt/Unit1.h"
#include "sound/sound_files.h"
#include "support.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/wav_builder.h"

namespace zapis {
namespace {

using namespace std::chrono_literals;

// Picks `item` from the popup menu (or its submenu) once it shows, and
// keeps the items it offered.
void pick_from_menu(const QString& item, QStringList& offered) {
  // The timer has no parent and deletes itself with deleteLater once it stops. It is started
  // before the click or key that opens the menu, so it is already polling every 5 ms when the
  // popup appears.
  auto* timer = new QTimer;
  // A shared clock that every copy of the lambda reads; it counts from the call, not from the
  // menu's appearance.
  auto since = std::make_shared<QElapsedTimer>();
  since->start();
  QObject::connect(timer, &QTimer::timeout, [timer, since, item, &offered] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // With no popup yet, it keeps polling for up to 10 s. After that it stops with `offered` left
    // empty, so the test's comparison fails instead of hanging.
    if (menu == nullptr && since->elapsed() < 10000) return;
    timer->stop();
    timer->deleteLater();
    if (menu == nullptr) return;
    QAction* wanted = nullptr;
    // Every item's text is recorded in menu order, the picked one too, so `offered` is the whole
    // menu as shown.
    for (QAction* a : menu->actions()) {
      offered << a->text();
      if (a->text() == item) wanted = a;
    }
    // With no matching item the menu is closed, so the test does not stay inside the popup.
    if (wanted != nullptr)
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(wanted).center());
    else
      menu->close();
  });
  timer->start(5);
}

// A right-click as the windowing system delivers it, on the form's window
// over `button`.
void right_click(TForm1& form, QPushButton* button) {
  // geometry() is relative to the button's parent, so this point lands on the button when that
  // parent's origin is the window's.
  const QPoint at = button->geometry().center();
  // The click is sent to the QWindow rather than the widget, so it is delivered through the window
  // as a real right click would be.
  QTest::mouseClick(form.windowHandle(), Qt::RightButton, {}, at);
}

class Playback : public testing::Test {
 protected:
  void SetUp() override { test::isolate_slots(); }

  // processEvents lets the pending show and layout events run before any test clicks on the
  // buttons.
  std::unique_ptr<TForm1> open_window() {
    auto form = std::make_unique<TForm1>();
    form->set_sound_folder(dir.path());
    form->show();
    QCoreApplication::processEvents();
    return form;
  }

  // Waits while the window plays, then for the recorder to catch up.
  static void wait_played(TForm1& form) {
    // After up to 15 s for playing to end, the extra 200 ms lets the server's recording catch up
    // with the last samples.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.sound_playing(); }, 15000));
    std::this_thread::sleep_for(200ms);
  }

  double loud_since(std::size_t mark) const {
    // An empty expected sound is passed, so only loud_seconds is used: how long the server heard
    // sound since `mark`.
    return test::compare_heard({}, server.heard_since(mark)).loud_seconds;
  }

  void wait_heard(std::size_t mark, double seconds) const {
    ASSERT_TRUE(QTest::qWaitFor([&] { return loud_since(mark) >= seconds; }, 10000));
  }

  test::SoundServer server;
  test::TempDir dir;
};

// Only whole 512-byte blocks are heard, so the expected sound is cut the same way; e.g. 1300 bytes
// become 1024.
std::vector<std::uint8_t> in_blocks(std::vector<std::uint8_t> s) {
  s.resize(s.size() / 512 * 512);
  return s;
}

QStringList log_lines(const TForm1& form) {
  return form.Memo1->toPlainText().split(QLatin1Char('\n'));
}

TEST_F(Playback, ARightClickOnTheDisabledPairButtonPlaysPpk1ThenPpk2) {
  const auto ppk1 = test::bursts({{100, 400}, {0, 200}, {30, 300}});
  const auto ppk2 = test::bursts({{60, 250}, {0, 100}, {110, 350}});
  test::write_file(dir / "PPK1.wav", test::wav({.data = ppk1}));
  test::write_file(dir / "PPK2.wav", test::wav({.data = ppk2}));
  auto form = open_window();
  // The pair button is disabled, yet a right click on it must still open the menu.
  ASSERT_FALSE(form->Button3->isEnabled());
  // The mark is taken before playing, so what is compared is only this test's sound.
  const std::size_t mark = server.mark();

  QStringList offered;
  pick_from_menu(QStringLiteral("Прослушать"), offered);
  right_click(*form, form->Button3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->sound_playing(); }, 10000));
  wait_played(*form);

  EXPECT_EQ(offered, (QStringList{QStringLiteral("Прослушать"), QStringLiteral("Выбрать файл…")}));
  // PPK1's blocks are expected first, then PPK2's, with nothing between them.
  auto both = in_blocks(ppk1);
  const auto second = in_blocks(ppk2);
  both.insert(both.end(), second.begin(), second.end());
  const test::Heard h = test::compare_heard(both, server.heard_since(mark));
  EXPECT_GT(h.correlation, 0.95);
  EXPECT_NEAR(h.level, 1.0, 0.2);
  const QStringList lines = log_lines(*form);
  ASSERT_GE(lines.size(), 2);
  // The last two log lines give each file's length.
  EXPECT_EQ(lines.mid(lines.size() - 2),
            (QStringList{QStringLiteral("Прослушивание PPK1.WAV: 0,90 с"),
                         QStringLiteral("Прослушивание PPK2.WAV: 0,69 с")}));
  // The progress bar is back at 0 once playing has ended.
  EXPECT_EQ(form->ProgressBar1->value(), 0);
}

TEST_F(Playback, ShiftF10PlaysTheSirenAndTheMenuKeyStopsIt) {
  test::write_file(dir / "SIREN.wav", test::wav({.data = test::bursts({{100, 4000}})}));
  auto form = open_window();
  // Button6 is enabled here without a board, so it can take focus and keys.
  form->enable_upload_buttons();
  form->Button6->setFocus();
  const std::size_t mark = server.mark();

  QStringList offered;
  pick_from_menu(QStringLiteral("Прослушать"), offered);
  // Shift+F10 opens the same menu from the keyboard on the focused button.
  QTest::keyClick(form->Button6, Qt::Key_F10, Qt::ShiftModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->sound_playing(); }, 10000));
  EXPECT_EQ(offered, (QStringList{QStringLiteral("Прослушать"), QStringLiteral("Выбрать файл…")}));
  // At least half a second must be heard, so the later stop is tested while the siren is truly
  // sounding.
  wait_heard(mark, 0.5);
  EXPECT_GT(form->ProgressBar1->value(), 0);

  offered.clear();
  pick_from_menu(QStringLiteral("Остановить"), offered);
  // While playing, the menu carries a third item, "Остановить", which is picked here.
  QTest::keyClick(form->Button6, Qt::Key_Menu);
  // The check comes straight after the key press: stopping is expected at once, not later.
  EXPECT_FALSE(form->sound_playing());
  EXPECT_EQ(offered, (QStringList{QStringLiteral("Прослушать"), QStringLiteral("Выбрать файл…"),
                                  QStringLiteral("Остановить")}));
  // After 500 ms the loud total must stay below 1.5 s, which shows the sound did not go on after
  // the stop.
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(loud_since(mark), 1.5);
  EXPECT_EQ(form->ProgressBar1->value(), 0);
}

TEST_F(Playback, AnUploadStopsThePlayingFirst) {
  test::write_file(dir / "SIREN.wav", test::wav({.data = test::bursts({{100, 4000}})}));
  auto form = open_window();
  form->enable_upload_buttons();
  const std::size_t mark = server.mark();
  // Playing is started directly, with no menu, so only the upload's effect is tested.
  form->play_sounds(protocol::UploadKind::siren);
  wait_heard(mark, 0.5);

  // No board: the upload ends at once, after the playing has stopped.
  QTest::mouseClick(form->Button6, Qt::LeftButton);
  // Playing must already be off when the click returns.
  EXPECT_FALSE(form->sound_playing());
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(loud_since(mark), 1.2);
}

TEST_F(Playback, ClosingTheWindowStopsThePlaying) {
  test::write_file(dir / "SIREN.wav", test::wav({.data = test::bursts({{100, 4000}})}));
  auto form = open_window();
  const std::size_t mark = server.mark();
  form->play_sounds(protocol::UploadKind::siren);
  wait_heard(mark, 0.5);
  form->close();
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(loud_since(mark), 1.2);
}

TEST_F(Playback, WithoutASoundServerTheLogAndTheButtonSaySo) {
  test::write_file(dir / "SIREN.wav", test::wav({.data = test::bursts({{100, 500}})}));
  ::setenv("PULSE_SERVER", ("unix:" + (dir / "no-server").string()).c_str(), 1);
  // PULSE_SERVER points at a socket path where nothing listens, so connecting is refused.
  auto form = open_window();
  form->play_sounds(protocol::UploadKind::siren);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->sound_playing(); }, 10000));
  // The last log line names the refused connection.
  EXPECT_EQ(log_lines(*form).constLast(),
            QStringLiteral("Нет вывода звука: звуковой сервер не найден (соединение отвергнуто)"));
}

}  // namespace
}  // namespace zapis
