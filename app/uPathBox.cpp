#include "uPathBox.h"

#include <QDir>
#include <QEvent>
#include <QFontMetrics>

#include <algorithm>

namespace {

// QLineEdit keeps this much of its contents rectangle free on each side of the text.
constexpr int LineEditMargin = 2;

} // namespace

TPathBox::TPathBox(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setReadOnly(true);
}

void TPathBox::SetPath(const QString& path) {
    path_ = path;
    // The player reads the folder with the system's own separators.
    shown_ = QDir::toNativeSeparators(path);
    setToolTip(shown_);
    setAccessibleDescription(shown_);
    Elide();
}

void TPathBox::Elide() {
    const QMargins margins = textMargins();
    const int room = std::max(0, contentsRect().width() - margins.left() - margins.right() -
                                     2 * LineEditMargin - 1); // the cursor's pixel
    const QString shown = fontMetrics().elidedText(shown_, Qt::ElideMiddle, room);
    if (shown != text())
        setText(shown);
    setCursorPosition(0); // the start in view, never scrolled past it
}

void TPathBox::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    Elide();
}

void TPathBox::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        Elide();
}
