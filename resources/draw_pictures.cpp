// Draws the window's pictures: the background PNG and the button bitmaps IMG0 ... IMG17
// (24-bit BMP). Run by scripts/draw-pictures.sh; its output is committed beside it.
//   draw_pictures OUTPUT_FOLDER
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

QFont ButtonFont() {
    QFont font;
    font.setFamilies({QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("SimSun")});
    font.setPixelSize(17);
    font.setBold(true);
    return font;
}

bool SaveBitmap(const QImage& image, const QString& path) {
    // Bitmaps are stored with 24 bits a pixel, no alpha.
    return image.convertToFormat(QImage::Format_RGB888).save(path, "BMP");
}

QImage CaptionButton(bool close, QColor face) {
    QImage img(28, 20, QImage::Format_RGB32);
    img.fill(face);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    if (close) {
        p.drawLine(QPointF(9.5, 5.5), QPointF(18.5, 14.5));
        p.drawLine(QPointF(18.5, 5.5), QPointF(9.5, 14.5));
    } else {
        p.drawLine(QPointF(9.5, 13.5), QPointF(18.5, 13.5));
    }
    return img;
}

QImage ActionButton(const QString& text, bool bright) {
    QImage img(107, 35, QImage::Format_RGB32);
    img.fill(QColor(0x26, 0x28, 0x2b)); // the background behind the rounded corners
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 35);
    fill.setColorAt(0, bright ? QColor(0xff, 0xb3, 0x47) : QColor(0xf0, 0x96, 0x2a));
    fill.setColorAt(1, bright ? QColor(0xf5, 0x8a, 0x1f) : QColor(0xd4, 0x6f, 0x12));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0.5, 0.5, 106, 34), 6, 6);
    p.fillPath(shape, fill);
    p.setPen(QPen(bright ? QColor(0xff, 0xd9, 0xa0) : QColor(0xb8, 0x5c, 0x0c), 1));
    p.drawPath(shape);
    p.setFont(ButtonFont());
    p.setPen(QColor(0x6e, 0x35, 0x00));
    p.drawText(QRectF(1, 1, 107, 35), Qt::AlignCenter, text);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, 107, 35), Qt::AlignCenter, text);
    return img;
}

QImage Background() {
    QImage img(490, 230, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient fill(0, 0, 0, 230);
    fill.setColorAt(0, QColor(0x3a, 0x3d, 0x42));
    fill.setColorAt(1, QColor(0x22, 0x24, 0x27));
    p.fillRect(img.rect(), fill);
    p.fillRect(QRect(0, 0, 490, 22), QColor(0x1b, 0x1c, 0x1f)); // caption strip
    p.setPen(QColor(0x55, 0x59, 0x60));
    p.drawRect(img.rect().adjusted(0, 0, -1, -1));
    p.drawLine(0, 184, 489, 184);
    return img;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_pictures OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = Background().save(out.filePath("background.png"), "PNG");
    const QColor grey(0x3a, 0x3d, 0x42);
    ok &= SaveBitmap(CaptionButton(true, grey), out.filePath("IMG0.bmp"));
    ok &= SaveBitmap(CaptionButton(true, QColor(0xe8, 0x3b, 0x3b)), out.filePath("IMG1.bmp"));
    ok &= SaveBitmap(CaptionButton(false, grey), out.filePath("IMG2.bmp"));
    ok &= SaveBitmap(CaptionButton(false, QColor(0x3b, 0x82, 0xe8)), out.filePath("IMG3.bmp"));
    const QString texts[] = {QStringLiteral("开始下载"), QStringLiteral("暂停下载"),
                             QStringLiteral("继续下载"), QStringLiteral("正在校验")};
    for (int i = 0; i < 4; ++i) {
        ok &= SaveBitmap(ActionButton(texts[i], false),
                         out.filePath(QStringLiteral("IMG%1.bmp").arg(10 + 2 * i)));
        ok &= SaveBitmap(ActionButton(texts[i], true),
                         out.filePath(QStringLiteral("IMG%1.bmp").arg(11 + 2 * i)));
    }
    return ok ? 0 : 1;
}
