// The main window's form description, as data: the caption, client size and
// font of Form1 and every control in its stacking order. The Qt window and the
// Win32 window are both built from it, and their layout tests check against
// it, so the layout lives in exactly one place. No toolkit types here.
//
// Places and sizes are pixels at 96 dpi, from the client area's top-left.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace zapis::app::form1 {

enum class Kind { label, push_button, combo_box, memo, progress_bar };

// Handler a control's click runs; `none` for controls without one.
enum class Click {
  none,
  Button1Click,
  Button2Click,
  Button3Click,
  Button4Click,
  Button5Click,
  Button6Click
};

struct Font {
  std::string_view family;
  int point_size;    // at 96 dpi: 8 pt is 11 px, 10 pt 13 px, 14 pt 19 px
  int pixel_height;  // character height in pixels at 96 dpi
};

struct Control {
  Kind kind;
  std::string_view name;
  int left, top, width, height;
  std::string_view text;                    // caption, or the memo's one line
  std::span<const std::string_view> items;  // combo box entries
  int selected_item;                        // combo box selection, -1 when none
  int tab_order;                            // -1 for controls outside the tab order
  bool enabled;
  std::string_view hint;     // shown on hover only where not empty
  std::optional<Font> font;  // empty: the form's font
  Click click;
};

inline constexpr std::string_view caption = "Запись звуковых сообщений";
inline constexpr int client_width = 423;
inline constexpr int client_height = 245;
inline constexpr Font font{"Tahoma", 8, 11};
inline constexpr int design_dpi = 96;

inline constexpr std::array<std::string_view, 20> port_items{
    "COM1",  "COM2",  "COM3",  "COM4",  "COM5",  "COM6",  "COM7",  "COM8",  "COM9",  "COM10",
    "COM11", "COM12", "COM13", "COM14", "COM15", "COM16", "COM17", "COM18", "COM19", "COM20"};

inline constexpr std::array<Control, 11> controls{{
    {Kind::label,
     "Label1",
     8,
     0,
     86,
     23,
     "COM порт",
     {},
     -1,
     -1,
     true,
     "",
     Font{"Tahoma", 14, 19},
     Click::none},
    {Kind::label,
     "Label2",
     120,
     3,
     295,
     16,
     "Формат файлов для записи WAV-8bit mono 32кГц",
     {},
     -1,
     -1,
     true,
     "",
     Font{"Tahoma", 10, 13},
     Click::none},
    {Kind::push_button,
     "Button1",
     8,
     56,
     75,
     25,
     "Подключить",
     {},
     -1,
     0,
     true,
     "",
     {},
     Click::Button1Click},
    {Kind::push_button,
     "Button2",
     105,
     56,
     75,
     25,
     "Выход",
     {},
     -1,
     1,
     true,
     "",
     {},
     Click::Button2Click},
    {Kind::combo_box,
     "ComboBox1",
     8,
     29,
     145,
     21,
     "COM5",
     port_items,
     4,
     2,
     true,
     "",
     {},
     Click::none},
    {Kind::memo, "Memo1", 8, 87, 172, 114, "Memo1", {}, -1, 3, true, "", {}, Click::none},
    {Kind::push_button,
     "Button3",
     186,
     121,
     177,
     49,
     "Запись PPK1.WAV и PPK2.WAV",
     {},
     -1,
     4,
     false,
     "Записывает звуки сообщений 1 и 2 в блок ЗВЕНТАР",
     {},
     Click::Button3Click},
    {Kind::progress_bar,
     "ProgressBar1",
     186,
     87,
     177,
     28,
     "",
     {},
     -1,
     5,
     true,
     "",
     {},
     Click::none},
    {Kind::push_button,
     "Button4",
     369,
     121,
     46,
     49,
     "?",
     {},
     -1,
     6,
     true,
     "",
     {},
     Click::Button4Click},
    {Kind::push_button,
     "Button5",
     328,
     25,
     87,
     30,
     "Сканировать",
     {},
     -1,
     7,
     true,
     "",
     {},
     Click::Button5Click},
    {Kind::push_button,
     "Button6",
     186,
     176,
     177,
     49,
     "Запись Siren.WAV",
     {},
     -1,
     8,
     false,
     "Записывает в ЗВЕНТАР звук СИРЕНЫ",
     {},
     Click::Button6Click},
}};

// The progress bar's range.
inline constexpr int progress_min = 0;
inline constexpr int progress_max = 100;

// The help text: seven lines joined by a single line feed, the last two
// indented by one space. Shown as it stands, typing errors included, since
// operators know it so.
inline constexpr std::string_view help_text =
    "1-Подайте питание на плату\n"
    "2-Подключите плату через USB(AmBm)кабель к компьютеру\n"
    "3-Нажмите кнопку сканировать\n"
    "4-Выберите нужный COM прот и нажмите подключить\n"
    "5-Нажмите записать PPK1.WAV и PPK2.WAV\n"
    " Файлы должна быть записанв в формате MONO 8-бит 32кГц\n"
    " Запись может занять длительное время.";

// The control named `name`, or nullptr.
constexpr const Control* find(std::string_view name) {
  for (const Control& c : controls)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace zapis::app::form1
