// The upload buttons' tip when it has pictures: the tip's two lines of text
// and, under them, each sound's waveform strip with its figures beneath.
// A window of its own, as a plain tool tip shows text alone; it looks and
// goes as one (the pointer leaving its button, a click, a key, a wheel turn,
// the window losing the focus, a time long enough to read it).
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "protocol/prepare.h"
#include "sound/waveform.h"

class QLabel;
class QVBoxLayout;

namespace zapis::qt {

// The strip's size in the window's pixels.
inline constexpr int waveform_width = 320;
inline constexpr int waveform_height = 44;

// `wave` drawn as a strip of `size` window pixels at `ratio` device pixels
// each: one bar per column from its lowest to its highest sample around the
// silence line, clipped columns red with red marks at the strip's edges,
// the silence at the ends shaded. A sound with no samples is the empty
// strip. `wave` has one column per device pixel of the width, or none.
QPixmap waveform_pixmap(const sound::Waveform& wave, QSize size, qreal ratio);

class SoundsTip : public QWidget {
 public:
  // A tip window that goes with `owner_window`.
  explicit SoundsTip(QWidget* owner_window);

  // Shows `text` over the pictures of `sounds` that opened, placed as Qt
  // places a tip for the pointer at `pos`, kept while the pointer stays in
  // `rect` of `owner`.
  void show_tip(QPoint pos, const QString& text, const std::vector<protocol::TipSound>& sounds,
                QWidget* owner, QRect rect);
  void hide_tip();

  // What it shows: the text and, for each picture, its figures line.
  QString text() const;
  std::vector<QString> figures() const;
  // The strips' labels, in order: where each picture stands in the tip.
  std::vector<QLabel*> strips() const { return strips_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void clear_pictures();

  QVBoxLayout* layout_;
  QLabel* text_;
  std::vector<QLabel*> strips_;
  std::vector<QLabel*> figures_;
  QWidget* owner_ = nullptr;
  QRect rect_;  // in global coordinates
  QTimer expiry_;
};

}  // namespace zapis::qt
