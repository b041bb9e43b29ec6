// The uploads end to end on Windows: sound files opened with the Win32 file
// calls, sent over the Win32 channel under Wine to the simulated board, and
// what the board received compared byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "linux_side.h"
#include "protocol/connect.h"
#include "protocol/upload.h"
#include "serial/channel.h"
#include "sound/sound_files.h"
#include "support.h"

namespace zapis::wintest {
namespace {

using protocol::UploadOutcome;

enum class Kind { messages, siren };

const Lines messages_opened{"Открываю PPK1.WAV", "Открываю PPK2.WAV", "Файл открыт",
                            "Соединение с утройством ...", "Соединено"};
const Lines siren_opened{"Открытие SIREN.WAV", "Соединение с устройством ...",
                         "Соединение установлено"};

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The sounds of every case; a case leaves some out or holds one open.
const std::map<std::string, Bytes> sounds{
    {"PPK1", sample_blocks(3, 1)}, {"PPK2", sample_blocks(2, 2)}, {"SIREN", sample_blocks(4, 3)}};

struct UploadCase {
  const char* name;
  Kind kind;
  std::vector<std::string> board_options;
  std::vector<std::string> files;  // those of PPK1, PPK2, SIREN present
  const char* held;                // a file another program holds open, or nullptr
  protocol::Bounds bounds;
  UploadOutcome outcome;
  Lines lines;
  std::map<std::string, std::size_t> at_board;  // blocks of each sound the board received
  bool port_open_after;
  friend void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }
};

// Short bounds where the board is to fall silent; long ones where the end
// must come from the link itself, so that only a loss seen at once passes.
constexpr protocol::Bounds quick{std::chrono::milliseconds{300}, std::chrono::milliseconds{300}};
constexpr protocol::Bounds patient{std::chrono::milliseconds{30000},
                                   std::chrono::milliseconds{30000}};

class Upload : public testing::TestWithParam<UploadCase> {
 protected:
  void TearDown() override { serial::close_port(); }
};

TEST_P(Upload, EndsAsItsBoardAndFilesMakeIt) {
  const UploadCase& c = GetParam();
  SimBoard board(board_com, c.board_options);
  TempDir dir;
  for (const std::string& f : c.files) write_file(dir / (f + ".wav"), board_wav(sounds.at(f)));
  HANDLE holder = INVALID_HANDLE_VALUE;
  if (c.held) {
    holder = CreateFileW((dir / (std::string(c.held) + ".wav")).c_str(), GENERIC_READ, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  }

  RecordingWindow window{board_slot};
  ASSERT_EQ(protocol::connect_board(window), protocol::ConnectOutcome::connected);
  window.lines.clear();
  const UploadOutcome outcome = c.kind == Kind::messages
                                    ? protocol::upload_messages(window, dir.path(), c.bounds)
                                    : protocol::upload_siren(window, dir.path(), c.bounds);
  EXPECT_EQ(outcome, c.outcome);
  EXPECT_EQ(window.lines, c.lines);
  EXPECT_EQ(window.progress(), 0);
  EXPECT_EQ(serial::port_is_open(), c.port_open_after);
  EXPECT_FALSE(sound::sound_file_is_open(sound::Slot::first));
  EXPECT_FALSE(sound::sound_file_is_open(sound::Slot::second));
  if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
  // Closed for real: each file opens again with no sharing at all.
  for (const std::string& f : c.files) {
    const HANDLE h = CreateFileW((dir / (f + ".wav")).c_str(), GENERIC_READ, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << f << " is still open";
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }

  serial::close_port();
  const std::string summary = board.stop();
  // Every block that went out, once and in order, and none after a reply
  // failed to come: nothing is resent.
  for (const std::string name : {"PPK1", "PPK2", "SIREN"}) {
    const auto n = c.at_board.count(name) ? c.at_board.at(name) : 0;
    const Bytes& sound = sounds.at(name);
    EXPECT_EQ(board.received(name),
              Bytes(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(n * 512)))
        << name;
  }
  if (c.outcome == UploadOutcome::file_missing) {
    EXPECT_NE(summary.find("Записей: 0\n"), std::string::npos) << summary;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, Upload,
    testing::Values(UploadCase{"messages",
                               Kind::messages,
                               {},
                               {"PPK1", "PPK2"},
                               nullptr,
                               protocol::default_bounds,
                               UploadOutcome::written,
                               messages_opened + Lines{"Запись PPK1.WAV", "Записан",
                                                       "Записываю PPK2.WAV", "Записано"},
                               {{"PPK1", 3}, {"PPK2", 2}},
                               true},
                    UploadCase{"siren",
                               Kind::siren,
                               {},
                               {"SIREN"},
                               nullptr,
                               protocol::default_bounds,
                               UploadOutcome::written,
                               siren_opened + Lines{"Запись ...", "Записано"},
                               {{"SIREN", 4}},
                               true},
                    UploadCase{"board_stalls",
                               Kind::messages,
                               {"--stall-after", "2"},
                               {"PPK1", "PPK2"},
                               nullptr,
                               quick,
                               UploadOutcome::board_silent,
                               messages_opened + Lines{"Запись PPK1.WAV", "Устройство не отвечает"},
                               {{"PPK1", 3}},
                               true},
                    // The board answers each block with its reply pair twice, then
                    // stops: the second pairs must not answer the next blocks, least
                    // of all the fourth, which the stalled board never answers.
                    UploadCase{"reply_pairs_twice_then_a_stall",
                               Kind::siren,
                               {"--replies-twice", "--stall-after", "3"},
                               {"SIREN"},
                               nullptr,
                               quick,
                               UploadOutcome::board_silent,
                               siren_opened + Lines{"Запись ...", "Устройство не отвечает"},
                               {{"SIREN", 4}},
                               true},
                    UploadCase{"board_hangs_up",
                               Kind::siren,
                               {"--hang-up-after", "1"},
                               {"SIREN"},
                               nullptr,
                               patient,
                               UploadOutcome::link_lost,
                               siren_opened + Lines{"Запись ...", "Связь с устройством потеряна"},
                               {{"SIREN", 2}},
                               false},
                    UploadCase{"siren_missing",
                               Kind::siren,
                               {},
                               {},
                               nullptr,
                               protocol::default_bounds,
                               UploadOutcome::file_missing,
                               Lines{"Открытие SIREN.WAV", "Файл SIREN.wav не найден"},
                               {},
                               true},
                    UploadCase{"ppk1_held_elsewhere",
                               Kind::messages,
                               {},
                               {"PPK1", "PPK2"},
                               "PPK1",
                               protocol::default_bounds,
                               UploadOutcome::file_missing,
                               Lines{"Открываю PPK1.WAV", "PPK1.WAV не существует"},
                               {},
                               true},
                    UploadCase{
                        "ppk2_held_elsewhere",
                        Kind::messages,
                        {},
                        {"PPK1", "PPK2"},
                        "PPK2",
                        protocol::default_bounds,
                        UploadOutcome::file_missing,
                        Lines{"Открываю PPK1.WAV", "Открываю PPK2.WAV", "PPK2.WAV не существует"},
                        {},
                        true}),
    [](const testing::TestParamInfo<UploadCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace zapis::wintest
