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

// One control. What a control leaves out has the value given here.
struct Control {
  Kind kind;
  std::string_view name;
  int left = 0, top = 0, width = 0, height = 0;
  std::string_view text = {};                    // caption, or the memo's one line
  std::span<const std::string_view> items = {};  // combo box entries
  int selected_item = -1;                        // combo box selection, -1 when none
  int tab_order = -1;                            // -1 for controls outside the tab order
  bool enabled = true;
  std::string_view hint = {};     // shown on hover only where not empty
  std::optional<Font> font = {};  // empty: the form's font
  Click click = Click::none;
};

inline constexpr std::string_view caption = "Запись звуковых сообщений";
inline constexpr int client_width = 423;
inline constexpr int client_height = 245;
inline constexpr Font font{"Tahoma", 8, 11};
inline constexpr int design_dpi = 96;

inline constexpr std::array<std::string_view, 20> port_items{
    "COM1",  "COM2",  "COM3",  "COM4",  "COM5",  "COM6",  "COM7",  "COM8",  "COM9",  "COM10",
    "COM11", "COM12", "COM13", "COM14", "COM15", "COM16", "COM17", "COM18", "COM19", "COM20"};

// clang-format off
inline constexpr std::array<Control, 11> controls{{
    {.kind = Kind::label, .name = "Label1",
     .left = 8, .top = 0, .width = 86, .height = 23,
     .text = "COM порт", .font = Font{"Tahoma", 14, 19}},
    {.kind = Kind::label, .name = "Label2",
     .left = 120, .top = 3, .width = 295, .height = 16,
     .text = "Формат файлов для записи WAV-8bit mono 32кГц", .font = Font{"Tahoma", 10, 13}},
    {.kind = Kind::push_button, .name = "Button1",
     .left = 8, .top = 56, .width = 75, .height = 25,
     .text = "Подключить", .tab_order = 0, .click = Click::Button1Click},
    {.kind = Kind::push_button, .name = "Button2",
     .left = 105, .top = 56, .width = 75, .height = 25,
     .text = "Выход", .tab_order = 1, .click = Click::Button2Click},
    {.kind = Kind::combo_box, .name = "ComboBox1",
     .left = 8, .top = 29, .width = 145, .height = 21,
     .text = "COM5", .items = port_items, .selected_item = 4, .tab_order = 2},
    {.kind = Kind::memo, .name = "Memo1",
     .left = 8, .top = 87, .width = 172, .height = 114,
     .text = "Memo1", .tab_order = 3},
    {.kind = Kind::push_button, .name = "Button3",
     .left = 186, .top = 121, .width = 177, .height = 49,
     .text = "Запись PPK1.WAV и PPK2.WAV", .tab_order = 4, .enabled = false,
     .hint = "Записывает звуки сообщений 1 и 2 в блок ЗВЕНТАР", .click = Click::Button3Click},
    {.kind = Kind::progress_bar, .name = "ProgressBar1",
     .left = 186, .top = 87, .width = 177, .height = 28,
     .tab_order = 5},
    {.kind = Kind::push_button, .name = "Button4",
     .left = 369, .top = 121, .width = 46, .height = 49,
     .text = "?", .tab_order = 6, .click = Click::Button4Click},
    {.kind = Kind::push_button, .name = "Button5",
     .left = 328, .top = 25, .width = 87, .height = 30,
     .text = "Сканировать", .tab_order = 7, .click = Click::Button5Click},
    {.kind = Kind::push_button, .name = "Button6",
     .left = 186, .top = 176, .width = 177, .height = 49,
     .text = "Запись Siren.WAV", .tab_order = 8, .enabled = false,
     .hint = "Записывает в ЗВЕНТАР звук СИРЕНЫ", .click = Click::Button6Click},
}};
// clang-format on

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
