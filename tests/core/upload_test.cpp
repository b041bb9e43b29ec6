// The two uploads end to end: real WAV files on disk, the simulated board on
// a pseudo-terminal, the log, the progress bar and the bytes on the line.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "protocol/connect.h"
#include "protocol/upload.h"
#include "serial/channel.h"
#include "sim/board.h"
#include "sound/sound_files.h"
#include "support.h"

namespace zapis {
namespace {

using protocol::UploadOutcome;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// This is slot 4 of 0 to 19. point() turns it into ZAPIS_COM5, the variable that holds the board's
// path.
constexpr int board_slot = 4;
// Short bounds keep the failure cases quick; the defaults are seconds.
constexpr protocol::Bounds test_bounds{std::chrono::milliseconds{300},
                                       std::chrono::milliseconds{300}};

const Lines pair_written = {
    "Открываю PPK1.WAV", "Открываю PPK2.WAV", "Файл открыт", "Соединение с утройством ...",
    "Соединено",         "Запись PPK1.WAV",   "Записан",     "Записываю PPK2.WAV",
    "Записано"};
// The log of one successful siren upload, compared whole in the same way.
const Lines siren_written = {"Открытие SIREN.WAV", "Соединение с устройством ...",
                             "Соединение установлено", "Запись ...", "Записано"};

// Notes the bar's position after every block.
struct ProgressTrace final : protocol::UploadObserver {
  // Holds a reference to the window, so the trace must not outlive it. blocks_done ignores its
  // counts and records only where the bar stands at that moment.
  explicit ProgressTrace(const protocol::WindowOps& w) : window(w) {}
  void blocks_done(std::uint64_t, std::uint64_t) override {
    after_block.push_back(window.progress());
  }
  const protocol::WindowOps& window;
  std::vector<int> after_block;
};

// SetUp points every slot at nothing except board_slot, which names the simulated board's path,
// and selects that slot so connect_board opens it. TearDown closes the port and both sound slots,
// all module state that would outlive the test.
class Upload : public testing::Test {
 protected:
  void SetUp() override {
    test::isolate_slots();
    test::point(board_slot, board->path());
    window.selected = board_slot;
  }
  void TearDown() override {
    serial::close_port();
    sound::close_sound_file(sound::Slot::first);
    sound::close_sound_file(sound::Slot::second);
  }

  // The new board has a path of its own, so the slot must be pointed again.
  void use_board(sim::BoardOptions options) {
    board = std::make_unique<sim::Board>(options);
    test::point(board_slot, board->path());
  }

  // Connects, then forgets what the connect logged and sent.
  void connect() {
    ASSERT_EQ(protocol::connect_board(window), protocol::ConnectOutcome::connected);
    window.lines.clear();
    // greeting_bytes is taken after settle(), so sent() can drop exactly the connect's bytes and
    // show only what the uploads sent.
    board->settle();
    greeting_bytes = board->host_values().size();
  }

  // Writes blocks * 512 + tail sample bytes with a LIST chunk before the data, and returns only
  // the whole blocks, which is what the upload must send. For example, blocks 3 with the default
  // tail 100 writes 1636 bytes and returns the first 1536.
  Bytes sound_file(const std::string& name, std::size_t blocks, std::uint8_t seed,
                   std::size_t tail = 100) {
    const Bytes data = test::samples(blocks * 512 + tail, seed);
    test::write_file(dir / name, test::wav({.data = data, .list_before_data = true}));
    return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(blocks * 512));
  }

  // What the host sent after the greeting.
  Bytes sent() const {
    // settle() comes before host_values(), as in connect(), so both counts are taken the same way.
    board->settle();
    const Bytes all = board->host_values();
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(greeting_bytes), all.end());
  }

  bool files_closed() const {
    return !sound::sound_file_is_open(sound::Slot::first) &&
           !sound::sound_file_is_open(sound::Slot::second);
  }

  // Built before SetUp runs, so SetUp can point the slot at it.
  std::unique_ptr<sim::Board> board = std::make_unique<sim::Board>();
  test::RecordingWindow window;
  test::TempDir dir;
  std::size_t greeting_bytes = 0;
};

// Joins byte runs in order, to build the expected line as a header followed by blocks.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Lines join_lines(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Counts inclusively at both ends: counting(1, 3) gives 1, 2, 3.
std::vector<int> counting(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(Upload, MessagePairSendsBothSoundsBlockForBlock) {
  const Bytes ppk1 = sound_file("PPK1.wav", 3, 1);
  const Bytes ppk2 = sound_file("PPK2.wav", 300, 2);
  connect();
  EXPECT_EQ(protocol::upload_messages(window, dir.path(), test_bounds), UploadOutcome::written);
  EXPECT_EQ(window.lines, pair_written);
  // The line carries 0x60, then each sound's block count in two bytes, high byte first: PPK1's 3
  // as 0x00 0x03 and PPK2's 300 as 0x01 0x2C. The blocks follow, all of PPK1 before PPK2, with no
  // tail bytes.
  EXPECT_EQ(sent(), concat({{0x60, 0x00, 0x03, 0x01, 0x2C}, ppk1, ppk2}));
  const auto uploads = board->uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].complete);
  EXPECT_EQ(uploads[0].sounds[0], ppk1);
  EXPECT_EQ(uploads[0].sounds[1], ppk2);
  // After the upload the bar is back at 0, both files are closed, and the port stays open for the
  // next upload.
  EXPECT_EQ(window.progress(), 0);
  EXPECT_TRUE(files_closed());
  EXPECT_TRUE(serial::port_is_open());
}

TEST_F(Upload, SirenSendsItsSoundAndRunsTwiceInARow) {
  const Bytes siren = sound_file("SIREN.wav", 5, 3);
  connect();
  for (int run = 0; run < 2; ++run) {
    window.lines.clear();
    EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds), UploadOutcome::written);
    EXPECT_EQ(window.lines, siren_written);
  }
  // Each run sends 0x70 and the count 0x00 0x05, then the five blocks. The second run repeats the
  // first exactly, so reopening the file starts again from its first block.
  EXPECT_EQ(sent(), concat({{0x70, 0x00, 0x05}, siren, {0x70, 0x00, 0x05}, siren}));
  EXPECT_TRUE(files_closed());
}

TEST_F(Upload, SoundsWithoutBlocksSendOnlyTheCounts) {
  // A tail of 511 is one byte short of a block and a tail of 0 leaves empty data, so both counts
  // are 0x00 0x00. The bar is set to 0 at each sound's start and once at the end, three times in
  // all.
  sound_file("PPK1.wav", 0, 1, 511);
  sound_file("PPK2.wav", 0, 2, 0);
  connect();
  EXPECT_EQ(protocol::upload_messages(window, dir.path(), test_bounds), UploadOutcome::written);
  EXPECT_EQ(window.lines, pair_written);
  EXPECT_EQ(sent(), (Bytes{0x60, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(window.progress_set, (std::vector<int>{0, 0, 0}));
}

TEST_F(Upload, EmptyFirstSoundGoesStraightToTheSecond) {
  sound_file("PPK1.wav", 0, 1);
  const Bytes ppk2 = sound_file("PPK2.wav", 3, 2);
  connect();
  EXPECT_EQ(protocol::upload_messages(window, dir.path(), test_bounds), UploadOutcome::written);
  EXPECT_EQ(sent(), concat({{0x60, 0x00, 0x00, 0x00, 0x03}, ppk2}));
  // The bar is set to 0 at the first sound's start, to 0 again at the second's, once for each of
  // PPK2's 3 blocks, and to 0 at the end.
  EXPECT_EQ(window.progress_set, (std::vector<int>{0, 0, 1, 2, 3, 0}));
}

struct ProgressCase {
  const char* name;
  std::size_t blocks;
  std::vector<int> set;  // every position the upload sets, in order
  friend void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }
};

class SirenProgress : public Upload, public testing::WithParamInterface<ProgressCase> {};

// Every set call is checked, not only the last position, which fixes both the step size and the
// resets at the start and end.
TEST_P(SirenProgress, AdvancesByTheHundredthPart) {
  sound_file("SIREN.wav", GetParam().blocks, 4);
  connect();
  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds), UploadOutcome::written);
  EXPECT_EQ(window.progress_set, GetParam().set);
}

// At exactly 100 blocks each block still moves the bar by one. In the 250-block case, the 25 sets
// of 101 come from the 50 blocks after block 200, one set per two blocks.
INSTANTIATE_TEST_SUITE_P(
    Blocks, SirenProgress,
    testing::Values(
        // Below 100 blocks every block moves the bar.
        ProgressCase{"fifty", 50, join({{0}, counting(1, 50), {0}})},
        ProgressCase{"hundred", 100, join({{0}, counting(1, 100), {0}})},
        // 250 blocks: every second block, full after block 200; the bar holds 100.
        ProgressCase{"two_hundred_fifty", 250,
                     join({{0}, counting(1, 100), std::vector<int>(25, 101), {0}})}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Upload, ProgressCounterCarriesFromTheFirstSoundToTheSecond) {
  sound_file("PPK1.wav", 251, 1);
  sound_file("PPK2.wav", 300, 2);
  connect();
  ProgressTrace trace(window);
  EXPECT_EQ(protocol::upload_messages(window, dir.path(), test_bounds, &trace),
            UploadOutcome::written);
  // PPK1's 251 blocks give the same list as the 250-block siren, because the last odd block sets
  // nothing. PPK2's 300 blocks step every third block and reach 100 on block 300.
  EXPECT_EQ(window.progress_set,
            join({{0}, counting(1, 100), std::vector<int>(25, 101), {0}, counting(1, 100), {0}}));
  // 251 blocks at a step of 2 leave the counter at 1, so with a step of 3 the
  // second sound's bar first moves after its second block, then every third.
  ASSERT_EQ(trace.after_block.size(), 551u);
  // after_block holds 551 = 251 + 300 entries, one per block. Index 251 is PPK2's first block: the
  // counter goes 1 to 2, still below 3, so the bar stays at 0. Index 252 reaches 3 and sets 1, and
  // the next step comes three blocks later, at index 255.
  EXPECT_EQ(trace.after_block[251], 0);
  EXPECT_EQ(trace.after_block[252], 1);
  EXPECT_EQ(trace.after_block[254], 1);
  EXPECT_EQ(trace.after_block[255], 2);
}

TEST_F(Upload, StrayBytesFromTheBoardAreDropped) {
  // The board sends these bytes unasked. The line must still carry exactly the header and the
  // blocks.
  use_board({.stray = {0x13, 0x00, 0xFF, 0x11, 0x57}});
  const Bytes ppk1 = sound_file("PPK1.wav", 4, 1);
  const Bytes ppk2 = sound_file("PPK2.wav", 2, 2);
  connect();
  EXPECT_EQ(protocol::upload_messages(window, dir.path(), test_bounds), UploadOutcome::written);
  EXPECT_EQ(sent(), concat({{0x60, 0x00, 0x04, 0x00, 0x02}, ppk1, ppk2}));
}

// One board fault: the options it is set up with, and the outcome, last log line and port state
// the upload must end with.
struct FaultCase {
  const char* name;
  sim::BoardOptions board;
  UploadOutcome outcome;
  const char* last_line;
  std::size_t blocks_sent;  // the blocks on the line before the upload gave up
  bool port_open_after;
  friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class BoardFault : public Upload, public testing::WithParamInterface<FaultCase> {};

TEST_P(BoardFault, EndsTheUploadWithinItsBoundAndSendsNothingMore) {
  const FaultCase& c = GetParam();
  // Both sounds have five blocks, so a fault within five blocks shows as a cut inside PPK1.
  const Bytes ppk1 = sound_file("PPK1.wav", 5, 1);
  sound_file("PPK2.wav", 5, 2);
  connect();
  board->set_options(c.board);
  EXPECT_EQ(protocol::upload_messages(window, dir.path(), test_bounds), c.outcome);
  ASSERT_FALSE(window.lines.empty());
  EXPECT_EQ(window.lines.back(), c.last_line);
  EXPECT_EQ(std::count(window.lines.begin(), window.lines.end(), "Записано"), 0);
  // A board silent from the start leaves only 0x60 on the line, so the counts wait on the board's
  // answer. Otherwise the header 0x60 0x00 0x05 0x00 0x05 went out, followed by blocks_sent whole
  // blocks of PPK1.
  const Bytes expected =
      c.blocks_sent == 0
          ? Bytes{0x60}
          : concat({{0x60, 0x00, 0x05, 0x00, 0x05},
                    Bytes(ppk1.begin(),
                          ppk1.begin() + static_cast<std::ptrdiff_t>(c.blocks_sent * 512))});
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(window.progress(), 0);
  EXPECT_TRUE(files_closed());
  EXPECT_EQ(serial::port_is_open(), c.port_open_after);
  EXPECT_EQ(window.enable_calls, 1);  // from the connect only
}

// A stall or hang-up after two answered blocks still lets the third block out, hence blocks_sent
// is 3. Only the hang-up loses the port.
INSTANTIATE_TEST_SUITE_P(Faults, BoardFault,
                         testing::Values(FaultCase{"silent_after_connect",
                                                   {.silent = true},
                                                   UploadOutcome::board_silent,
                                                   "Устройство не отвечает",
                                                   0,
                                                   true},
                                         FaultCase{"stall_after_two_blocks",
                                                   {.stall_after = 2},
                                                   UploadOutcome::board_silent,
                                                   "Устройство не отвечает",
                                                   3,
                                                   true},
                                         FaultCase{"hang_up_after_two_blocks",
                                                   {.hang_up_after = 2},
                                                   UploadOutcome::link_lost,
                                                   "Связь с устройством потеряна",
                                                   3,
                                                   false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Upload, RepliesAlreadyWaitingNeverAcknowledgeTheNextBlock) {
  // The board answers every block with its reply pair twice and stops after
  // six blocks. Were the second pairs taken as replies to the next blocks,
  // the host would run ahead of the board and finish all ten on them.
  sound_file("PPK1.wav", 5, 1);
  sound_file("PPK2.wav", 5, 2);
  connect();
  board->set_options({.replies_twice = true, .stall_after = 6});
  EXPECT_EQ(protocol::upload_messages(window, dir.path(), test_bounds),
            UploadOutcome::board_silent);
  // Of the line's length, the 5 bytes are 0x60 and the four count bytes, and 7 * 512 = 3584 are
  // the seven blocks.
  EXPECT_EQ(window.lines.back(), "Устройство не отвечает");
  // The seventh block went out and got no answer; nothing after it.
  EXPECT_EQ(sent().size(), 5 + 7 * 512u);
}

struct OtherReplyCase {
  const char* name;
  std::uint8_t stray;  // comes before every reply
  friend void PrintTo(const OtherReplyCase& c, std::ostream* os) { *os << c.name; }
};

class OtherReply : public Upload, public testing::WithParamInterface<OtherReplyCase> {};

// A start reply while the ready reply is awaited, a ready reply while the
// block-done reply is: each is dropped, and the sequence goes on only on the
// byte it awaits.
TEST_P(OtherReply, IsDroppedWhileAnotherIsAwaited) {
  const Bytes ppk1 = sound_file("PPK1.wav", 2, 1);
  const Bytes ppk2 = sound_file("PPK2.wav", 1, 2);
  connect();
  // The stray byte comes before every reply the board sends. 0x54 is the start reply and 0x55 the
  // ready reply, per the row names. PPK1's two blocks and PPK2's one give several waits, and each
  // must skip the stray byte.
  board->set_options({.stray = {GetParam().stray}});
  EXPECT_EQ(protocol::upload_messages(window, dir.path(), test_bounds), UploadOutcome::written);
  EXPECT_EQ(sent(), concat({{0x60, 0x00, 0x02, 0x00, 0x01}, ppk1, ppk2}));
  ASSERT_EQ(board->uploads().size(), 1u);
  EXPECT_TRUE(board->uploads()[0].complete);
}

INSTANTIATE_TEST_SUITE_P(Replies, OtherReply,
                         testing::Values(OtherReplyCase{"start_reply_before_ready", 0x54},
                                         OtherReplyCase{"ready_reply_before_block_done", 0x55}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Upload, BothUploadsShareOneConnectionInEitherOrder) {
  // The siren and the first message use the same sound handle and buffer.
  const Bytes ppk1 = sound_file("PPK1.wav", 2, 1);
  const Bytes ppk2 = sound_file("PPK2.wav", 1, 2);
  const Bytes siren = sound_file("SIREN.wav", 3, 3);
  connect();
  // The order siren, messages, siren checks that each upload leaves the shared handle and buffer
  // ready for the other. The line shows each upload's own header and blocks back to back.
  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds), UploadOutcome::written);
  EXPECT_EQ(protocol::upload_messages(window, dir.path(), test_bounds), UploadOutcome::written);
  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds), UploadOutcome::written);
  EXPECT_EQ(window.lines, join_lines({siren_written, pair_written, siren_written}));
  EXPECT_EQ(sent(), concat({{0x70, 0x00, 0x03},
                            siren,
                            {0x60, 0x00, 0x02, 0x00, 0x01},
                            ppk1,
                            ppk2,
                            {0x70, 0x00, 0x03},
                            siren}));
  EXPECT_TRUE(files_closed());
}

TEST_F(Upload, TheLongestSoundAnnouncesFFFF) {
  // 65535 blocks, the most the count bytes hold; the board stops after the
  // first, which is all the line needs to show.
  sound_file("SIREN.wav", 65535, 1, 0);
  connect();
  // With tail 0 the data is exactly 65535 * 512 = 33553920 bytes. stall_after 0 makes the board
  // answer no block, so the upload ends board_silent after the first block. The board records the
  // count as the single value 0xFFFF.
  board->set_options({.stall_after = 0});
  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds), UploadOutcome::board_silent);
  const Bytes line = sent();
  ASSERT_GE(line.size(), 3u);
  EXPECT_EQ(Bytes(line.begin(), line.begin() + 3), (Bytes{0x70, 0xFF, 0xFF}));
  ASSERT_EQ(board->uploads().size(), 1u);
  EXPECT_EQ(board->uploads()[0].counts, std::vector<std::uint16_t>{0xFFFF});
}

// Cuts the sound file short once `after` blocks have gone, as a file
// truncated by another program while the upload runs.
struct Truncator final : protocol::UploadObserver {
  Truncator(std::filesystem::path f, std::uint64_t n) : file(std::move(f)), after(n) {}
  // Once `after` blocks are done, cuts total - after blocks off the file's end. With 6 blocks and
  // after 2, that removes 4 * 512 = 2048 bytes, so with no tail the data ends right after the
  // second block.
  void blocks_done(std::uint64_t sent, std::uint64_t total) override {
    if (sent == after)
      std::filesystem::resize_file(file, std::filesystem::file_size(file) - (total - after) * 512);
  }
  std::filesystem::path file;
  std::uint64_t after;
};

TEST_F(Upload, ABlockThatCannotBeReadEndsTheUpload) {
  const Bytes siren = sound_file("SIREN.wav", 6, 1, 0);
  connect();
  Truncator cut(dir / "SIREN.wav", 2);
  // The third block can no longer be read. The upload ends with read_failed and logs the error
  // against the name in capitals, and the line carries only the header and the two blocks sent
  // before the cut.
  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds, &cut),
            UploadOutcome::read_failed);
  EXPECT_EQ(window.lines.back(), "SIREN.WAV: ошибка чтения файла");
  EXPECT_EQ(sent(), concat({{0x70, 0x00, 0x06}, Bytes(siren.begin(), siren.begin() + 2 * 512)}));
  EXPECT_TRUE(files_closed());
  EXPECT_EQ(window.progress(), 0);
}

// Asks the channel to stop once `after` blocks are done, as Ctrl-C would.
struct Stopper final : protocol::UploadObserver {
  explicit Stopper(std::uint64_t n) : after(n) {}
  void blocks_done(std::uint64_t sent, std::uint64_t) override {
    // This is called from inside the upload, so the stop lands between blocks.
    if (sent == after) serial::request_stop();
  }
  std::uint64_t after;
};

TEST_F(Upload, AStopSendsNothingAfterTheBlockUnderWay) {
  const Bytes ppk1 = sound_file("PPK1.wav", 4, 1);
  sound_file("PPK2.wav", 4, 2);
  connect();
  Stopper stop(2);
  EXPECT_EQ(protocol::upload_messages(window, dir.path(), test_bounds, &stop),
            UploadOutcome::interrupted);
  // request_stop() leaves the request set in the channel, so it is cleared before anything else
  // uses the channel.
  serial::clear_stop_request();
  EXPECT_EQ(window.lines.back(), "Запись PPK1.WAV") << "a stop logs no line of its own";
  EXPECT_EQ(sent(),
            concat({{0x60, 0x00, 0x04, 0x00, 0x04}, Bytes(ppk1.begin(), ppk1.begin() + 2 * 512)}));
  EXPECT_TRUE(files_closed());
  EXPECT_TRUE(serial::port_is_open());
}

TEST_F(Upload, WindowIsKeptAliveWhileTheBoardIsQuiet) {
  sound_file("SIREN.wav", 1, 1);
  connect();
  // A board that never answers makes the upload wait out its bound. keep_alive_calls counts the
  // window's calls during that wait.
  board->set_options({.silent = true});
  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds), UploadOutcome::board_silent);
  // One quiet receive_byte alone is 100 attempts of 10 ms; the window hears of each.
  EXPECT_GE(window.keep_alive_calls, 100);
}

TEST_F(Upload, AfterALostLinkTheNextUploadSaysThereIsNoConnection) {
  sound_file("SIREN.wav", 3, 1);
  connect();
  // hang_up() ends the link. The upload reports link_lost and closes the port, so the next upload
  // stops at once with its single log line.
  board->hang_up();
  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds), UploadOutcome::link_lost);
  window.lines.clear();
  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds), UploadOutcome::no_port);
  EXPECT_EQ(window.lines, Lines{"Нет подключения к устройству"});
}

TEST_F(Upload, LeftoverInputCannotPassForTheReadyReply) {
  sound_file("SIREN.wav", 1, 1);
  connect();
  board->set_options({.silent = true});
  // 0x55 and 0x54 sit unread in the host's input before the upload starts. If they were taken as
  // replies, the counts would follow 0x70. The line shows 0x70 alone, so input that came before
  // the request is not taken as an answer.
  board->inject({0x55, 0x54});
  ASSERT_TRUE(test::eventually([&] { return board->unread_by_host() == 2; }));
  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds), UploadOutcome::board_silent);
  EXPECT_EQ(sent(), Bytes{0x70});
}

TEST_F(Upload, MissingSecondSoundClosesTheFirstAndSendsNothing) {
  sound_file("PPK1.wav", 2, 1);
  connect();
  // PPK2 is missing after PPK1 was opened. Nothing reaches the board, PPK1 is closed again, and
  // the bar is never touched. Once PPK2 exists the same call succeeds.
  EXPECT_EQ(protocol::upload_messages(window, dir.path(), test_bounds),
            UploadOutcome::file_missing);
  EXPECT_EQ(window.lines,
            (Lines{"Открываю PPK1.WAV", "Открываю PPK2.WAV", "PPK2.WAV не существует"}));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(files_closed());
  EXPECT_TRUE(window.progress_set.empty());

  sound_file("PPK2.wav", 1, 2);
  window.lines.clear();
  EXPECT_EQ(protocol::upload_messages(window, dir.path(), test_bounds), UploadOutcome::written);
  EXPECT_EQ(window.lines, pair_written);
}

TEST_F(Upload, MissingSoundsAreNamedAsTheOperatorKnowsThem) {
  connect();
  EXPECT_EQ(protocol::upload_messages(window, dir.path(), test_bounds),
            UploadOutcome::file_missing);
  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds), UploadOutcome::file_missing);
  // The message upload stops at PPK1 and never logs PPK2. Each upload has its own wording,
  // compared whole.
  EXPECT_EQ(window.lines, (Lines{"Открываю PPK1.WAV", "PPK1.WAV не существует",
                                 "Открытие SIREN.WAV", "Файл SIREN.wav не найден"}));
  EXPECT_TRUE(sent().empty());
}

TEST_F(Upload, SoundTheBoardCannotPlayIsRefusedBeforeAnythingIsSent) {
  sound_file("PPK1.wav", 2, 1);
  test::write_file(
      dir / "PPK2.wav",
      test::wav({.channels = 2, .rate = 44100, .bits = 16, .data = test::samples(4096)}));
  connect();
  // The bar is set to 7 and the record of sets is cleared, so the checks below show the refusal
  // neither resets nor moves the bar. The format check comes before the first byte is sent.
  window.set_progress(7);
  window.progress_set.clear();
  EXPECT_EQ(protocol::upload_messages(window, dir.path(), test_bounds),
            UploadOutcome::file_refused);
  EXPECT_EQ(window.lines,
            (Lines{"Открываю PPK1.WAV", "Открываю PPK2.WAV",
                   "PPK2.WAV: формат 16 бит, 2 кан., 44100 Гц, нужен 8 бит, 1 кан., 32000 Гц"}));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(files_closed());
  EXPECT_EQ(window.progress(), 7);
  EXPECT_TRUE(window.progress_set.empty());
}

TEST_F(Upload, WithoutAnOpenPortNoFileIsOpened) {
  sound_file("PPK1.wav", 1, 1);
  sound_file("PPK2.wav", 1, 2);
  connect();
  // With the port closed, the upload stops before opening any sound file, and the log holds only
  // the no-connection line.
  serial::close_port();  // as the scan button does
  EXPECT_EQ(protocol::upload_messages(window, dir.path(), test_bounds), UploadOutcome::no_port);
  EXPECT_EQ(window.lines, Lines{"Нет подключения к устройству"});
  EXPECT_TRUE(files_closed());
  EXPECT_TRUE(sent().empty());
}

TEST_F(Upload, AfterAnUploadASilentBoardShowsNoStaleReply) {
  sound_file("SIREN.wav", 1, 1);
  connect();
  ASSERT_EQ(protocol::upload_siren(window, dir.path(), test_bounds), UploadOutcome::written);
  board->set_options({.silent = true});
  window.lines.clear();
  // After a successful upload the board is made silent. A fresh connect must report no_reply and
  // log "0" last, rather than a reply left over from the upload.
  EXPECT_EQ(protocol::connect_board(window), protocol::ConnectOutcome::no_reply);
  EXPECT_EQ(window.lines.back(), "0");
}

}  // namespace
}  // namespace zapis
