#include "app/qt/fonts.h"

#include <fontconfig/fontconfig.h>

#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <algorithm>

namespace zapis::qt {
namespace {

// Narrow faces first: the form was laid out with Tahoma, which is narrower
// than most Linux sans faces, and "Запись PPK1.WAV и PPK2.WAV" or the label
// over the log leave little room. Each entry is a family and a stretch.
struct Face {
  const char* family;
  int stretch;
};
constexpr Face fallback_faces[] = {
    {"DejaVu Sans", QFont::SemiCondensed},  // "DejaVu Sans Condensed" in fontconfig
    {"Liberation Sans Narrow", QFont::Unstretched}, {"Nimbus Sans Narrow", QFont::Unstretched},
    {"Arial Narrow", QFont::Unstretched},           {"Noto Sans", QFont::Unstretched},
    {"Liberation Sans", QFont::Unstretched},        {"DejaVu Sans", QFont::Unstretched},
};

// QLineEdit keeps this much room between its edge and its text (its private
// horizontal and vertical margins), besides any text margins set on it.
constexpr int line_edit_margin_x = 2;
constexpr int line_edit_margin_y = 1;

// Tightest letter spacing, in per cent of the face's own, a caption is set in
// before a face counts as too wide; a few per cent do not show.
constexpr int tightest_spacing = 94;
// Smallest size a caption is shrunk to when no face fits it at the form's size.
constexpr int smallest_pixel_size = 6;

QStringList shown_texts(const QWidget* control) {
  if (const auto* combo = qobject_cast<const QComboBox*>(control)) {
    // The field shows whichever entry is chosen, so each must fit.
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    texts << combo->currentText();
    return texts;
  }
  const QString text = caption_text(control);
  return text.isEmpty() ? QStringList{} : QStringList{text};
}

}  // namespace

void load_font_configuration() {
  // Qt's font database starts with this same call and takes the loaded
  // configuration as it is; fontconfig guards its first load, so a second
  // caller meanwhile does no harm.
  FcInit();
}

bool ensure_family(const QString& family, const QStringList& files) {
  if (QFontDatabase::hasFamily(family)) return true;
  for (const QString& file : files) {
    if (QFontDatabase::addApplicationFont(file) < 0) continue;
    if (QFontDatabase::hasFamily(family)) return true;
  }
  return false;
}

std::vector<QFont> candidate_faces(const QString& form_family) {
  std::vector<QFont> faces;
  if (QFontDatabase::hasFamily(form_family)) faces.emplace_back(form_family);
  for (const Face& face : fallback_faces) {
    const QString family = QString::fromLatin1(face.family);
    if (!QFontDatabase::hasFamily(family)) continue;
    QFont font(family);
    font.setStretch(face.stretch);
    faces.push_back(font);
  }
  faces.push_back(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  return faces;
}

QString caption_text(const QWidget* control) {
  if (const auto* button = qobject_cast<const QPushButton*>(control)) return button->text();
  if (const auto* label = qobject_cast<const QLabel*>(control)) return label->text();
  if (const auto* combo = qobject_cast<const QComboBox*>(control)) return combo->currentText();
  return {};
}

QRect caption_room(const QWidget* control) {
  QStyle* style = control->style();
  if (const auto* button = qobject_cast<const QPushButton*>(control)) {
    // QPushButton::initStyleOption is protected; these are the fields the
    // contents rectangle depends on.
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.features = QStyleOptionButton::None;
    if (button->autoDefault() || button->isDefault())
      option.features |= QStyleOptionButton::AutoDefaultButton;
    if (button->isFlat()) option.features |= QStyleOptionButton::Flat;
    return style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
  }
  if (const auto* label = qobject_cast<const QLabel*>(control)) {
    const int indent = std::max(label->indent(), 0);
    return label->contentsRect().adjusted(indent, 0, 0, 0);
  }
  if (const auto* combo = qobject_cast<const QComboBox*>(control)) {
    // The field's place as the combo box gives it to its line edit, taken from
    // the style so it holds before the box was first shown and laid out.
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.subControls = QStyle::SC_All;
    QRect field =
        style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    if (combo->isEditable())
      field.adjust(line_edit_margin_x, line_edit_margin_y, -line_edit_margin_x,
                   -line_edit_margin_y);
    return field;
  }
  return control->contentsRect();
}

bool caption_fits(const QWidget* control) {
  const QFontMetrics metrics(control->font());
  const QRect room = caption_room(control);
  for (const QString& text : shown_texts(control)) {
    // The advance is where the next letter would start; the ink of the last
    // one may reach past it, so take whichever is wider.
    const int width = std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).width());
    if (width > room.width() || metrics.height() > room.height()) return false;
  }
  return true;
}

QFont fit_faces(QWidget* form, int form_pixel_size, const std::vector<Sized>& controls,
                const std::vector<QFont>& faces) {
  const auto apply = [&](const QFont& face) {
    QFont form_font = face;
    form_font.setPixelSize(form_pixel_size);
    form->setFont(form_font);
    for (const Sized& c : controls) {
      if (c.pixel_size == 0) {
        c.control->setFont(QFont());  // back to the form's font, undoing an earlier squeeze
        continue;
      }
      QFont own = face;
      own.setPixelSize(c.pixel_size);
      c.control->setFont(own);
    }
  };
  // The face the form was laid out with measures a pixel or two wider here
  // than where it was laid out, depending on hinting: setting such a caption a
  // little tighter keeps the form's sizes.
  const auto squeeze = [](QWidget* control) {
    QFont font = control->font();
    for (int spacing = 100; !caption_fits(control) && spacing > tightest_spacing;) {
      font.setLetterSpacing(QFont::PercentageSpacing, --spacing);
      control->setFont(font);
    }
    return caption_fits(control);
  };
  const auto fit_all = [&] {
    bool all = true;
    for (const Sized& c : controls) all = squeeze(c.control) && all;
    return all;
  };

  for (const QFont& face : faces) {
    apply(face);
    if (fit_all()) return face;
  }
  apply(faces.front());
  fit_all();
  for (const Sized& c : controls) {
    QFont font = c.control->font();
    while (!caption_fits(c.control) && font.pixelSize() > smallest_pixel_size) {
      font.setPixelSize(font.pixelSize() - 1);
      c.control->setFont(font);
    }
  }
  return faces.front();
}

}  // namespace zapis::qt
