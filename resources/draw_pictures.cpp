// Draws the window's pictures: the background PNG and the button bitmaps IMG0 ... IMG17
// (24-bit BMP), each at its size and at twice its size ("IMG10@2x.bmp") for screens that
// scale, so lines and text stay sharp there. Run by scripts/draw-pictures.sh; its output
// is committed beside it.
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

// A canvas of `w` x `h` at `scale`, painted in the 1x coordinates.
QImage Canvas(int w, int h, int scale) {
    return QImage(w * scale, h * scale, QImage::Format_RGB32);
}

QImage CaptionButton(bool close, QColor face, int scale) {
    QImage img = Canvas(28, 20, scale);
    img.fill(face);
    QPainter p(&img);
    p.scale(scale, scale);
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

QImage ActionButton(const QString& text, bool bright, int scale) {
    QImage img = Canvas(107, 35, scale);
    img.fill(QColor(0x26, 0x28, 0x2b)); // the background behind the rounded corners
    QPainter p(&img);
    p.scale(scale, scale);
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

QImage Background(int scale) {
    QImage img = Canvas(490, 230, scale);
    QPainter p(&img);
    p.scale(scale, scale);
    QLinearGradient fill(0, 0, 0, 230);
    fill.setColorAt(0, QColor(0x3a, 0x3d, 0x42));
    fill.setColorAt(1, QColor(0x22, 0x24, 0x27));
    p.fillRect(QRect(0, 0, 490, 230), fill);
    p.fillRect(QRect(0, 0, 490, 22), QColor(0x1b, 0x1c, 0x1f)); // caption strip
    // One-pixel lines at 1x, two at 2x, each on whole pixels.
    p.setPen(QPen(QColor(0x55, 0x59, 0x60), 1.0 / scale));
    const qreal half = 0.5 / scale;
    p.drawRect(QRectF(half, half, 490 - 2 * half, 230 - 2 * half));
    p.fillRect(QRectF(0, 184, 490, 1), QColor(0x55, 0x59, 0x60));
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
    bool ok = true;
    for (const int scale : {1, 2}) {
        const QString at = scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale);
        auto file = [&](const QString& name, const char* suffix) {
            return out.filePath(name + at + QLatin1String(suffix));
        };
        ok &= Background(scale).save(file(QStringLiteral("background"), ".png"), "PNG");
        const QColor grey(0x3a, 0x3d, 0x42);
        ok &= SaveBitmap(CaptionButton(true, grey, scale), file(QStringLiteral("IMG0"), ".bmp"));
        ok &= SaveBitmap(CaptionButton(true, QColor(0xe8, 0x3b, 0x3b), scale),
                         file(QStringLiteral("IMG1"), ".bmp"));
        ok &= SaveBitmap(CaptionButton(false, grey, scale), file(QStringLiteral("IMG2"), ".bmp"));
        ok &= SaveBitmap(CaptionButton(false, QColor(0x3b, 0x82, 0xe8), scale),
                         file(QStringLiteral("IMG3"), ".bmp"));
        const QString texts[] = {QStringLiteral("开始下载"), QStringLiteral("暂停下载"),
                                 QStringLiteral("继续下载"), QStringLiteral("正在校验")};
        for (int i = 0; i < 4; ++i) {
            ok &= SaveBitmap(ActionButton(texts[i], false, scale),
                             file(QStringLiteral("IMG%1").arg(10 + 2 * i), ".bmp"));
            ok &= SaveBitmap(ActionButton(texts[i], true, scale),
                             file(QStringLiteral("IMG%1").arg(11 + 2 * i), ".bmp"));
        }
    }
    return ok ? 0 : 1;
}
