// The window's input drop on a real X server (CTest runs it on a virtual one,
// through on_xvfb.sh): input that the server has sent the application, but
// that Qt has not read from the connection yet when a handler ends, is
// dropped as well.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include "app/qt/application.h"
#include "app/qt/input.h"

namespace {

// Counts the key presses that reach a widget.
class KeyCounter : public QObject {
 public:
  int presses = 0;

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) ++presses;
    return false;
  }
};

// A key press on `window` as the X server delivers one, sent through the
// server: it comes back to this client among its other events.
void send_key_press(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_key_press_event_t press{};
  press.response_type = XCB_KEY_PRESS;
  press.detail = 38;  // any key with a symbol
  press.root = screen->root;
  press.event = window;
  press.same_screen = 1;
  xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&press));
  xcb_flush(connection);
}

TEST(X11Input, AKeyStillOnItsWayThroughTheConnectionIsDropped) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr) << "not on X11";
  xcb_connection_t* connection = x11->connection();
  QWidget widget;
  widget.resize(200, 100);
  widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
  KeyCounter counter;
  widget.installEventFilter(&counter);
  const auto window = static_cast<xcb_window_t>(widget.winId());

  // Sent, and at once the drop: Qt has not read the press yet.
  send_key_press(connection, window);
  zapis::qt::drop_pending_input(widget.windowHandle());
  EXPECT_EQ(counter.presses, 0);

  // The server keeps the order of the events it sends, so a press that
  // survived the drop would arrive before this one.
  send_key_press(connection, window);
  ASSERT_TRUE(QTest::qWaitFor([&] { return counter.presses > 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.presses, 1);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  zapis::qt::Application app(argc, argv);
  return RUN_ALL_TESTS();
}
