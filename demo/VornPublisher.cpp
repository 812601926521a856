// The demo publisher: serves a demo folder on loopback as the publisher's server would,
// with a list page that carries the files' real digests and a notice page.
//   VornPublisher [--port N] [--folder DIR] [--rate KIB_PER_S]
// The folder is filled with demo files the first time. --rate slows each transfer so
// the progress can be watched (0: full speed).
#include "LoopbackServer.h"
#include "MD5.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

struct DemoFile {
    const char* name;
    qint64 size;
};
constexpr DemoFile DemoFiles[] = {
    {"setup.exe", 3 * 1024 * 1024 + 517},
    {"data1.pak", 24 * 1024 * 1024 + 4096},
    {"data2.pak", 12 * 1024 * 1024 + 99},
    {"readme.txt", 2000},
};

bool WriteRandomFile(const QString& path, qint64 size, unsigned seed) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    std::mt19937 gen(seed);
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= block.size()) {
        for (auto& c : block)
            c = char(gen() & 0xff);
        const qint64 n = std::min<qint64>(left, block.size());
        if (f.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

bool WriteText(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray NoticePage() {
    // A byte-order mark first, as some editors save it; the window drops it.
    return QByteArray("\xEF\xBB\xBF") +
           QStringLiteral(
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
               "body{margin:0;background:#26282b;color:#e8e8e8;font:13px 'WenQuanYi Zen "
               "Hei',sans-serif}"
               "div{padding:8px 12px}h1{font-size:16px;color:#ffb347;margin:2px 0 6px}"
               "img{float:right;margin-left:10px}a{color:#7fb8ff}</style></head><body><div>"
               "<img src=\"notice.png\" width=\"96\" height=\"96\">"
               "<h1>欢迎来到 Vorn 世界</h1>"
               "<p>本次更新包含新的地图与角色。请点击右下角的“开始下载”按钮获取全部游戏文件；"
               "下载可以随时暂停，下次启动时会从中断处继续。</p>"
               "<p>下载完成后建议进行 MD5 校验，校验通过后将自动打开安装程序。"
               "<a href=\"http://127.0.0.1/\">官方网站</a></p>"
               "</div></body></html>")
               .toUtf8();
}

bool WriteNoticePicture(const QString& path) {
    QImage img(96, 96, QImage::Format_RGB32);
    img.fill(QColor(0x26, 0x28, 0x2b));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xf0, 0x96, 0x2a));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(8, 8, 80, 80));
    p.setBrush(QColor(0x26, 0x28, 0x2b));
    p.drawPolygon(QPolygonF({QPointF(30, 28), QPointF(48, 70), QPointF(66, 28), QPointF(56, 28),
                             QPointF(48, 50), QPointF(40, 28)}));
    p.end();
    return img.save(path, "PNG");
}

// Fills the folder and writes the list page with each file's digest.
bool PrepareFolder(const QDir& root, quint16 port) {
    if (!root.mkpath(QStringLiteral("files")) ||
        !root.mkpath(QStringLiteral("activity/ahtml/download")))
        return false;
    QByteArray list;
    unsigned seed = 1;
    for (const DemoFile& f : DemoFiles) {
        const QString path = root.filePath(QStringLiteral("files/") + QLatin1String(f.name));
        if (QFileInfo(path).size() != f.size && !WriteRandomFile(path, f.size, seed))
            return false;
        ++seed;
        const auto hex = MD5HexOfFile(path);
        if (!hex)
            return false;
        list += QStringLiteral("http://127.0.0.1:%1/files/%2;%3|\r\n")
                    .arg(port)
                    .arg(QLatin1String(f.name), hex->toLower())
                    .toUtf8();
    }
    list.chop(3); // no "|" after the last entry
    return WriteText(root.filePath(QStringLiteral("activity/ahtml/downloadIni.html")), list) &&
           WriteText(root.filePath(QStringLiteral("activity/ahtml/download/download.html")),
                     NoticePage()) &&
           WriteNoticePicture(root.filePath(QStringLiteral("activity/ahtml/download/notice.png")));
}

} // namespace

int main(int argc, char** argv) {
#ifndef Q_OS_WIN
    // Draws one picture and shows nothing: no display needed. Windows' own platform (the
    // only one a static Windows build links) draws without showing anything too.
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1."),
                      QStringLiteral("N"), QStringLiteral("8471")});
    parser.addOption({QStringLiteral("folder"), QStringLiteral("Demo folder (filled when empty)."),
                      QStringLiteral("DIR"),
                      QDir::temp().filePath(QStringLiteral("vorn-demo-publisher"))});
    parser.addOption({QStringLiteral("rate"),
                      QStringLiteral("KiB/s per transfer, 0 for full speed."),
                      QStringLiteral("KIB"), QStringLiteral("0")});
    parser.process(app);

    const quint16 port = quint16(parser.value(QStringLiteral("port")).toUInt());
    const QDir root(parser.value(QStringLiteral("folder")));
    if (!PrepareFolder(root, port)) {
        std::fprintf(stderr, "cannot prepare %s\n", qPrintable(root.path()));
        return 1;
    }
    vorn::LoopbackServer server;
    server.SetFileRoot(root.path());
    const qint64 rate = parser.value(QStringLiteral("rate")).toLongLong() * 1024;
    if (rate > 0) {
        const qint64 piece = 32 * 1024;
        const auto delay = std::chrono::milliseconds(piece * 1000 / rate);
        for (const DemoFile& f : DemoFiles)
            server.SetFault(QByteArray("/files/") + f.name, [=](const vorn::ServerRequest&) {
                return vorn::ServerFault::Trickle(piece, delay);
            });
    }
    if (!server.Start(port)) {
        std::fprintf(stderr, "port %u is taken\n", unsigned(port));
        return 1;
    }
    std::printf("demo publisher on %s serving %s\n", qPrintable(server.BaseUrl()),
                qPrintable(root.path()));
    std::fflush(stdout);
    // Nothing is written while serving, so a signal may end the process on the spot.
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    std::signal(SIGINT, [](int) { std::_Exit(0); });
    return app.exec();
}
