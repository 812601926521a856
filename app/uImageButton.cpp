#include "uImageButton.h"

#include <QMouseEvent>
#include <QPainter>

void TImage::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    Q_EMIT MouseDown(event->button(), event->globalPosition().toPoint());
    QLabel::mousePressEvent(event);
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    if (click && isEnabled())
        Q_EMIT Clicked();
}

void TImage::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    Q_EMIT MouseEnter();
}

void TImage::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    Q_EMIT MouseLeave();
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        isEnabled())
        Q_EMIT Clicked();
}

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
}

void TProgressBar::SetOverlay(const QString& text, bool white) {
    if (text == overlayText_ && white == overlayWhite_)
        return;
    overlayText_ = text;
    overlayWhite_ = white;
    update();
}

int TProgressBar::FillEdge() const {
    const int span = maximum() - minimum();
    if (span <= 0)
        return 0;
    return int(qint64(width()) * (value() - minimum()) / span);
}

QRect TProgressBar::OverlayRect() const {
    const int c = width() / 2;
    return QRect(QPoint(c - 20, 0), QPoint(c + 40 - 1, height() - 1));
}

void TProgressBar::paintEvent(QPaintEvent* event) {
    QProgressBar::paintEvent(event);
    if (overlayText_.isEmpty())
        return;
    // Left-aligned at the top; a line that does not fit is not drawn. Over the filled
    // part the text takes the bar's colour rule; over the unfilled part it is dark, so
    // no percentage is white on white.
    const int edge = FillEdge();
    QPainter p(this);
    const auto flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    p.setClipRect(QRect(0, 0, edge, height()));
    p.setPen(overlayWhite_ ? Qt::white : Qt::black);
    p.drawText(OverlayRect(), flags, overlayText_);
    p.setClipRect(QRect(edge, 0, width() - edge, height()));
    p.setPen(Qt::black);
    p.drawText(OverlayRect(), flags, overlayText_);
}

QPixmap ButtonBitmap(int tag) {
    // Resource names are matched without regard to case: "img10" finds "IMG10".
    const QString name = QStringLiteral("img%1").arg(tag).toUpper();
    return QPixmap(QStringLiteral(":/img/%1.bmp").arg(name));
}
