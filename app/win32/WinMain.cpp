// The program entry of the Windows window: the common controls, the main
// window Form1 (whose creation runs the port scan), and the message loop until
// that window closes; or, for "zapis.exe --version" and "zapis.exe --help",
// the version or the usage and no window. The result is 0 on every path.
//
// "zapis.exe DIR" reads and writes the sounds in DIR, which is also what a
// folder dropped onto the program's icon gives; without it the sounds are in
// the working folder (the program's own when it is double-clicked).
// "zapis.exe FILE", which a sound file dropped onto the icon gives, opens on
// the file's folder and offers the file for a slot as a drop on the window
// does. An argument that is not there, or several, is named in an error box,
// and the window opens on the working folder.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/win32/Unit1.h"
#include "base/text_win32.h"
#include "base/version.h"

namespace {

void show_exception(const std::wstring& message) {
  const std::wstring title = application_title();
  MessageBoxW(nullptr, message.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
}

// The whole command line after the program's name, without the blanks
// around it.
std::string_view trimmed(std::string_view command_line) {
  constexpr std::string_view blanks = " \t";
  const auto first = command_line.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = command_line.find_last_not_of(blanks);
  return command_line.substr(first, last - first + 1);
}

constexpr std::string_view usage =
    "Использование: zapis.exe [ПАПКА | ФАЙЛ]\n"
    "Записывает в плату звуки PPK1.wav, PPK2.wav и SIREN.wav из ПАПКИ (без неё —\n"
    "из рабочей папки); туда же кладёт преобразованные и выбранные звуки.\n"
    "ФАЙЛ (звук, брошенный на значок программы) открывает окно на его папке\n"
    "и спрашивает, каким звуком платы его сделать.\n"
    "  --help     эта справка\n"
    "  --version  версия программы";

// A window program gets no console of its own. Its output goes where it was
// sent (a pipe, a file), else to the console of the program that started it
// (cmd, PowerShell), else, started from the desktop, into a message box.
void show_text(std::string_view lines) {
  std::string line(lines), text;
  for (const char c : line) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  text += "\r\n";
  DWORD written = 0;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN &&
      WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
    return;
  // Access denied: the program has a console already (Wine hands a window
  // program the console of the program that started it).
  if (AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED) {
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    const std::wstring wide = zapis::win32::widen(text);
    const bool shown =
        console != INVALID_HANDLE_VALUE &&
        WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
    if (shown) return;
  }
  const std::wstring title = application_title();
  MessageBoxW(nullptr, zapis::win32::widen(line).c_str(), title.c_str(), MB_OK);
}

// The program's arguments after its name, as the system splits them.
std::vector<std::wstring> arguments() {
  std::vector<std::wstring> result;
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!words) return result;
  for (int i = 1; i < count; ++i) result.emplace_back(words[i]);
  LocalFree(words);
  return result;
}

struct Start {
  std::filesystem::path folder;  // where the window reads and writes its sounds
  std::filesystem::path sound;   // a file to take as dropped on the window; empty: none
};

// The folder the window reads and writes its sounds in, and the sound file
// given in its place. A relative path is taken from the working folder now,
// so it keeps its meaning.
Start start_of(const std::vector<std::wstring>& args) {
  std::error_code ec;
  const std::filesystem::path working = std::filesystem::current_path(ec);
  if (args.empty()) return {working, {}};
  if (args.size() == 1 && std::filesystem::exists(args.front(), ec)) {
    std::filesystem::path given = std::filesystem::absolute(args.front(), ec);
    if (ec) given = args.front();
    given = given.lexically_normal();
    if (std::filesystem::is_directory(given, ec)) return {given, {}};
    return {given.parent_path(), given};
  }
  // Several things dropped onto the icon at once name no one folder either.
  // Worded as the Linux window words it.
  std::wstring named;
  for (const std::wstring& arg : args) named += (named.empty() ? L"" : L"\r\n") + arg;
  const std::wstring text =
      L"Это не папка: " + named + L"\r\nОкно открыто на рабочей папке: " + working.wstring();
  show_exception(text);
  return {working, {}};
}

void run(int show, const Start& start) {
  // Initialize: the common controls' classes (progress bar, tooltips) must
  // be registered before the form creates them.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES |
                                                     ICC_PROGRESS_CLASS | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);

  // CreateForm: the window has no owner and WS_EX_APPWINDOW, so it has its
  // own taskbar button. Its creation runs the port scan before it is shown.
  auto form = std::make_unique<TForm1>(nullptr);
  Form1 = form.get();
  form->set_sound_folder(start.folder);

  // Run: the loop ends when Form1 is destroyed and posts the quit message.
  form->Show(show);
  if (!start.sound.empty()) form->TakeDroppedFile(start.sound);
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

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR command_line, int show) {
  const std::string_view asked = trimmed(command_line ? command_line : "");
  if (asked == "--version") {
    show_text("zapis " ZAPIS_VERSION_TEXT);
    return 0;
  }
  if (asked == "--help") {
    show_text(usage);
    return 0;
  }
  try {
    run(show, start_of(arguments()));
  } catch (const std::exception& e) {
    show_exception(zapis::win32::widen(e.what()));
  } catch (...) {
    // Whatever was thrown carries no message: an error box without text.
    show_exception(std::wstring{});
  }
  return 0;
}
