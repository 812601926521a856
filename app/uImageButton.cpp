#include "uImageButton.h"

#include "uWindowLook.h"

#include <QAccessible>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

TSkinPicture SkinPicture(const QString& file) {
    const int dot = file.lastIndexOf(QLatin1Char('.'));
    const QString base = QStringLiteral(":/img/") + file.left(dot);
    const QString suffix = file.mid(dot);
    TSkinPicture picture{QPixmap(base + suffix), QPixmap(base + QStringLiteral("@2x") + suffix)};
    if (!picture.Double.isNull())
        picture.Double.setDevicePixelRatio(2);
    return picture;
}

// ---------------------------------------------------------------------------------------
// TImage

void TImage::SetPicture(const TSkinPicture& picture) {
    setPixmap(picture.Normal);
    double_ = picture.Double;
    // The pictures are flat at their left edge: a place wider than the picture is filled
    // with that colour instead of stretching the picture, which would blur its lines.
    const QImage image = picture.Normal.toImage();
    edge_ = image.isNull() ? QColor() : image.pixelColor(0, image.height() / 2);
    update();
}

void TImage::MakeButton(const QString& name, qreal ringRadius) {
    button_ = true;
    ringRadius_ = ringRadius;
    // The keyboard's only: a mouse click leaves the focus (and its ring) where it was.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(name);
}

void TImage::Activate() {
    if (isEnabled())
        Q_EMIT Clicked();
}

QPixmap TImage::PictureFor(qreal devicePixelRatio) const {
    if (devicePixelRatio > 1 && !double_.isNull())
        return double_;
    return pixmap();
}

void TImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The device painted on, even when a grab or a render redirects the painting.
    const QPaintDevice* device = p.paintEngine() ? p.paintEngine()->paintDevice() : nullptr;
    const QPixmap picture = PictureFor(device ? device->devicePixelRatioF() : devicePixelRatioF());
    if (!picture.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF natural = picture.deviceIndependentSize();
        const QSizeF room = size();
        if (room.width() >= natural.width() && room.height() == natural.height()) {
            // At its own size, centred, so every pixel lands on a pixel of the screen.
            const qreal left = std::floor((room.width() - natural.width()) / 2);
            if (left > 0 && edge_.isValid())
                p.fillRect(rect(), edge_);
            p.drawPixmap(QPointF(left, 0), picture);
        } else {
            p.drawPixmap(QRectF(rect()), picture, QRectF(picture.rect()));
        }
    }
    if (button_ && hasFocus())
        DrawFocusRing(p, QRectF(rect()), ringRadius_);
}

void TImage::keyPressEvent(QKeyEvent* event) {
    if (!button_ || event->isAutoRepeat()) {
        QLabel::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
        event->accept();
        Activate();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

void TImage::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    update();
}

void TImage::focusOutEvent(QFocusEvent* event) {
    QLabel::focusOutEvent(event);
    update();
}

void TImage::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    secondPress_ = false;
    Q_EMIT MouseDown(event->button(), event->globalPosition().toPoint());
    QLabel::mousePressEvent(event);
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event) {
    // The desktop calls this press the second of a double click: a press still, marked.
    mousePressEvent(event);
    secondPress_ = event->button() == Qt::LeftButton;
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    if (click)
        Activate();
    secondPress_ = false; // Space and Return never count as a second press
}

void TImage::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    Q_EMIT MouseEnter();
}

void TImage::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    Q_EMIT MouseLeave();
}

void DrawFocusRing(QPainter& p, const QRectF& rect, qreal radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xff, 0xff, 0xff), 1));
    p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.setPen(QPen(QColor(0x1b, 0x1c, 0x1f), 1.5));
    p.drawRoundedRect(rect.adjusted(1.75, 1.75, -1.75, -1.75), std::max<qreal>(0, radius - 1.5),
                      std::max<qreal>(0, radius - 1.5));
    p.restore();
}

// ---------------------------------------------------------------------------------------
// TPathButton

TPathButton::TPathButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // Return clicks it too, as Space does.
    setAutoDefault(true);
}

void TPathButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setFont(font());
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus())
        DrawFocusRing(p, QRectF(rect()), 0);
}

// ---------------------------------------------------------------------------------------
// TProgressBar

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
}

QColor TProgressBar::FillColour() {
    return QColor(0x23, 0x5a, 0x9c); // white text on it: 7.0:1
}

QColor TProgressBar::TroughColour() {
    return QColor(0xf4, 0xf5, 0xf7);
}

QColor TProgressBar::TextOnFill() {
    return QColor(0xff, 0xff, 0xff);
}

QColor TProgressBar::TextOnTrough() {
    return QColor(0x1b, 0x1c, 0x1f); // on the trough: 15.6:1
}

void TProgressBar::SetClock(vorn::Clock& clock) {
    clock_ = &clock;
    announceLater_.reset();
}

void TProgressBar::SetProgress(int maximum, int position) {
    if (maximum == maximum_ && position == position_)
        return;
    maximum_ = maximum;
    position_ = position;
    update();
}

void TProgressBar::SetOverlay(const QString& text, double percent) {
    if (text == overlayText_ && percent == percent_)
        return;
    overlayText_ = text;
    percent_ = percent;
    update();
    constexpr std::chrono::milliseconds Spacing{250};
    const vorn::TimePoint now = clock_->Now();
    if (!announced_ || now - *announced_ >= Spacing) {
        Announce();
        return;
    }
    if (!announceLater_)
        announceLater_ = clock_->MakeTimer([this] { Announce(); });
    if (!announceLater_->IsActive())
        announceLater_->Start(
            std::chrono::ceil<std::chrono::milliseconds>(Spacing - (now - *announced_)));
}

void TProgressBar::Announce() {
    if (announceLater_)
        announceLater_->Stop();
    announced_ = clock_->Now();
    QAccessibleValueChangeEvent event(this, percent_);
    QAccessible::updateAccessibility(&event);
}

int TProgressBar::FillEdge() const {
    // From the percentage the text shows, not from value() and maximum(): with a few tiny
    // files the KiB maximum is 0, and the fill stayed empty under "23.37 %".
    const double share = std::clamp(percent_ / 100.0, 0.0, 1.0);
    return int(std::floor(double(width()) * share));
}

QRect TProgressBar::OverlayRect() const {
    const int c = width() / 2;
    return QRect(QPoint(c - 20, 0), QPoint(c + 40 - 1, height() - 1));
}

QFont TProgressBar::OverlayFont() const {
    return Layout().Font;
}

const TProgressBar::TOverlayLayout& TProgressBar::Layout() const {
    if (layout_)
        return *layout_;
    // Fonts differ widely in where their digits sit within a line (a CJK fallback font puts
    // them low in a tall line, and the bar cut them off): the ink of the characters a
    // percentage uses is measured, and the font shrinks until that ink fits inside the bar's
    // border and the widest percentage fits the rectangle.
    const QString ink = QStringLiteral("0123456789.,%");
    const QString widest = PercentText(1.0);
    const int room = std::max(height() - 4, 1);
    QFont font = this->font();
    QRectF box;
    for (int px = std::max(QFontInfo(font).pixelSize(), 1);; --px) {
        font.setPixelSize(px);
        const QFontMetricsF metrics(font);
        box = metrics.tightBoundingRect(ink);
        if (px <= 6 ||
            (box.height() <= room && metrics.horizontalAdvance(widest) <= OverlayRect().width()))
            break;
    }
    // The baseline that puts the ink's middle at the bar's middle.
    const int baseline = int(std::lround((height() - box.height()) / 2.0 - box.top()));
    layout_ = TOverlayLayout{font, baseline};
    return *layout_;
}

void TProgressBar::resizeEvent(QResizeEvent* event) {
    layout_.reset();
    QProgressBar::resizeEvent(event);
}

void TProgressBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LocaleChange)
        layout_.reset();
    QProgressBar::changeEvent(event);
}

void TProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int edge = FillEdge();
    p.fillRect(rect(), TroughColour());
    p.fillRect(QRect(0, 0, edge, height()), FillColour());
    p.setPen(QColor(0x55, 0x59, 0x60));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    if (overlayText_.isEmpty())
        return;
    // From the rectangle's left edge, within the rectangle. Each part of the text takes the
    // colour that reads on what lies under it.
    const TOverlayLayout& layout = Layout();
    const QRect box = OverlayRect();
    const QPoint origin(box.left(), layout.Baseline);
    p.setFont(layout.Font);
    p.setClipRect(QRect(0, 0, edge, height()) & box);
    p.setPen(TextOnFill());
    p.drawText(origin, overlayText_);
    p.setClipRect(QRect(edge, 0, width() - edge, height()) & box);
    p.setPen(TextOnTrough());
    p.drawText(origin, overlayText_);
}

QPixmap ButtonBitmap(int tag) {
    return ButtonPicture(tag).Normal;
}

TSkinPicture ButtonPicture(int tag) {
    // Resource names are matched without regard to case: "img10" finds "IMG10".
    return SkinPicture(QStringLiteral("img%1").arg(tag).toUpper() + QStringLiteral(".bmp"));
}
