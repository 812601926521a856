// Draws the window's pictures: the background PNG and the button bitmaps IMG0 ... IMG17
// (24-bit BMP), each at its size and at twice its size ("IMG10@2x.bmp") for screens that
// scale, so lines and text stay sharp there; and the program's icon in the same colours,
// as PNGs (icon16.png ... icon256.png, for the window) and as one vorn.ico (for the .exe
// files). Run by scripts/draw-pictures.sh; its output is committed beside it.
//   draw_pictures OUTPUT_FOLDER
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstring>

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

// The icon sizes Windows asks for (the shell, the title bar, the taskbar, the large views).
constexpr int IconSizes[] = {16, 24, 32, 48, 256};

// The icon: an orange arrow over a tray, the action buttons' colours on the window's dark
// grey. Drawn on a 32-unit grid with whole-unit shapes, so even 16 px stays crisp.
QImage Icon(int size) {
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    QLinearGradient face(0, 1, 0, 31);
    face.setColorAt(0, QColor(0x3a, 0x3d, 0x42));
    face.setColorAt(1, QColor(0x22, 0x24, 0x27));
    QPainterPath tile;
    tile.addRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
    p.fillPath(tile, face);
    if (size >= 32) { // the window's edge colour; too fine to show below that
        p.setPen(QPen(QColor(0x55, 0x59, 0x60), 32.0 / size));
        p.drawPath(tile);
    }
    QLinearGradient orange(0, 5, 0, 28);
    orange.setColorAt(0, QColor(0xff, 0xb3, 0x47));
    orange.setColorAt(1, QColor(0xf5, 0x8a, 0x1f));
    QPainterPath arrow;
    arrow.moveTo(13, 5);
    arrow.lineTo(19, 5);
    arrow.lineTo(19, 13);
    arrow.lineTo(25, 13);
    arrow.lineTo(16, 22);
    arrow.lineTo(7, 13);
    arrow.lineTo(13, 13);
    arrow.closeSubpath();
    arrow.addRoundedRect(QRectF(7, 24, 18, 3), 1.5, 1.5);
    p.fillPath(arrow, orange);
    return img;
}

void Put16(QByteArray& out, quint16 v) {
    out.append(char(v & 0xff)).append(char(v >> 8));
}
void Put32(QByteArray& out, quint32 v) {
    Put16(out, quint16(v & 0xffff));
    Put16(out, quint16(v >> 16));
}

// One icon image as Windows' own format has it: a 32-bit bottom-up DIB with its alpha,
// then the 1-bit mask (set where the picture is transparent), for the small sizes that
// every Windows draws; PNG for 256 px, as Windows Vista and later take it.
QByteArray IconImage(const QImage& image) {
    if (image.width() >= 256) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png;
    }
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const int w = argb.width(), h = argb.height();
    const int maskStride = ((w + 31) / 32) * 4;
    QByteArray out;
    Put32(out, 40);             // header size
    Put32(out, quint32(w));     // width
    Put32(out, quint32(2 * h)); // the picture and its mask
    Put16(out, 1);              // planes
    Put16(out, 32);             // bits a pixel
    for (int i = 0; i < 6; ++i)
        Put32(out, 0); // no compression; sizes and palette left to the reader
    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < w; ++x)
            Put32(out, quint32(row[x])); // B, G, R, A in little-endian order
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray mask(maskStride, '\0');
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (qAlpha(row[x]) == 0)
                mask[x / 8] = char(mask[x / 8] | (0x80 >> (x % 8)));
        out.append(mask);
    }
    return out;
}

// An .ico holding `images`, smallest first.
bool SaveIco(const QList<QImage>& images, const QString& path) {
    QList<QByteArray> data;
    for (const QImage& image : images)
        data.append(IconImage(image));
    QByteArray out;
    Put16(out, 0); // reserved
    Put16(out, 1); // an icon, not a cursor
    Put16(out, quint16(images.size()));
    quint32 offset = 6 + 16 * quint32(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const int size = images[i].width();
        out.append(char(size >= 256 ? 0 : size)).append(char(size >= 256 ? 0 : size)); // 0: 256
        out.append('\0').append('\0'); // no palette; reserved
        Put16(out, 1);                 // planes
        Put16(out, 32);                // bits a pixel
        Put32(out, quint32(data[i].size()));
        Put32(out, offset);
        offset += quint32(data[i].size());
    }
    for (const QByteArray& d : data)
        out.append(d);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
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
    QList<QImage> icons;
    for (const int size : IconSizes) {
        icons.append(Icon(size));
        ok &= icons.last().save(out.filePath(QStringLiteral("icon%1.png").arg(size)), "PNG");
    }
    ok &= SaveIco(icons, out.filePath(QStringLiteral("vorn.ico")));
    return ok ? 0 : 1;
}
