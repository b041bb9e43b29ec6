#include "app/qt/input.h"

#include <xcb/xcb.h>

#include <qpa/qwindowsysteminterface.h>
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QObject>
#include <QTimer>
#include <QWindow>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zapis::qt {

bool is_operator_input(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::ContextMenu:
      return true;
    default:
      return false;
  }
}

namespace {

// Swallows the operator's input on its way to any object while it exists.
// Installed last, it is asked before every other application filter.
class InputSwallower : public QObject {
 public:
  InputSwallower() { QCoreApplication::instance()->installEventFilter(this); }
  ~InputSwallower() override { QCoreApplication::instance()->removeEventFilter(this); }
  InputSwallower(const InputSwallower&) = delete;
  InputSwallower& operator=(const InputSwallower&) = delete;

 protected:
  bool eventFilter(QObject*, QEvent* event) override { return is_operator_input(event->type()); }
};

xcb_atom_t fence_atom(xcb_connection_t* connection) {
  static xcb_atom_t atom = XCB_ATOM_NONE;
  if (atom != XCB_ATOM_NONE) return atom;
  static constexpr char name[] = "_ZAPIS_INPUT_FENCE";
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr)) {
    atom = reply->atom;
    std::free(reply);
  }
  return atom;
}

// Sees the fence's marker come back among the X events and ends `loop` then.
class FenceWatch : public QAbstractNativeEventFilter {
 public:
  FenceWatch(xcb_atom_t atom, std::uint32_t serial, QEventLoop& loop)
      : atom_(atom), serial_(serial), loop_(loop) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~FenceWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
  FenceWatch(const FenceWatch&) = delete;
  FenceWatch& operator=(const FenceWatch&) = delete;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event another client (here: this one) sent.
    if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
    const auto* marker = static_cast<const xcb_client_message_event_t*>(message);
    if (marker->type != atom_) return false;
    // A marker of an earlier fence that gave up waiting is dropped too, but
    // does not end this one.
    if (marker->data.data32[0] == serial_) loop_.quit();
    return true;
  }

 private:
  xcb_atom_t atom_;
  std::uint32_t serial_;
  QEventLoop& loop_;
};

// Qt reads X events on a thread of its own and hands them to this one only
// when it is woken; input held back by ExcludeUserInputEvents waits there
// too, and an event the server has sent may still be in the connection. The
// server keeps the order of what it sends each client, so once a marker sent
// to ourselves has come back through Qt's event handling, everything sent
// before it has been handled as well.
void fence_x11(xcb_connection_t* connection, QWindow& window) {
  const xcb_atom_t atom = fence_atom(connection);
  if (atom == XCB_ATOM_NONE) return;
  static std::uint32_t serial = 0;
  ++serial;

  xcb_client_message_event_t marker{};
  marker.response_type = XCB_CLIENT_MESSAGE;
  marker.format = 32;
  marker.window = static_cast<xcb_window_t>(window.winId());
  marker.type = atom;
  marker.data.data32[0] = serial;

  QEventLoop loop;
  const FenceWatch watch(atom, serial, loop);
  QTimer::singleShot(input_fence_bound, &loop, &QEventLoop::quit);
  // With no event mask the event goes to the client that made the window: us.
  xcb_send_event(connection, 0, marker.window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&marker));
  xcb_flush(connection);
  loop.exec();
}

}  // namespace

void drop_pending_input(QWindow* window) {
  const InputSwallower swallower;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 != nullptr && x11->connection() != nullptr && window != nullptr)
    fence_x11(x11->connection(), *window);
  QCoreApplication::processEvents();
  // Then the input the platform has handed to Qt, all of it, here. The pass
  // above does not always reach Qt's queue of it: with the glib event loop,
  // a pass made from within a handler may leave it queued, most often on a
  // loaded machine, and a double click's second click would then reach the
  // button once the swallower is gone and start a second upload.
  QWindowSystemInterface::sendWindowSystemEvents(QEventLoop::AllEvents);
}

}  // namespace zapis::qt
