// The window suite's entry: the program's own application object on the
// offscreen platform (unless another one is asked for), then the tests.
#include <gtest/gtest.h>

#include "app/qt/application.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Also when run by hand or for test discovery, which set no environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  zapis::qt::Application app(argc, argv);
  // The tests point the slots at their boards with setenv (ZAPIS_COMn): not
  // while the start's thread may still be reading the environment.
  app.settle();
  return RUN_ALL_TESTS();
}
