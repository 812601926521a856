/*
 * Polls for modal message boxes on a timer, which keeps firing inside a box's own event loop while
 * the code that opened it is blocked. Each box is recorded, shown to the hook, then answered from
 * the queue. The free functions keep no state and act directly on the widget given.
 */
#include "WindowDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace vorn {

MessageBoxAnswerer::MessageBoxAnswerer() : timer_(new QTimer(this)) {
    timer_->setInterval(20);
    connect(timer_, &QTimer::timeout, this, &MessageBoxAnswerer::Poll);
    timer_->start();
}

void MessageBoxAnswerer::Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property("vornAnswered").toBool())
        return;
    // Marked before the hook runs: a box left open, or a hook that spins the event loop, would
    // otherwise be recorded again on a later tick and use up another answer.
    box->setProperty("vornAnswered", true);
    texts_.append(box->text());
    captions_.append(box->windowTitle());
    informative_.append(box->informativeText());
    if (OnShown)
        OnShown(box);
    std::optional<bool> answer = true;
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    if (!answer)
        return;
    const bool ok = *answer;
    QAbstractButton* button = box->button(ok ? QMessageBox::Ok : QMessageBox::Cancel);
    // A box with neither wanted button, such as Yes/No, gets the first one it lists; value(0) is
    // null when there are none.
    if (!button)
        button = box->buttons().value(0);
    if (button)
        button->click();
}

void Click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton);
}

void Enter(QWidget* widget) {
    const QPointF centre = QRectF(widget->rect()).center();
    QEnterEvent event(centre, widget->mapTo(widget->window(), centre), widget->mapToGlobal(centre));
    QApplication::sendEvent(widget, &event);
}

void Leave(QWidget* widget) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

bool Screenshot(QWidget* window, const QString& path) {
    QPixmap shot;
    if (QScreen* screen = window->screen();
        screen && window->windowHandle() && QGuiApplication::platformName() == QLatin1String("xcb"))
        shot = screen->grabWindow(window->winId());
    // Also reached when the grab above was skipped or came back empty.
    if (shot.isNull())
        shot = window->grab();
    return shot.save(path, "PNG");
}

} // namespace vorn
