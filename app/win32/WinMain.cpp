// The program entry of the Windows window: the common controls, the main
// window Form1 (whose creation runs the port scan), and the message loop until
// that window closes. The result is 0 on every path.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commctrl.h>

#include <exception>
#include <memory>
#include <string>

#include "app/win32/Unit1.h"
#include "base/text_win32.h"

namespace {

void show_exception(const std::wstring& message) {
  const std::wstring title = application_title();
  MessageBoxW(nullptr, message.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
}

void run(int show) {
  // Initialize: the common controls' classes (progress bar, tooltips) must
  // be registered before the form creates them.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES |
                                                     ICC_PROGRESS_CLASS | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);

  // CreateForm: the window has no owner and WS_EX_APPWINDOW, so it has its
  // own taskbar button. Its creation runs the port scan before it is shown.
  auto form = std::make_unique<TForm1>(nullptr);
  Form1 = form.get();

  // Run: the loop ends when Form1 is destroyed and posts the quit message.
  form->Show(show);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Tab and Shift+Tab move between the controls as in a dialog.
    if (Form1 && Form1->Handle && IsDialogMessageW(Form1->Handle, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  Form1 = nullptr;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show) {
  try {
    run(show);
  } catch (const std::exception& e) {
    show_exception(zapis::win32::widen(e.what()));
  } catch (...) {
    // Whatever was thrown carries no message: an error box without text.
    show_exception(std::wstring{});
  }
  return 0;
}
