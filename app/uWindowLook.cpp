#include "uWindowLook.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// A share of 0 to 1 in hundredths of a percent, rounded down: a share short of whole never
// reaches 100 %. The small allowance keeps 0.29 from reading 28.99.
qint64 Hundredths(double share) {
    const qint64 h = qint64(std::floor(std::clamp(share, 0.0, 1.0) * 10000.0 + 1e-7));
    return share < 1 ? std::min<qint64>(h, 9999) : h;
}

} // namespace

QFont WindowFont(int pixelSize) {
    QFont font;
    // "宋体" where it exists; a CJK font from the system elsewhere.
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"),
                      QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(pixelSize);
    return font;
}

QString ActionName(int tag) {
    switch (tag / 2) {
    case 5:
        return QStringLiteral("开始下载");
    case 6:
        return QStringLiteral("暂停下载");
    case 7:
        return QStringLiteral("继续下载");
    default:
        return QStringLiteral("正在校验");
    }
}

QString PercentText(double share) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(ShownPercent(share), 'f', 2) + QStringLiteral(" %");
}

double ShownPercent(double share) {
    return double(Hundredths(share)) / 100.0;
}
