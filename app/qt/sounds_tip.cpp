#include "app/qt/sounds_tip.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace zapis::qt {
namespace {

// Quiet colours that read on the tip's own yellow and on white alike; red
// is kept for clipping, so it stands out.
const QColor strip_back(255, 255, 255);
const QColor strip_frame(150, 150, 150);
const QColor silence_shade(218, 218, 218);
const QColor silence_line(190, 190, 190);
const QColor wave_colour(31, 90, 160);
const QColor clipped_colour(210, 20, 20);

// Space between the text and a picture, and between a strip and its figures.
constexpr int picture_gap = 6;
constexpr int figures_gap = 1;

}  // namespace

QPixmap waveform_pixmap(const sound::Waveform& wave, QSize size, qreal ratio) {
  const int w = std::max(1, static_cast<int>(std::lround(size.width() * ratio)));
  const int h = std::max(3, static_cast<int>(std::lround(size.height() * ratio)));
  const int edge = std::max(1, static_cast<int>(std::lround(ratio)));  // the frame's width
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(strip_back);
  QPainter p(&image);
  const auto at_most = [](std::size_t n, int limit) {
    return static_cast<int>(std::min(n, static_cast<std::size_t>(limit)));
  };
  const int columns = at_most(wave.columns.size(), w);
  // The rows inside the frame; 255 at the top, 0 at the bottom.
  const int top = edge;
  const int rows = h - 2 * edge;
  const auto row_of = [&](int v) { return top + (255 - v) * (rows - 1) / 255; };
  if (columns > 0) {
    const int lead = at_most(wave.silent_start_columns, columns);
    const int tail = at_most(wave.silent_end_columns, columns);
    p.fillRect(0, top, lead, rows, silence_shade);
    p.fillRect(columns - tail, top, tail, rows, silence_shade);
  }
  p.fillRect(0, row_of(sound::silence_level), w, edge, silence_line);
  const int mark = std::max(2, rows / 8);  // the clipped marks at the edges
  for (int x = 0; x < columns; ++x) {
    const sound::WaveColumn& c = wave.columns[static_cast<std::size_t>(x)];
    const int y0 = row_of(c.high);
    const int y1 = row_of(c.low);
    const QColor& colour = c.clipped ? clipped_colour : wave_colour;
    p.fillRect(x, y0, 1, y1 - y0 + 1, colour);
    if (c.clipped) {
      p.fillRect(x, top, 1, mark, clipped_colour);
      p.fillRect(x, top + rows - mark, 1, mark, clipped_colour);
    }
  }
  p.setPen(QPen(strip_frame, edge));
  p.setBrush(Qt::NoBrush);
  const qreal half = edge / 2.0;
  p.drawRect(QRectF(half, half, w - edge, h - edge));
  p.end();
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

SoundsTip::SoundsTip(QWidget* owner_window)
    : QWidget(owner_window, Qt::ToolTip | Qt::BypassGraphicsProxyWidget),
      layout_(new QVBoxLayout(this)),
      text_(new QLabel(this)) {
  setObjectName(QStringLiteral("zapis_sounds_tip"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setForegroundRole(QPalette::ToolTipText);
  setBackgroundRole(QPalette::ToolTipBase);
  setPalette(QToolTip::palette());
  // The form's own font, as the figures belong with its captions.
  setFont(owner_window->font());
  const int margin = 1 + style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, this);
  layout_->setContentsMargins(margin + 2, margin, margin + 2, margin + 2);
  layout_->setSpacing(0);
  layout_->setSizeConstraint(QLayout::SetFixedSize);
  text_->setTextFormat(Qt::PlainText);
  text_->setForegroundRole(QPalette::ToolTipText);
  layout_->addWidget(text_);
  expiry_.setSingleShot(true);
  connect(&expiry_, &QTimer::timeout, this, &SoundsTip::hide_tip);
}

void SoundsTip::clear_pictures() {
  for (QLabel* l : strips_) delete l;
  for (QLabel* l : figures_) delete l;
  strips_.clear();
  figures_.clear();
  while (layout_->count() > 1) delete layout_->takeAt(1);
}

void SoundsTip::show_tip(QPoint pos, const QString& text,
                         const std::vector<protocol::TipSound>& sounds, QWidget* owner,
                         QRect rect) {
  clear_pictures();
  text_->setText(text);
  const qreal ratio = owner->devicePixelRatioF();
  for (const protocol::TipSound& s : sounds) {
    if (s.picture.found.status != sound::OpenStatus::opened) continue;
    auto* strip = new QLabel(this);
    strip->setPixmap(
        waveform_pixmap(s.picture.wave, QSize(waveform_width, waveform_height), ratio));
    auto* figures = new QLabel(QString::fromStdString(s.figures), this);
    figures->setTextFormat(Qt::PlainText);
    figures->setForegroundRole(QPalette::ToolTipText);
    layout_->addSpacing(picture_gap);
    layout_->addWidget(strip);
    layout_->addSpacing(figures_gap);
    layout_->addWidget(figures);
    strips_.push_back(strip);
    figures_.push_back(figures);
  }
  owner_ = owner;
  rect_ = QRect(owner->mapToGlobal(rect.topLeft()), rect.size());
  layout_->activate();
  adjustSize();
  // Where Qt puts a tip: below and right of the pointer. Wider than most,
  // it is moved left only as far as the screen needs, and above the
  // pointer when there is no room below.
  QPoint p = pos + QPoint(2, 16);
  if (const QScreen* screen = QGuiApplication::screenAt(pos)) {
    const QRect room = screen->availableGeometry();
    if (p.x() + width() > room.right()) p.setX(room.right() - width());
    if (p.y() + height() > room.bottom()) p.ry() -= 24 + height();
    p.setX(std::max(p.x(), room.left()));
    p.setY(std::max(p.y(), room.top()));
  }
  move(p);
  qApp->installEventFilter(this);
  show();
  raise();
  // As long as a plain tip of this length stays up.
  expiry_.start(10000 + 40 * std::max(0, static_cast<int>(text.size()) - 100));
}

void SoundsTip::hide_tip() {
  expiry_.stop();
  qApp->removeEventFilter(this);
  owner_ = nullptr;
  hide();
}

QString SoundsTip::text() const {
  return text_->text();
}

std::vector<QString> SoundsTip::figures() const {
  std::vector<QString> out;
  for (const QLabel* l : figures_) out.push_back(l->text());
  return out;
}

void SoundsTip::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionFrame frame;
  frame.initFrom(this);
  p.drawPrimitive(QStyle::PE_PanelTipLabel, frame);
}

bool SoundsTip::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseMove:
      // A disabled button gets no moves; the application's filters see
      // them all the same.
      if (!rect_.contains(static_cast<QMouseEvent*>(event)->globalPosition().toPoint())) hide_tip();
      break;
    case QEvent::Leave:
      if (watched == owner_) hide_tip();
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::WindowDeactivate:
    case QEvent::FocusOut:
      hide_tip();
      break;
    default:
      break;
  }
  return false;
}

}  // namespace zapis::qt
