// The program's own arguments: --help and --version, which print and end
// before any display is looked for, and the sound folder, the one argument
// the window takes (`zapis DIR`; a folder dropped on the desktop entry), or
// a sound file in its place (`zapis FILE`).
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <string_view>

namespace zapis::qt {

enum class StartAction { window, help, version };

// What the arguments ask for; `arguments` holds them without the program's
// name. --help (or -h) wins over --version; both are looked for anywhere.
StartAction start_action(const QStringList& arguments);

// The text --help prints: the usage line and what each argument is, UTF-8.
std::string_view help_text();

struct StartFolder {
  std::filesystem::path folder;  // absolute; empty: the working folder
  // A sound file given in place of a folder (absolute), to be taken as a
  // file dropped on the window is; `folder` is then its folder. Empty when
  // none.
  std::filesystem::path sound;
  QString problem;  // for the error box; empty when none
};

// The sound folder `arguments` name (what is left once Qt has taken its own,
// without the program's name): none gives the working folder; one folder
// gives that folder, taken against the working folder when relative; one
// file gives its folder, and the file as `sound`. Any other argument is
// named in `problem` ("Папка не найдена: /media/usb", "Лишний аргумент: x")
// with the folder the window opens on instead, the working folder.
StartFolder start_folder(const QStringList& arguments);

}  // namespace zapis::qt
