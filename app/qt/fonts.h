// Fonts for the Qt window: finding the form's face on a Linux system, the
// faces to fall back on, and whether a control's caption shows whole.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>
#include <vector>

class QWidget;

namespace zapis::qt {

// Where Debian's fonts-wine package puts Wine's own Tahoma, which has the
// metrics the form was laid out with and Cyrillic letters. fontconfig does
// not look there.
inline const QStringList wine_tahoma_files{"/usr/share/wine/fonts/tahoma.ttf"};

// Reads the system's font configuration (fontconfig's files and caches), which
// would otherwise be read when the first caption is measured. May run on any
// thread, also before the application object exists; later calls return at
// once.
void load_font_configuration();

// Makes `family` usable by the application: true when the system already has
// it or one of `files` loads and brings it. Loads at most once per process.
bool ensure_family(const QString& family, const QStringList& files);

// The faces to try for the form, best first, only those the system has: the
// form's own family, then narrow sans faces, then the application's default.
// Sizes are not set.
std::vector<QFont> candidate_faces(const QString& form_family);

// The text a control shows as its caption (a button's or label's text, the
// text in a combo box's field), empty for controls without one.
QString caption_text(const QWidget* control);

// The rectangle in the control's own coordinates that its style draws the
// caption in.
QRect caption_room(const QWidget* control);

// True when the caption, in the control's current font, is no wider and no
// taller than its room. True for controls without a caption.
bool caption_fits(const QWidget* control);

// A control to fit, and the pixel size the form asks of its own font; 0 when
// it uses the form's.
struct Sized {
  QWidget* control;
  int pixel_size;
};

// Gives `form` (at `form_pixel_size`) and `controls` the first of `faces`,
// which must not be empty, that shows every caption whole at the sizes asked.
// A caption slightly too wide is set up to 6 % tighter first, which does not
// show. When no face fits, the first is used and each caption that would still
// be cut is made smaller until it shows whole. Returns the face used.
QFont fit_faces(QWidget* form, int form_pixel_size, const std::vector<Sized>& controls,
                const std::vector<QFont>& faces);

}  // namespace zapis::qt
