// Preparing the sounds: a refused file converted on the operator's word with
// the original kept, a missing one picked, a dropped one put into its slot,
// and the tips' state line. Real files on disk, the simulated board on a
// pseudo-terminal, the operator's answers scripted in the recording window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sched.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "protocol/connect.h"
#include "protocol/prepare.h"
#include "protocol/upload.h"
#include "protocol/wire.h"
#include "serial/channel.h"
#include "sim/board.h"
#include "sound/sound_files.h"
#include "support.h"
#include "support/board_sound.h"

namespace zapis {
namespace {

namespace fs = std::filesystem;
using protocol::DropOutcome;
using protocol::Prepared;
using protocol::Preparing;
using protocol::UploadKind;
using protocol::UploadOutcome;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using test::sixteen_bit_wav;
using test::square_16bit;

// Port slot that SetUp points at the simulated board's path; the window's selected slot is set to
// the same number, so connect() talks to this board.
constexpr int board_slot = 4;
// Both bounds set to 300 ms; every upload call in these tests that takes bounds gets this same
// pair.
constexpr protocol::Bounds test_bounds{std::chrono::milliseconds{300},
                                       std::chrono::milliseconds{300}};

// The four lines a siren upload logs once preparation is over (connecting, connected, writing,
// written); join() appends them after the preparation lines a test expects.
const Lines siren_rest = {"Соединение с устройством ...", "Соединение установлено", "Запись ...",
                          "Записано"};

// The refusal a 16-bit mono 32000 Hz SIREN.WAV gets. It is used both as a log line and, followed
// by a newline and the full path, as the sound's reason.
constexpr const char* sixteen_bit_refusal =
    "SIREN.WAV: формат 16 бит, 1 кан., 32000 Гц, нужен 8 бит, 1 кан., 32000 Гц";
// Worked numbers: 2 s at 32000 Hz is 64000 samples, and 64000 / 512 gives the 125 blocks. The same
// 512 samples per block gives 4 blocks for 2048 samples and 63 blocks for the 1 s MP3 below.
// Decimals are written with a comma.
constexpr const char* sixteen_bit_converted =
    "SIREN.WAV преобразован: 2,00 с, 125 блоков; -1,0 LUFS, пик 1,0 дБTP (усиление +5,0 дБ)";

// 8-bit mono at 8000 Hz, 18,75 minutes: four times as many samples at the
// board's rate as its count field can announce.
Bytes too_long_wav() {
  // 9,000,000 one-byte samples at 8000 Hz last 1125 s; at 32000 Hz the same length is 36,000,000
  // samples. The conversion must refuse that, which the failing-conversion test relies on.
  return test::wav({.rate = 8000, .data = Bytes(9'000'000, 0x80)});
}

// Names of every entry directly in dir, not recursive. Comparing whole sets lets a test prove that
// no copy, temporary file or leftover remains; directory_iterator throws if dir does not exist.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Concatenates the lists in the order given, so expected logs can be built from a test's own lines
// plus siren_rest.
Lines join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each test gets a fresh simulated board, a recording window that scripts the operator's answers,
// and two temporary folders. dir is the sound folder the steps work in, and elsewhere holds files
// picked or dropped from outside it.
class Prepare : public testing::Test {
 protected:
  // Runs before each test body, so every test starts with its slots isolated and the board
  // reachable at board_slot.
  void SetUp() override {
    test::isolate_slots();
    test::point(board_slot, board.path());
    window.selected = board_slot;
  }
  // Runs even after a failed ASSERT, closing the port and both sound-file slots so nothing opened
  // by one test is still open in the next.
  void TearDown() override {
    serial::close_port();
    sound::close_sound_file(sound::Slot::first);
    sound::close_sound_file(sound::Slot::second);
  }

  // Connects through the real protocol, then forgets what connecting logged and how many bytes it
  // sent. Tests therefore compare only the lines and bytes of the step under test.
  void connect() {
    // A fatal assertion here only returns from connect(); the test body goes on, but the test is
    // already marked failed.
    ASSERT_EQ(protocol::connect_board(window), protocol::ConnectOutcome::connected);
    window.lines.clear();
    board.settle();
    // Byte count of the greeting, which sent() skips; it stays 0 in tests that never connect.
    greeting_bytes = board.host_values().size();
  }

  // What the host sent after the greeting.
  Bytes sent() {
    // Settled the same way connect() did before counting, so both counts are taken at the same
    // point.
    board.settle();
    const Bytes all = board.host_values();
    // Everything after the greeting; it is empty when the step under test sent nothing to the
    // board.
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(greeting_bytes), all.end());
  }

  // The full path as the window shows it, used to build expected questions and reasons.
  std::string in_dir(const std::string& name) const { return (dir.path() / name).string(); }

  sim::Board board;
  test::RecordingWindow window;
  // The sound folder passed to every step as its directory.
  test::TempDir dir;
  // A folder outside the sound folder, for sources that must stay untouched after a pick or a
  // drop.
  test::TempDir elsewhere;
  std::size_t greeting_bytes = 0;
};

// --- A refused sound ------------------------------------------------------------

TEST_F(Prepare, ARefusedSoundAnsweredYesIsConvertedKeptAndSent) {
  // Kept to check that the saved copy of the original matches it byte for byte.
  const Bytes original = sixteen_bit_wav();
  test::write_file(dir / "SIREN.wav", original);
  connect();
  // The one scripted answer: yes to the conversion question.
  window.answers = {true};

  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds, nullptr, Preparing::ask),
            UploadOutcome::written);

  // Preparation logs opening, refusal, conversion and the kept copy before the upload's own four
  // lines, so the conversion happens before anything is sent.
  EXPECT_EQ(window.lines, join({{"Открытие SIREN.WAV", sixteen_bit_refusal, sixteen_bit_converted,
                                 "Исходный файл сохранён: SIREN (исходный).wav"},
                                siren_rest}));
  // Exactly one question; a second one would find no scripted answer.
  ASSERT_EQ(window.questions.size(), 1u);
  // What the sound is and what its upload will take, worked out before the
  // conversion.
  // The file named as it is on disk, as in its path above.
  EXPECT_EQ(window.questions[0], in_dir("SIREN.wav") +
                                     "\nSIREN.wav: формат 16 бит, 1 кан., 32000 Гц, нужен 8 бит, "
                                     "1 кан., 32000 Гц"
                                     "\n32000 Гц, 1 кан.; 2,00 с, 125 блоков, запись около 6 с"
                                     "\nИсходный файл останется рядом: SIREN (исходный).wav"
                                     "\nПреобразовать в формат платы?");
  // The original beside it, byte for byte; the converted file is what the
  // board got.
  EXPECT_EQ(test::read_bytes(dir / "SIREN (исходный).wav"), original);
  // Only the converted sound and the original's copy remain, with no temporary file beside them.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"SIREN.wav", "SIREN (исходный).wav"}));
  // The file now in the slot is read back as a board sound, and that file is what the board must
  // have received.
  const test::BoardSound converted = test::read_board_sound(dir / "SIREN.wav");
  test::expect_canonical(converted);
  EXPECT_EQ(converted.info.blocks, 125u);
  const auto uploads = board.uploads();
  // One complete upload whose single count and samples are those of the converted file.
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].complete);
  EXPECT_EQ(uploads[0].counts, (std::vector<std::uint16_t>{125}));
  EXPECT_EQ(uploads[0].sounds[0], converted.samples);
  // After the upload the bar is back at 0.
  EXPECT_EQ(window.progress(), 0);
  // The window kept painting while the conversion ran.
  EXPECT_GT(window.keep_alive_calls, 0);
}

// The same refused sound, but the operator answers no.
TEST_F(Prepare, ARefusedSoundAnsweredNoSendsNothingAndChangesNothing) {
  const Bytes original = sixteen_bit_wav();
  test::write_file(dir / "SIREN.wav", original);
  connect();
  window.answers = {false};

  // A no leaves the outcome file_refused, exactly as with no preparing at all.
  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds, nullptr, Preparing::ask),
            UploadOutcome::file_refused);

  EXPECT_EQ(window.lines, (Lines{"Открытие SIREN.WAV", sixteen_bit_refusal}));
  EXPECT_EQ(window.questions.size(), 1u);
  // Nothing followed the greeting: the refusal comes before any upload bytes.
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(test::read_bytes(dir / "SIREN.wav"), original);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"SIREN.wav"}));
  // The reason shown for the sound is the refusal line, then the file's full path on its own line.
  EXPECT_EQ(window.sound_reasons(),
            (Lines{std::string(sixteen_bit_refusal) + "\n" + in_dir("SIREN.wav")}));
}

// Both "(исходный)" and "(исходный 2)" exist, so the original's copy must take "(исходный 3)" and
// neither earlier file may change.
TEST_F(Prepare, TheOriginalGetsTheNextFreeNameWhenItsOwnIsTaken) {
  const Bytes original = sixteen_bit_wav();
  test::write_file(dir / "SIREN.wav", original);
  const Bytes earlier = test::board_wav(test::sample_blocks(2));
  test::write_file(dir / "SIREN (исходный).wav", earlier);
  test::write_file(dir / "SIREN (исходный 2).wav", earlier);
  connect();
  window.answers = {true};

  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds, nullptr, Preparing::ask),
            UploadOutcome::written);

  // The free name is chosen before asking, since the question already names it.
  EXPECT_NE(window.questions.at(0).find("SIREN (исходный 3).wav"), std::string::npos);
  // Fourth line: after opening, refusal and conversion comes the kept-copy line.
  EXPECT_EQ(window.lines.at(3), "Исходный файл сохранён: SIREN (исходный 3).wav");
  EXPECT_EQ(test::read_bytes(dir / "SIREN (исходный 3).wav"), original);
  EXPECT_EQ(test::read_bytes(dir / "SIREN (исходный).wav"), earlier);
  EXPECT_EQ(test::read_bytes(dir / "SIREN (исходный 2).wav"), earlier);
}

// A sound the conversion cannot take: asked and answered yes, yet nothing is converted.
TEST_F(Prepare, AFailingConversionLogsItsLineAndSendsNothing) {
  const Bytes original = too_long_wav();
  test::write_file(dir / "SIREN.wav", original);
  connect();
  window.answers = {true};

  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds, nullptr, Preparing::ask),
            UploadOutcome::file_refused);

  // Exactly three lines, with no kept-copy line and no upload lines.
  ASSERT_EQ(window.lines.size(), 3u);
  EXPECT_EQ(window.lines[0], "Открытие SIREN.WAV");
  // Here the refusal names the 8000 Hz rate, while bits and channels already match.
  EXPECT_EQ(window.lines[1],
            "SIREN.WAV: формат 8 бит, 1 кан., 8000 Гц, нужен 8 бит, 1 кан., 32000 Гц");
  // The conversion's own line, as zapis-cli convert prints it.
  EXPECT_NE(window.lines[2].find("слишком длинный звук"), std::string::npos) << window.lines[2];
  // The folder, the file and the bar are all as before the failed conversion.
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(test::read_bytes(dir / "SIREN.wav"), original);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"SIREN.wav"}));
  EXPECT_EQ(window.progress(), 0);
}

// Bytes that are no WAV: the refusal comes without any question, even though yes is scripted.
TEST_F(Prepare, ASoundNoDecoderReadsIsNotOffered) {
  const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'u', 'n', 'd', '\n'};
  test::write_file(dir / "SIREN.wav", text);
  connect();
  window.answers = {true};

  // The scripted answer is never consumed, as the empty questions list below shows.
  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds, nullptr, Preparing::ask),
            UploadOutcome::file_refused);
  EXPECT_EQ(window.lines, (Lines{"Открытие SIREN.WAV", "SIREN.WAV: это не WAV-файл"}));
  EXPECT_TRUE(window.questions.empty());
  EXPECT_EQ(test::read_bytes(dir / "SIREN.wav"), text);
}

// PPK1 is already in board form (3 blocks); PPK2 is 16-bit. The pair's conversion must finish
// before connecting and sending either sound.
TEST_F(Prepare, TheSecondOfThePairIsConvertedBeforeAnythingIsSent) {
  const Bytes ppk1 = test::sample_blocks(3, 5);
  test::write_file(dir / "PPK1.wav", test::board_wav(ppk1));
  // 512 × 4 = 2048 samples at 32000 Hz, which gives the 4 blocks and 0,06 s in the expected line.
  test::write_file(dir / "PPK2.wav",
                   test::wav({.rate = 32000, .bits = 16, .data = square_16bit(512 * 4)}));
  connect();
  window.answers = {true};

  EXPECT_EQ(protocol::upload_messages(window, dir.path(), test_bounds, nullptr, Preparing::ask),
            UploadOutcome::written);

  // Both files are opened and PPK2 is converted ("(речь)" for the messages) before the connect
  // lines appear.
  EXPECT_EQ(window.lines,
            (Lines{"Открываю PPK1.WAV", "Открываю PPK2.WAV",
                   "PPK2.WAV: формат 16 бит, 1 кан., 32000 Гц, нужен 8 бит, 1 кан., 32000 Гц",
                   "PPK2.WAV преобразован (речь): 0,06 с, 4 блока; пик -1,4 дБTP",
                   "Исходный файл сохранён: PPK2 (исходный).wav", "Файл открыт",
                   "Соединение с утройством ...", "Соединено", "Запись PPK1.WAV", "Записан",
                   "Записываю PPK2.WAV", "Записано"}));
  const auto uploads = board.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // The counts carry PPK1's 3 blocks and the converted PPK2's 4.
  EXPECT_EQ(uploads[0].counts, (std::vector<std::uint16_t>{3, 4}));
  EXPECT_EQ(uploads[0].sounds[0], ppk1);
  // The second sound sent is what now lies in PPK2.wav, read back as a board sound.
  EXPECT_EQ(uploads[0].sounds[1], test::read_board_sound(dir / "PPK2.wav").samples);
}

// No connect(): prepare_upload_sounds works on the folder alone, and Preparing::convert converts
// without asking.
TEST_F(Prepare, TheCommandLineConvertsWithoutAQuestion) {
  const Bytes original = sixteen_bit_wav();
  test::write_file(dir / "SIREN.wav", original);

  EXPECT_TRUE(
      protocol::prepare_upload_sounds(window, UploadKind::siren, dir.path(), Preparing::convert));
  // Without the opening line the log holds only the conversion and the kept-copy line.
  EXPECT_TRUE(window.questions.empty());
  EXPECT_EQ(window.lines,
            (Lines{sixteen_bit_converted, "Исходный файл сохранён: SIREN (исходный).wav"}));
  EXPECT_EQ(test::read_bytes(dir / "SIREN (исходный).wav"), original);
  // The converted file passes the same check an upload makes.
  EXPECT_EQ(sound::check_sound_file(dir.path(), "SIREN.wav").status, sound::OpenStatus::opened);
  // Nothing is ever asked of the board here.
  board.settle();
  // The whole host stream is checked here, because greeting_bytes is 0 when no connect happened.
  EXPECT_TRUE(board.host_values().empty());
}

// The default arguments: no preparing, so a yes in answers is never asked for.
TEST_F(Prepare, WithoutPreparingTheUploadRefusesAsBefore) {
  const Bytes original = sixteen_bit_wav();
  test::write_file(dir / "SIREN.wav", original);
  connect();
  window.answers = {true};
  // Only the window, folder and bounds are passed; the refusal is the same as before preparing
  // existed.
  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds), UploadOutcome::file_refused);
  EXPECT_EQ(window.lines, (Lines{"Открытие SIREN.WAV", sixteen_bit_refusal}));
  // No question at all, and below, the file unchanged.
  EXPECT_TRUE(window.questions.empty());
  EXPECT_EQ(test::read_bytes(dir / "SIREN.wav"), original);
}

// An MP3 under the slot's name: its original is kept as what it is.
TEST_F(Prepare, AnOriginalIsKeptUnderTheEndingOfWhatItHolds) {
  // An MP3 written through libsndfile under a .wav name: 1 s of a 1 kHz sine at half scale, 44100
  // Hz mono.
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  // MPEG Layer III output needs a libsndfile built with MPEG support; without it sf_open returns
  // null and the ASSERT stops here.
  info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  // SFM_WRITE creates the file at the slot's name in the sound folder.
  SNDFILE* f = sf_open((dir / "SIREN.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<float> tone(44100);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 44100));
  // 44100 frames of one channel, one second in all.
  sf_write_float(f, tone.data(), static_cast<sf_count_t>(tone.size()));
  sf_close(f);
  // Read after sf_close, so these are the bytes as finally on disk.
  const Bytes original = test::read_bytes(dir / "SIREN.wav");
  connect();
  window.answers = {true};

  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds, nullptr, Preparing::ask),
            UploadOutcome::written);

  // 1 s at 32000 Hz is 32000 samples; 32000 / 512 = 62.5, counted as 63 blocks.
  ASSERT_EQ(window.questions.size(), 1u);
  // Said for what it is, not only for what it is not.
  EXPECT_EQ(window.questions[0], in_dir("SIREN.wav") +
                                     "\nSIREN.wav: это MP3, 44100 Гц, 1 кан., плата принимает WAV "
                                     "8 бит, 1 кан., 32000 Гц"
                                     "\n1,00 с, 63 блока, запись около 3 с"
                                     "\nИсходный файл останется рядом: SIREN (исходный).mp3"
                                     "\nПреобразовать в формат платы?");
  // The copy's ending follows the content found (.mp3), not the .wav under which it lay.
  EXPECT_EQ(window.lines.at(3), "Исходный файл сохранён: SIREN (исходный).mp3");
  EXPECT_EQ(test::read_bytes(dir / "SIREN (исходный).mp3"), original);
  // The converted sound keeps the slot's .wav name, and the MP3's bytes survive only as the copy.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"SIREN.wav", "SIREN (исходный).mp3"}));
}

// A new sound put under the slot's name while the old one is converted (an
// operator's save, a copy from another program) stays as it is: nothing of
// the old one's conversion is kept, and nothing is sent.
struct ReplacedCase {
  // Also the name gtest prints and uses for the case.
  const char* name;
  // Runs the step with the board connected; its outcome as text.
  std::function<std::string(test::RecordingWindow&, const fs::path& dir, const fs::path& elsewhere)>
      run;
  // Expected result of run, as the text run returns.
  std::string outcome;
  // DIR is replaced by the sound folder's path before comparing.
  Lines lines;  // DIR for the folder
  // Lets gtest print a case as its name instead of as raw bytes.
  friend void PrintTo(const ReplacedCase& c, std::ostream* os) { *os << c.name; }
};

// Cases share the Prepare fixture, so each runs with its own board and folders.
class Replaced : public Prepare, public testing::WithParamInterface<ReplacedCase> {};

// Every case starts from a 16-bit SIREN.wav that needs converting, and a board already connected.
TEST_P(Replaced, DuringItsConversionStaysAndNothingIsSent) {
  const ReplacedCase& c = GetParam();
  test::write_file(dir / "SIREN.wav", sixteen_bit_wav());
  const Bytes newer = test::board_wav(test::sample_blocks(3, 8));
  connect();
  // The window's keep-alive runs while the conversion runs, as the first test shows. The first
  // call swaps a new board-form sound into the slot, and the done flag makes every later call do
  // nothing.
  window.on_keep_alive = [&, done = false]() mutable {
    if (done) return;
    done = true;
    // Written under another name first, so that the slot file is never seen half written.
    test::write_file(dir / "new.wav", newer);
    // On one filesystem, rename replaces SIREN.wav in a single step.
    fs::rename(dir / "new.wav", dir / "SIREN.wav");
  };

  // The outcome is compared as text so a failure prints a readable value.
  EXPECT_EQ(c.run(window, dir.path(), elsewhere.path()), c.outcome);

  // Only the first DIR in each line is replaced; every expected line holds at most one.
  Lines expected = c.lines;
  for (std::string& line : expected)
    if (const auto at = line.find("DIR"); at != std::string::npos)
      line.replace(at, 3, dir.path().string());
  // The cases expect only the lines up to and including the replacement line; no kept-copy or
  // upload line follows it.
  EXPECT_EQ(window.lines, expected);
  // The newer file is what stays in the slot, untouched by the finished conversion.
  EXPECT_EQ(test::read_bytes(dir / "SIREN.wav"), newer);
  // No copy of the old sound and no converted output is left beside it.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"SIREN.wav"}));
  EXPECT_TRUE(sent().empty());
}

// One case goes through an upload that converts without asking; the other goes through a drop into
// the SIREN slot.
INSTANTIATE_TEST_SUITE_P(
    Prepare, Replaced,
    testing::Values(
        ReplacedCase{"upload_converting",
                     [](test::RecordingWindow& w, const fs::path& dir, const fs::path&) {
                       // The outcome is mapped to text; any outcome other than file_refused reads
                       // "other".
                       return protocol::upload_siren(w, dir, test_bounds, nullptr,
                                                     Preparing::convert) ==
                                      UploadOutcome::file_refused
                                  ? "file_refused"
                                  : "other";
                     },
                     "file_refused",
                     {"Открытие SIREN.WAV", sixteen_bit_refusal,
                      "Файл заменён другим, пока шло преобразование: DIR/SIREN.wav; новый файл "
                      "оставлен как есть"}},
        ReplacedCase{"drop_converting",
                     [](test::RecordingWindow& w, const fs::path& dir, const fs::path& elsewhere) {
                       // The dropped source is written when the case runs, inside elsewhere.
                       test::write_file(elsewhere / "other.wav", sixteen_bit_wav());
                       // Index 2 is the third menu item, the SIREN slot in the drop menu's order.
                       w.slot_choices = {2};
                       // A drop logs no opening line, so its only line is the replacement line.
                       return protocol::take_dropped_sound(w, elsewhere / "other.wav", dir) ==
                                      DropOutcome::failed
                                  ? "failed"
                                  : "other";
                     },
                     "failed",
                     {"Файл заменён другим, пока шло преобразование: DIR/SIREN.wav; новый файл "
                      "оставлен как есть"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Runs `step` in a child process whose `folder` is a disk of `bytes`
// (a tmpfs in a mount namespace of its own); the log lines it made.
Lines on_a_small_disk(const fs::path& folder, std::size_t bytes,
                      const std::function<Lines()>& step) {
  // The pipe carries the child's lines to the parent; every line the child reports crosses it as
  // text.
  int fds[2];
  // A failed pipe comes back as a line of its own, which makes the caller's comparison fail with
  // it.
  if (::pipe(fds) != 0) return {"no pipe"};
  // The child does the mounting, so the mount and its small disk vanish when the child exits.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Writes the text to the parent and ends the child with _exit, so it never returns into the
    // test runner and runs no exit handlers. Every path of the child ends here.
    const auto say = [&](const std::string& text) {
      (void)!::write(fds[1], text.data(), text.size());
      ::_exit(0);
    };
    // Root has the right to mount; any other user gets it in a user
    // namespace of its own.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // A mount namespace alone suffices when the process may mount; otherwise a user namespace is
    // created together with it.
    if (::unshare(CLONE_NEWNS) != 0) {
      // If neither works, the child reports "no namespace" and ends.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) say("no namespace\n");
      // The kernel refuses an unprivileged gid_map until setgroups is denied, so this write must
      // come first.
      std::ofstream("/proc/self/setgroups") << "deny";
      // Each map sends the own id to itself, one id long.
      std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
    }
    // Mounts are made private recursively first, so the tmpfs does not propagate back to the
    // parent's view. The tmpfs of the given size then covers folder; either failure is reported as
    // "no mount".
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) !=
            0)
      say("no mount\n");
    // The step's lines are joined, each ending in a newline, so the parent can split them again.
    std::string text;
    for (const std::string& line : step()) text += line + "\n";
    say(text);
  }
  ::close(fds[1]);
  // Read until end of file, which comes once the child has exited and every write end is closed.
  std::string text;
  char chunk[512];
  // Any read error ends the loop as end of file would.
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  // Split on newlines; text after the last newline would be dropped, but every report here ends in
  // one.
  Lines lines;
  // A line "a\nb\n" yields "a" and "b": at starts at 0, then moves past each newline found.
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  // Holds the step's lines, or one line naming what failed before the step could run.
  return lines;
}

// A disk too small for the original's copy: the reason is the disk's, the
// sound stays as it was, and no part of a copy is left.
TEST_F(Prepare, ADiskTooSmallForTheOriginalsCopySaysSo) {
  // The folder that becomes the small disk; it is created on the real disk first so there is a
  // mount point.
  const fs::path disk = dir / "disk";
  fs::create_directory(disk);
  // 160 KiB: the 16-bit sound holds 64000 samples × 2 bytes = 128000 bytes plus its header. That
  // fits once but not alongside its copy.
  const Lines lines = on_a_small_disk(disk, 160 * 1024, [&] {
    // Two seconds of 16 bits: 128 KB, which fits once and not twice.
    test::write_file(disk / "SIREN.wav", sixteen_bit_wav());
    test::RecordingWindow w;
    const auto found = sound::check_sound_file(disk, "SIREN.wav");
    // Called directly with Preparing::convert, so no question comes and the disk is the only thing
    // that can fail.
    const Prepared p = protocol::prepare_refused_sound(
        w, UploadKind::siren, protocol::SoundSlot::siren, disk, found, Preparing::convert);
    // The window's lines, the outcome, the folder's names and whether the sound is intact, all as
    // text, since only text crosses the pipe.
    Lines out = w.lines;
    out.push_back(p == Prepared::failed ? "failed" : "other");
    for (const auto& name : names_in(disk)) out.push_back(name);
    out.push_back(test::read_bytes(disk / "SIREN.wav") == sixteen_bit_wav() ? "intact" : "changed");
    return out;
  });
  // The copy fails for lack of room, the outcome is failed, SIREN.wav is the only name left, and
  // its bytes are unchanged.
  EXPECT_EQ(lines, (Lines{"Не удалось сохранить копию: " +
                              (disk / "SIREN (исходный).wav").string() + " (на диске нет места)",
                          "failed", "SIREN.wav", "intact"}));
}

// --- A missing sound ------------------------------------------------------------

TEST_F(Prepare, AMissingSoundPickedIsCopiedInAndSent) {
  // Two board-form sounds; only PPK1 is placed in the folder, so PPK2 is missing.
  const Bytes ppk1 = test::sample_blocks(2, 1);
  const Bytes ppk2 = test::sample_blocks(3, 2);
  test::write_file(dir / "PPK1.wav", test::board_wav(ppk1));
  test::write_file(elsewhere / "second.wav", test::board_wav(ppk2));
  connect();
  // The file the pick dialog returns for the one pick request.
  window.picks = {elsewhere / "second.wav"};

  EXPECT_EQ(protocol::upload_messages(window, dir.path(), test_bounds, nullptr, Preparing::ask),
            UploadOutcome::written);

  EXPECT_EQ(window.lines, (Lines{"Открываю PPK1.WAV", "Открываю PPK2.WAV", "PPK2.WAV не существует",
                                 "PPK2.WAV скопирован из second.wav: 0,05 с, 3 блока",
                                 "Файл открыт", "Соединение с утройством ...", "Соединено",
                                 "Запись PPK1.WAV", "Записан", "Записываю PPK2.WAV", "Записано"}));
  // Exactly one pick, for the missing PPK2 only.
  ASSERT_EQ(window.pick_requests.size(), 1u);
  EXPECT_EQ(window.pick_requests[0].title, "Выберите звук для PPK2.WAV");
  // The dialog opens in the sound folder.
  EXPECT_EQ(window.pick_requests[0].folder, dir.path());
  // Each of these endings must be offered; other endings may be offered too.
  const auto& ext = window.pick_requests[0].extensions;
  for (const char* e : {".wav", ".mp3", ".flac", ".ogg"})
    EXPECT_NE(std::find(ext.begin(), ext.end(), e), ext.end()) << e;
  // The missing file's reason, given with its full path.
  EXPECT_EQ(window.sound_reasons().at(0), "Файл не найден: " + in_dir("PPK2.wav"));
  // The picked file stays where it was, as it was.
  EXPECT_EQ(test::read_bytes(elsewhere / "second.wav"), test::board_wav(ppk2));
  // Already in board form, the picked file is copied in byte for byte, with no conversion.
  EXPECT_EQ(test::read_bytes(dir / "PPK2.wav"), test::board_wav(ppk2));
  const auto uploads = board.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // The picked sound is what the board got as the second sound.
  EXPECT_EQ(uploads[0].sounds[1], ppk2);
}

// A picked 16-bit file is converted into the slot instead of being copied.
TEST_F(Prepare, AMissingSoundPickedInAnotherFormatIsConvertedIn) {
  test::write_file(elsewhere / "siren-16.wav", sixteen_bit_wav());
  connect();
  // The pick lies outside the sound folder.
  window.picks = {elsewhere / "siren-16.wav"};

  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds, nullptr, Preparing::ask),
            UploadOutcome::written);
  // The conversion line names the file it came from; no kept-copy line is logged, since nothing
  // was in the slot.
  EXPECT_EQ(window.lines,
            join({{"Открытие SIREN.WAV", "Файл SIREN.wav не найден",
                   "SIREN.WAV преобразован из siren-16.wav: 2,00 с, 125 блоков; -1,0 LUFS, пик "
                   "1,0 дБTP (усиление +5,0 дБ)"},
                  siren_rest}));
  // The source is still as it was.
  EXPECT_EQ(test::read_bytes(elsewhere / "siren-16.wav"), sixteen_bit_wav());
  EXPECT_EQ(board.uploads().at(0).counts, (std::vector<std::uint16_t>{125}));
}

// window.picks is left empty, so the one pick request gets no file and the upload ends
// file_missing.
TEST_F(Prepare, AMissingSoundWhosePickIsCancelledEndsTheUpload) {
  connect();
  // No board bytes follow, and no file appears in the folder.
  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds, nullptr, Preparing::ask),
            UploadOutcome::file_missing);
  EXPECT_EQ(window.lines, (Lines{"Открытие SIREN.WAV", "Файл SIREN.wav не найден"}));
  EXPECT_EQ(window.pick_requests.size(), 1u);
  EXPECT_TRUE(sent().empty());
  // The folder stays empty: nothing is created for the slot.
  EXPECT_TRUE(names_in(dir.path()).empty());
  EXPECT_EQ(window.sound_reasons(), (Lines{"Файл не найден: " + in_dir("SIREN.wav")}));
}

// --- Dropped files ----------------------------------------------------------------

struct DropCase {
  // Gtest's name for the case.
  const char* name;
  // Index of the menu item the operator picks.
  int choice;
  // The slot's file name in the sound folder.
  const char* file;
  // The conversion line expected for that slot.
  const char* line;
};
// Lets gtest print a case by its name.
void PrintTo(const DropCase& c, std::ostream* os) {
  *os << c.name;
}

// Each drop case runs on a fresh fixture; no connect is needed.
class Drop : public Prepare, public testing::WithParamInterface<DropCase> {};

TEST_P(Drop, GoesIntoTheChosenSlotAndKeepsWhatWasThere) {
  const DropCase& c = GetParam();
  // The dropped source is 16-bit, so every slot gets a converted file.
  test::write_file(elsewhere / "new sound.wav", sixteen_bit_wav());
  // A board-form sound already in the chosen slot; it must survive as "(прежний)".
  const Bytes before = test::board_wav(test::sample_blocks(1));
  test::write_file(dir / c.file, before);
  // The single menu answer for this case.
  window.slot_choices = {c.choice};

  EXPECT_EQ(protocol::take_dropped_sound(window, elsewhere / "new sound.wav", dir.path()),
            DropOutcome::taken);

  // One menu, titled with the dropped file's name.
  ASSERT_EQ(window.menus.size(), 1u);
  EXPECT_EQ(window.menus[0].title, "new sound.wav");
  // All three slots, in this order; the cases' choices 0, 1, 2 index into it.
  EXPECT_EQ(window.menus[0].items,
            (Lines{"PPK1 — сообщение 1", "PPK2 — сообщение 2", "SIREN — сирена"}));
  // "PPK1.wav" gives "PPK1", from which the kept file's name is built.
  const std::string stem = fs::path(c.file).stem().string();
  // First the conversion line, then the line naming the kept previous file.
  EXPECT_EQ(window.lines, (Lines{c.line, "Прежний файл сохранён: " + stem + " (прежний).wav"}));
  EXPECT_EQ(test::read_bytes(dir / (stem + " (прежний).wav")), before);
  // The new file passes the upload's check, and the previous one is kept byte for byte.
  EXPECT_EQ(sound::check_sound_file(dir.path(), c.file).status, sound::OpenStatus::opened);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{c.file, stem + " (прежний).wav"}));
  EXPECT_EQ(test::read_bytes(elsewhere / "new sound.wav"), sixteen_bit_wav());
}

INSTANTIATE_TEST_SUITE_P(
    Prepare, Drop,
    testing::Values(DropCase{"ppk1", 0, "PPK1.wav",
                             "PPK1.WAV преобразован (речь) из new sound.wav: 2,00 с, 125 "
                             "блоков; -9,9 LUFS, пик -1,4 дБTP"},
                    DropCase{"ppk2", 1, "PPK2.wav",
                             "PPK2.WAV преобразован (речь) из new sound.wav: 2,00 с, 125 "
                             "блоков; -9,9 LUFS, пик -1,4 дБTP"},
                    DropCase{"siren", 2, "SIREN.wav",
                             "SIREN.WAV преобразован из new sound.wav: 2,00 с, 125 блоков; "
                             "-1,0 LUFS, пик 1,0 дБTP (усиление +5,0 дБ)"}),
    [](const auto& row) { return std::string(row.param.name); });

// A board-form file dropped into an empty slot is copied byte for byte, and nothing else is logged
// or kept.
TEST_F(Prepare, ADroppedFileInTheBoardsFormatIsCopiedAsItIs) {
  const Bytes wav = test::board_wav(test::sample_blocks(4, 9));
  test::write_file(elsewhere / "ready.wav", wav);
  // Index 1 is PPK2.
  window.slot_choices = {1};
  EXPECT_EQ(protocol::take_dropped_sound(window, elsewhere / "ready.wav", dir.path()),
            DropOutcome::taken);
  // 4 blocks of 512 samples at 32000 Hz is 0.064 s, written 0,06.
  EXPECT_EQ(window.lines, (Lines{"PPK2.WAV скопирован из ready.wav: 0,06 с, 4 блока"}));
  EXPECT_EQ(test::read_bytes(dir / "PPK2.wav"), wav);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"PPK2.wav"}));
}

// No choice is scripted, so the menu gets no answer and the drop ends dismissed.
TEST_F(Prepare, ADropWhoseMenuIsDismissedChangesNothing) {
  test::write_file(elsewhere / "x.wav", sixteen_bit_wav());
  // Dismissed leaves no line and no file.
  EXPECT_EQ(protocol::take_dropped_sound(window, elsewhere / "x.wav", dir.path()),
            DropOutcome::dismissed);
  EXPECT_TRUE(window.lines.empty());
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// The dropped file is PPK1.wav in the sound folder itself, and slot 0 is PPK1.
TEST_F(Prepare, AFileDroppedOntoItsOwnSlotStaysAsItIs) {
  const Bytes wav = test::board_wav(test::sample_blocks(2));
  test::write_file(dir / "PPK1.wav", wav);
  window.slot_choices = {0};
  // Still taken, but nothing is copied or kept.
  EXPECT_EQ(protocol::take_dropped_sound(window, dir / "PPK1.wav", dir.path()), DropOutcome::taken);
  EXPECT_EQ(window.lines, (Lines{"PPK1.WAV: этот файл уже на месте"}));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"PPK1.wav"}));
  EXPECT_EQ(test::read_bytes(dir / "PPK1.wav"), wav);
}

// A text file dropped with the SIREN slot scripted: the scripted choice is never used.
TEST_F(Prepare, ADroppedFileThatIsNoSoundLeavesTheSlotAsItWas) {
  const Bytes before = test::board_wav(test::sample_blocks(1));
  test::write_file(dir / "SIREN.wav", before);
  test::write_file(elsewhere / "notes.txt", {'h', 'i', '\n'});
  window.slot_choices = {2};
  // The refusal comes from the file itself, before any menu.
  EXPECT_EQ(protocol::take_dropped_sound(window, elsewhere / "notes.txt", dir.path()),
            DropOutcome::refused);
  // Refused before the slot is asked for, with the decoder's reason in the
  // operator's words.
  EXPECT_TRUE(window.menus.empty());
  // The path and the decoder's reason, in the operator's words.
  EXPECT_EQ(window.lines, (Lines{"Не звуковой файл: " + (elsewhere / "notes.txt").string() +
                                 " (формат не распознан)"}));
  EXPECT_EQ(test::read_bytes(dir / "SIREN.wav"), before);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"SIREN.wav"}));
}

// A file dropped on an upload button goes to that button's sounds, and the
// log then says which button sends it.
struct ButtonDropCase {
  // Gtest's name for the case.
  const char* name;
  // Which upload button the file was dropped on.
  UploadKind kind;
  // Whether connect() runs first; this changes the hint on which buttons to press.
  bool connected;
  std::deque<int> choices;  // the operator's answers to the menu
  Lines menu;               // its items; none when no menu comes
  // The outcome take_dropped_sound must return.
  DropOutcome outcome;
  const char* file;  // where the sound is afterwards; nullptr: nowhere
  Lines lines;
  // Lets gtest print a case by its name.
  friend void PrintTo(const ButtonDropCase& c, std::ostream* os) { *os << c.name; }
};

// Each case runs on a fresh fixture.
class ButtonDrop : public Prepare, public testing::WithParamInterface<ButtonDropCase> {};

TEST_P(ButtonDrop, GoesToThatButtonsSounds) {
  const ButtonDropCase& c = GetParam();
  // Board form, 3 blocks, so every taken case copies it in unchanged: 1536 samples, 0,05 s.
  const Bytes wav = test::board_wav(test::sample_blocks(3, 5));
  test::write_file(elsewhere / "гудок.wav", wav);
  // Only connected cases connect; the others leave the port closed.
  if (c.connected) connect();
  window.slot_choices = c.choices;
  // The button's kind, then the label of that upload button and of the connect button; both labels
  // are quoted in the hint lines.
  const protocol::DropButton button{
      c.kind, c.kind == UploadKind::siren ? "Запись Siren.WAV" : "Запись PPK1.WAV и PPK2.WAV",
      "Подключить"};

  EXPECT_EQ(protocol::take_dropped_sound(window, elsewhere / "гудок.wav", dir.path(), button),
            c.outcome);

  // An empty menu field means no menu must be shown at all.
  if (c.menu.empty()) {
    EXPECT_TRUE(window.menus.empty());
  } else {
    ASSERT_EQ(window.menus.size(), 1u);
    EXPECT_EQ(window.menus[0].title, "гудок.wav");
    EXPECT_EQ(window.menus[0].items, c.menu);
  }
  EXPECT_EQ(window.lines, c.lines);
  // nullptr means the folder must stay empty.
  if (c.file) {
    EXPECT_EQ(test::read_bytes(dir / c.file), wav);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{c.file}));
  } else {
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
}

// The messages button offers only its own two slots, in this order.
const Lines pair_menu = {"PPK1 — сообщение 1", "PPK2 — сообщение 2"};

// The siren button takes the file with no menu, and its hint adds the connect button when
// unconnected. The pair button asks between its two slots; choosing index 1 puts the file in PPK2,
// and a dismissed menu leaves nothing.
INSTANTIATE_TEST_SUITE_P(
    Prepare, ButtonDrop,
    testing::Values(
        ButtonDropCase{"siren_with_no_menu",
                       UploadKind::siren,
                       true,
                       {},
                       {},
                       DropOutcome::taken,
                       "SIREN.wav",
                       {"SIREN.WAV скопирован из гудок.wav: 0,05 с, 3 блока",
                        "Чтобы записать SIREN.WAV в плату, нажмите «Запись Siren.WAV»"}},
        ButtonDropCase{"siren_before_a_connect",
                       UploadKind::siren,
                       false,
                       {},
                       {},
                       DropOutcome::taken,
                       "SIREN.wav",
                       {"SIREN.WAV скопирован из гудок.wav: 0,05 с, 3 блока",
                        "Чтобы записать SIREN.WAV в плату, нажмите «Подключить», затем «Запись "
                        "Siren.WAV»"}},
        ButtonDropCase{"pair_offers_its_two",
                       UploadKind::messages,
                       true,
                       {1},
                       pair_menu,
                       DropOutcome::taken,
                       "PPK2.wav",
                       {"PPK2.WAV скопирован из гудок.wav: 0,05 с, 3 блока",
                        "Чтобы записать PPK2.WAV в плату, нажмите «Запись PPK1.WAV и PPK2.WAV»"}},
        ButtonDropCase{"pair_menu_dismissed",
                       UploadKind::messages,
                       true,
                       {},
                       pair_menu,
                       DropOutcome::dismissed,
                       nullptr,
                       {}}),
    [](const auto& row) { return std::string(row.param.name); });

// A text file dropped on the messages button is refused before its menu.
TEST_F(Prepare, AFileDroppedOnAButtonThatIsNoSoundIsRefusedBesideIt) {
  test::write_file(elsewhere / "notes.txt", {'h', 'i', '\n'});
  const std::string refusal =
      "Не звуковой файл: " + (elsewhere / "notes.txt").string() + " (формат не распознан)";
  EXPECT_EQ(
      protocol::take_dropped_sound(
          window, elsewhere / "notes.txt", dir.path(),
          protocol::DropButton{UploadKind::messages, "Запись PPK1.WAV и PPK2.WAV", "Подключить"}),
      DropOutcome::refused);
  EXPECT_TRUE(window.menus.empty());
  EXPECT_EQ(window.lines, (Lines{refusal}));
  // The refusal is also the reason shown for the sounds.
  EXPECT_EQ(window.sound_reasons(), (Lines{refusal}));
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// --- The bar during a conversion ----------------------------------------------

// Each way a sound comes to be converted moves the bar with the conversion,
// from 0 through rising values to 100, and leaves it at 0.
struct ShownCase {
  // Gtest's name for the case.
  const char* name;
  // Puts the long sound where the step finds it and runs the step.
  std::function<void(test::RecordingWindow&, const fs::path& dir, const fs::path& elsewhere)> run;
  // Lets gtest print a case by its name.
  friend void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.name; }
};

// Each case runs on a fresh fixture.
class Shown : public Prepare, public testing::WithParamInterface<ShownCase> {};

// Twenty seconds: many chunks in each of the conversion's two passes.
Bytes long_sixteen_bit_wav() {
  // 20 s × 32000 Hz = 640000 16-bit samples, 1,280,000 data bytes; at 512 samples per block that
  // is 1250 blocks.
  return test::wav({.rate = 32000, .bits = 16, .data = square_16bit(20 * 32000)});
}

// Each case writes its own long sound and checks its own outcome inside run.
TEST_P(Shown, TheBarFollowsTheConversionAndEndsAtZero) {
  GetParam().run(window, dir.path(), elsewhere.path());
  // The bar is only worth checking once the conversion is known to have happened.
  ASSERT_TRUE(sound::check_sound_file(dir.path(), "SIREN.wav").status == sound::OpenStatus::opened)
      << "the sound was converted";
  // Every value the bar was set to, in order.
  const std::vector<int>& set = window.progress_set;
  // Twelve at least: the opening 0, the closing 0 and ten or more values between them.
  ASSERT_GE(set.size(), 12u) << "the bar moved while the sound was converted";
  EXPECT_EQ(set.front(), 0);
  EXPECT_EQ(set.back(), 0);
  // The values between the opening and the closing 0.
  const std::vector<int> during(set.begin() + 1, set.end() - 1);
  // Between them each value lies in 1..100 and is strictly above the one before, so no value
  // repeats or drops back.
  for (std::size_t i = 0; i < during.size(); ++i) {
    EXPECT_GT(during[i], 0) << "at " << i;
    EXPECT_LE(during[i], 100) << "at " << i;
    if (i > 0) {
      EXPECT_GT(during[i], during[i - 1]) << "at " << i;
    }
  }
  // The conversion reports 100 before the bar is reset.
  EXPECT_EQ(during.back(), 100);
  EXPECT_EQ(window.progress(), 0);
}

// The three ways into a conversion: a refused sound answered yes, a missing sound picked, and a
// dropped sound.
INSTANTIATE_TEST_SUITE_P(
    Steps, Shown,
    testing::Values(
        ShownCase{"a_refused_sound_converted",
                  [](test::RecordingWindow& w, const fs::path& dir, const fs::path&) {
                    test::write_file(dir / "SIREN.wav", long_sixteen_bit_wav());
                    w.answers = {true};
                    // Called directly on the folder, as the upload would, with one yes scripted.
                    EXPECT_EQ(protocol::prepare_refused_sound(
                                  w, UploadKind::siren, protocol::SoundSlot::siren, dir,
                                  sound::check_sound_file(dir, "SIREN.wav"), Preparing::ask),
                              Prepared::ready);
                  }},
        ShownCase{"a_missing_sound_picked",
                  [](test::RecordingWindow& w, const fs::path& dir, const fs::path& elsewhere) {
                    test::write_file(elsewhere / "long.wav", long_sixteen_bit_wav());
                    w.picks = {elsewhere / "long.wav"};
                    // The missing slot is filled from the scripted pick of the long file.
                    EXPECT_EQ(protocol::pick_missing_sound(
                                  w, UploadKind::siren, protocol::SoundSlot::siren, dir,
                                  sound::check_sound_file(dir, "SIREN.wav"), Preparing::ask),
                              Prepared::ready);
                  }},
        ShownCase{"a_dropped_sound",
                  [](test::RecordingWindow& w, const fs::path& dir, const fs::path& elsewhere) {
                    test::write_file(elsewhere / "long.wav", long_sixteen_bit_wav());
                    // Index 2 drops into the SIREN slot.
                    w.slot_choices = {2};
                    EXPECT_EQ(protocol::take_dropped_sound(w, elsewhere / "long.wav", dir),
                              DropOutcome::taken);
                  }}),
    [](const auto& row) { return std::string(row.param.name); });

// A drop made while an upload is running is answered busy, and the same drop is taken once the
// upload has ended.
TEST_F(Prepare, ADropDuringAnUploadIsRefused) {
  // A board-form siren of 20 blocks, so the upload needs no conversion; the drop comes from
  // keep-alive during the upload itself.
  const Bytes siren = test::sample_blocks(20, 4);
  test::write_file(dir / "SIREN.wav", test::board_wav(siren));
  test::write_file(elsewhere / "late.wav", sixteen_bit_wav());
  connect();
  window.slot_choices = {2};
  std::vector<DropOutcome> outcomes;
  // Only the first keep-alive call drops, so exactly one outcome is recorded.
  window.on_keep_alive = [&] {
    if (outcomes.empty())
      outcomes.push_back(protocol::take_dropped_sound(window, elsewhere / "late.wav", dir.path()));
  };

  // The upload is not disturbed by the refused drop.
  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds), UploadOutcome::written);

  // Busy, with no menu; so the scripted slot choice is still unused for the second drop.
  EXPECT_EQ(outcomes, (std::vector<DropOutcome>{DropOutcome::busy}));
  EXPECT_TRUE(window.menus.empty());
  EXPECT_NE(std::find(window.lines.begin(), window.lines.end(),
                      "Идёт работа с платой: перетащите файл, когда она закончится"),
            window.lines.end());
  EXPECT_EQ(test::read_bytes(dir / "SIREN.wav"), test::board_wav(siren));
  EXPECT_EQ(board.uploads().at(0).sounds[0], siren);
  // Once the upload has ended, the same drop is taken.
  window.on_keep_alive = nullptr;
  // Taken now, using the slot choice that the busy drop left unused.
  EXPECT_EQ(protocol::take_dropped_sound(window, elsewhere / "late.wav", dir.path()),
            DropOutcome::taken);
}

// --- Why a step failed ------------------------------------------------------------

TEST_F(Prepare, ABoardThatStopsAnsweringGetsWhatToTryBesideTheButton) {
  // A board-form siren, so the only failure can come from the board.
  test::write_file(dir / "SIREN.wav", test::board_wav(test::sample_blocks(2)));
  connect();
  // From here on the simulated board answers nothing.
  board.set_options({.silent = true});
  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds), UploadOutcome::board_silent);
  // The problem is tied to the siren button with an empty text; the advice arrives through
  // sound_reasons.
  EXPECT_EQ(window.sound_problems.front(), std::make_pair(UploadKind::siren, std::string()));
  EXPECT_EQ(window.sound_reasons(),
            (Lines{"Плата не отвечает: проверьте питание, кабель и порт; после прерванной записи "
                   "выключите и включите плату"}));
}

// --- The tips' second line --------------------------------------------------------

// The upload's time as the tip writes it, worked out here on its own.
std::string about(std::initializer_list<std::uint32_t> counts) {
  // upload_time's count is taken as seconds and rounded to the nearest whole one: 6.6 gives 7, and
  // 75.4 gives 75.
  const auto s = static_cast<long long>(protocol::upload_time(counts).count() + 0.5);
  // Under a minute, only seconds: "7 с". Otherwise minutes and the seconds left: 75 gives "1 мин
  // 15 с".
  return s < 60 ? std::to_string(s) + " с"
                : std::to_string(s / 60) + " мин " + std::to_string(s % 60) + " с";
}

// PPK1 has 770 blocks, PPK2 one block, and SIREN is 16-bit and refused.
TEST_F(Prepare, TheStateLineTellsEachFileAndTheFolder) {
  test::write_file(dir / "PPK1.wav", test::board_wav(test::sample_blocks(770)));
  test::write_file(dir / "PPK2.wav", test::board_wav(test::sample_blocks(1)));
  test::write_file(dir / "SIREN.wav", sixteen_bit_wav());
  const std::string folder = "; папка " + dir.path().string();

  // Each file's figures are joined by "; ", then the pair's upload time from both counts, then the
  // folder. The single block is 512 / 32000 = 0.016 s, written "0,0 с", and has no LUFS figure.
  EXPECT_EQ(protocol::sounds_state_line(UploadKind::messages, dir.path()),
            "PPK1.wav: 12,3 с, 770 блоков, -3,5 LUFS, пик 1,8 дБTP; PPK2.wav: 0,0 с, 1 блок, пик "
            "1,8 дБTP; запись около " +
                about({770, 1}) + folder);
  // A refused sound shows its refusal and no upload time.
  EXPECT_EQ(protocol::sounds_state_line(UploadKind::siren, dir.path()),
            "SIREN.wav: формат 16 бит, 1 кан., 32000 Гц, нужен 8 бит, 1 кан., 32000 Гц" + folder);
  // With the file gone, the line says there is none.
  fs::remove(dir / "SIREN.wav");
  EXPECT_EQ(protocol::sounds_state_line(UploadKind::siren, dir.path()),
            "SIREN.wav: нет файла" + folder);
  // Reading the tip holds no file open.
  EXPECT_FALSE(sound::sound_file_is_open(sound::Slot::first));
  EXPECT_FALSE(sound::sound_file_is_open(sound::Slot::second));
}

// Under each picture: the sound's own figures and the time its upload alone
// takes; a sound that cannot go has neither picture nor figures.
TEST_F(Prepare, TheTipSoundsCarryPicturesAndFiguresOfTheSoundsThatOpen) {
  // One board-form sound and one refused 16-bit sound, for the messages tip.
  test::write_file(dir / "PPK1.wav", test::board_wav(test::sample_blocks(770)));
  test::write_file(dir / "PPK2.wav", sixteen_bit_wav());
  // 120 is the picture's width: an opened sound gets that many columns.
  const auto sounds = protocol::tip_sounds(UploadKind::messages, dir.path(), 120);
  ASSERT_EQ(sounds.size(), 2u);
  EXPECT_EQ(sounds[0].slot, protocol::SoundSlot::ppk1);
  EXPECT_EQ(sounds[0].figures,
            "PPK1.wav: 12,3 с, 770 блоков, -3,5 LUFS, пик 1,8 дБTP; запись около " + about({770}));
  // One column per unit of the width asked for.
  EXPECT_EQ(sounds[0].picture.wave.columns.size(), 120u);
  EXPECT_EQ(sounds[1].slot, protocol::SoundSlot::ppk2);
  EXPECT_EQ(sounds[1].picture.found.status, sound::OpenStatus::refused);
  // A refused sound has empty figures and no picture columns, though its status is still reported.
  EXPECT_EQ(sounds[1].figures, "");
  EXPECT_TRUE(sounds[1].picture.wave.columns.empty());
  const auto siren = protocol::tip_sounds(UploadKind::siren, dir.path(), 120);
  ASSERT_EQ(siren.size(), 1u);
  EXPECT_EQ(siren[0].picture.found.status, sound::OpenStatus::missing);
  EXPECT_EQ(siren[0].figures, "");
  EXPECT_FALSE(sound::sound_file_is_open(sound::Slot::first));
  EXPECT_FALSE(sound::sound_file_is_open(sound::Slot::second));
}

}  // namespace
}  // namespace zapis
