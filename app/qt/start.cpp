/*
 * Turns the program's arguments, without its name, into what the entry does. start_action only
 * looks for the print-and-end flags; start_folder resolves the single argument to an absolute,
 * normalised folder, or to a file and its folder. A missing path or an extra argument falls back
 * to the working folder, with the reason in `problem`. Paths cross to and from QString as UTF-8,
 * whatever the locale.
 */
#include "app/qt/start.h"

#include <system_error>

namespace zapis::qt {
namespace {

constexpr std::string_view text_help =
    "Использование: zapis [ПАПКА | ФАЙЛ]\n"
    "Окно «Запись звуковых сообщений»: запись звуков PPK1.wav, PPK2.wav и SIREN.wav\n"
    "в звуковую плату через её USB (COM) порт.\n"
    "\n"
    "  ПАПКА        папка со звуками: из неё берутся файлы, в неё пишутся\n"
    "               преобразованные (по умолчанию рабочая папка)\n"
    "  ФАЙЛ         звуковой файл: окно открывается на его папке и спрашивает,\n"
    "               каким звуком платы его сделать\n"
    "  --help, -h   эта справка\n"
    "  --version    версия программы\n"
    "\n"
    "Без окна, из терминала, то же делает zapis-cli.\n";
constexpr const char* text_no_folder = "Папка не найдена: ";
constexpr const char* text_extra = "Лишний аргумент: ";
constexpr const char* text_opened_on = "Окно открыто на рабочей папке: ";

// u8string gives UTF-8 bytes, so the QString holds the path's characters as the system gave them.
QString text_of(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return QString::fromUtf8(reinterpret_cast<const char*>(s.data()),
                           static_cast<qsizetype>(s.size()));
}

std::filesystem::path path_of(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// On failure `ec` is set and current_path returns an empty path, so the text is then empty.
QString working_folder() {
  std::error_code ec;
  return text_of(std::filesystem::current_path(ec));
}

}  // namespace

StartAction start_action(const QStringList& arguments) {
  if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h")))
    return StartAction::help;
  if (arguments.contains(QStringLiteral("--version"))) return StartAction::version;
  return StartAction::window;
}

std::string_view help_text() {
  return text_help;
}

StartFolder start_folder(const QStringList& arguments) {
  if (arguments.isEmpty()) return {};
  // Folder and sound are left empty, so the window opens on the working folder; `problem` is two
  // lines, e.g. "Лишний аргумент: b" then the working folder.
  const auto refuse = [](const char* why, const QString& what) {
    return StartFolder{{},
                       {},
                       QString::fromUtf8(why) + what + QLatin1Char('\n') +
                           QString::fromUtf8(text_opened_on) + working_folder()};
  };
  // With "a b c", only "b" is named.
  if (arguments.size() > 1) return refuse(text_extra, arguments.at(1));
  const QString& given = arguments.constFirst();
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(path_of(given), ec);
  const auto status = std::filesystem::status(folder, ec);
  if (!std::filesystem::exists(status)) return refuse(text_no_folder, given);
  // Lexical only, no filesystem access: "/u/./s/../x" becomes "/u/x".
  const std::filesystem::path path = folder.lexically_normal();
  // A file stands for its folder, and is offered for a slot as a drop is.
  if (!std::filesystem::is_directory(status)) return {path.parent_path(), path, {}};
  return {path, {}, {}};
}

}  // namespace zapis::qt
