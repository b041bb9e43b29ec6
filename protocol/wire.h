// The byte protocol between the host and the sound board: every byte value by
// its role, the greeting, the block-count encoding, the reply wait with its
// bound, and the block exchange. The host leads; the board answers with single
// bytes; there is no framing, checksum or error reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>

#include "serial/channel.h"

namespace zapis::protocol {

// Host to board.
inline constexpr std::uint8_t end_byte =
    0x5A;  // 'Z': greeting start, after a failed greeting, exit
inline constexpr std::uint8_t attention = 0x55;             // 'U': asks the board to answer
inline constexpr std::uint8_t message_pair_command = 0x60;  // '`': two message sounds follow
inline constexpr std::uint8_t siren_command = 0x70;         // 'p': the siren sound follows

// Board to host. The ready reply shares its value with the attention byte.
inline constexpr std::uint8_t presence_reply = 0x57;    // 'W': the board is there
inline constexpr std::uint8_t ready_reply = 0x55;       // 'U': after a command, after each block
inline constexpr std::uint8_t start_reply = 0x54;       // 'T': after the block counts
inline constexpr std::uint8_t block_done_reply = 0xFF;  // after the ready reply to a block

// The role a single byte has on the line, by its direction and value, for a
// trace: "end byte", "ready reply", ...; a byte of no known role to the board
// is a block-count byte.
std::string_view role_of(serial::Direction direction, std::uint8_t value);

// Pauses of the greeting.
inline constexpr std::chrono::milliseconds greeting_end_pause{100};
inline constexpr std::chrono::milliseconds greeting_attention_pause{1};

// How long the board may take, per reply. A bound that runs out ends the
// upload: nothing in the protocol lets the host resend a block safely.
struct Bounds {
  // The ready and block-done replies: a block takes about 44 ms on the line,
  // so 5 s means the board has stopped.
  std::chrono::milliseconds reply{5000};
  // The start reply: the board may first prepare its memory for the sounds.
  std::chrono::milliseconds start{60000};
};
inline constexpr Bounds default_bounds{};

// The line: 115200 baud, and 10 bits a byte (a start bit, 8 data bits, a
// stop bit).
inline constexpr double line_baud = 115200;
inline constexpr double line_bits_per_byte = 10;

// What an upload of sounds of `block_counts` blocks (one count for the siren,
// two for the message pair) takes on the line, for an estimate before it
// starts: the greeting with its pauses, the command, the counts and the
// replies to them, and per block its 512 bytes and its two replies. The
// board's own pauses (preparing its memory before the start reply) are not
// in it, nor are the host's.
std::chrono::duration<double> upload_time(std::initializer_list<std::uint32_t> block_counts);

// The largest block count the two count bytes can announce.
inline constexpr std::uint32_t max_block_count = 0xFFFF;

// The outcome of a wait: the awaited byte came, nothing (or only other bytes)
// came within the bound, the link was lost, or a stop was requested
// (serial::request_stop).
enum class Wait { got, silent, lost, stopped };

// What a failed write means for the exchange it belongs to: the link is gone,
// a stop was asked for, or the line does not take data (which a board that
// answers never causes, so it counts as silent).
Wait failed_write();

// What a wait calls, often, to keep a front end alive while the line is
// quiet (a window repaints). Empty: nothing, and the waits sleep until a
// byte comes or their bound passes.
using KeepAlive = std::function<void()>;

// The greeting's reply: a byte, nothing at all, or a lost link.
using Reply = serial::Received;

// The greeting: sends the end byte, pauses 100 ms, clears whatever arrived
// meanwhile, sends the attention byte, pauses 1 ms and reads one reply (one
// receive_byte, no wait loop). The board is present when the reply is a byte equal to
// presence_reply. Sends nothing after the reply; see end_failed_greeting.
// `keep_alive` runs while the reply is awaited.
Reply greet(const KeepAlive& keep_alive = {});

// Sent after a greeting that did not bring the presence reply.
void end_failed_greeting();

// Sends a block count, high byte first: two send_byte calls. Returns false when
// a write fails; the low byte is not sent after a failed high byte.
bool send_block_count(std::uint16_t count);

// Reads until `awaited` arrives, dropping every other byte. The deadline is set
// once when the wait starts, so stray bytes do not extend it; may pass `bound`
// by at most one receive_byte call. Always reads at least once, unless a stop
// was requested. Calls `keep_alive` between reads and between empty read
// attempts, so a window can repaint however the line behaves.
Wait await_reply(std::uint8_t awaited, std::chrono::milliseconds bound,
                 const KeepAlive& keep_alive = {});

// One block exchange: clears leftover input, sends the 512 bytes in one write,
// waits for the ready reply and then for the block-done reply, each within
// bounds.reply. The board sends nothing between its block-done reply and the
// next block, so whatever waits then (a reply sent twice, line noise) is stale
// and must not answer this block's waits. `written`, when given, is set to
// whether all 512 bytes went out, so a caller can tell a stop that came while
// the replies were awaited (the board takes the block) from a write cut off.
Wait exchange_block(std::span<const std::uint8_t, serial::block_size> block, const Bounds& bounds,
                    const KeepAlive& keep_alive = {}, bool* written = nullptr);

}  // namespace zapis::protocol
