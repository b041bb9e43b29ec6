// What the window does with the operator's input that arrived while a handler
// ran: it throws it away, so that a click or key made during a connect or an
// upload never starts a second one once the first has ended.
#pragma once

#include <QEvent>
#include <chrono>

class QWindow;

namespace zapis::qt {

// Mouse buttons and moves, keys and shortcuts, wheel turns, touches, tablet
// pens, context menu requests: what drop_pending_input throws away.
bool is_operator_input(QEvent::Type type);

// The longest drop_pending_input waits for the X server to answer.
inline constexpr std::chrono::milliseconds input_fence_bound{1000};

// Delivers every event that has reached the application, except the
// operator's input (mouse buttons and moves, keys and shortcuts, wheel turns,
// touches, tablet pens, context menu requests), which is thrown away. On X11
// this includes every event the X server had sent the application when the
// call began, also those still on their way through the X connection; the
// marker it waits for goes to `window`, one of the application's windows
// (with none, only what Qt already holds is dropped). Up to input_fence_bound
// later it goes on whether or not the server has answered. Then, and
// elsewhere, it processes what is queued, every input event the platform
// has handed to Qt among it, and returns.
//
// Everything else is delivered as usual, a close request included.
void drop_pending_input(QWindow* window);

}  // namespace zapis::qt
