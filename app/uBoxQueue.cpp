#include "uBoxQueue.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>

namespace {

// A message box that fits over its window: Qt sizes a box for the screen (up to 500 pixels
// of words and more for a long name), which is wider than this small window; the box is
// made as wide as the window at most, its words wrapped (a name too long for a line
// anywhere), and it stands over the window, on the window's screen.
class TFittingBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event); // Qt's own size and place first
        Fit();
    }
    // Qt sizes the box again when its style, its font or its words change, and lays it out
    // again on a layout request: it is fitted again after each.
    bool event(QEvent* e) override {
        const bool handled = QMessageBox::event(e);
        switch (e->type()) {
        case QEvent::StyleChange:
        case QEvent::FontChange:
        case QEvent::ApplicationFontChange:
        case QEvent::LanguageChange:
        case QEvent::LayoutRequest:
            if (isVisible() && !fitting_)
                Fit();
            break;
        default:
            break;
        }
        return handled;
    }

private:
    void Fit() {
        fitting_ = true;
        FitNow();
        fitting_ = false;
    }

    void FitNow() {
        QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
        QScreen* screen = window && window->screen() ? window->screen() : this->screen();
        if (!window || !screen)
            return;
        const QRect over = window->frameGeometry();
        const QRect room = screen->availableGeometry();
        const int frame = frameGeometry().width() - width(); // the window system's borders
        const int most = std::min(over.width(), room.width()) - frame;
        // Once its words were wrapped, Qt's own sizing later (a change of style or font)
        // undoes it: they are wrapped again.
        if (wrapped_ || width() > most) {
            wrapped_ = true;
            for (QLabel* label : findChildren<QLabel*>()) {
                if (label->text().isEmpty() || !label->pixmap().isNull())
                    continue;
                label->setWordWrap(true);
                // A name longer than a line breaks anywhere rather than run out of the box.
                const Qt::TextInteractionFlags flags = label->textInteractionFlags();
                if (!(flags & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)))
                    label->setTextInteractionFlags(flags | Qt::TextSelectableByMouse);
                for (QTextDocument* words : label->findChildren<QTextDocument*>()) {
                    QTextOption option = words->defaultTextOption();
                    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
                    words->setDefaultTextOption(option);
                }
                label->setMinimumWidth(0);
                QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                policy.setHeightForWidth(true);
                label->setSizePolicy(policy);
            }
            setMinimumSize(0, 0);
            setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            layout()->activate();
            const int height = layout()->hasHeightForWidth()
                                   ? layout()->totalHeightForWidth(most)
                                   : layout()->totalMinimumSize().height();
            setFixedSize(most, height);
        }
        // Centred over the window, and wholly on its screen.
        QRect box = frameGeometry();
        box.moveCenter(over.center());
        box.moveLeft(std::clamp(box.left(), room.left(),
                                std::max(room.left(), room.right() - box.width() + 1)));
        box.moveTop(std::clamp(box.top(), room.top(),
                               std::max(room.top(), room.bottom() - box.height() + 1)));
        if (box.topLeft() != pos())
            move(box.topLeft());
    }

    bool fitting_ = false;
    bool wrapped_ = false;
};

} // namespace

void TBoxQueue::Inform(const QString& text, const QString& caption, const QString& informative) {
    BoxRequest request;
    request.Text = text;
    request.Caption = caption;
    request.Informative = informative;
    ShowBox(std::move(request));
}

void TBoxQueue::Warn(const QString& text, const QString& caption, const QString& informative) {
    BoxRequest request;
    request.Text = text;
    request.Caption = caption;
    request.Informative = informative;
    request.Kind = TKind::Warning;
    ShowBox(std::move(request));
}

void TBoxQueue::Offer(const QString& text, const QString& caption, const QString& informative,
                      std::vector<TAction> actions) {
    BoxRequest request;
    request.Text = text;
    request.Caption = caption;
    request.Informative = informative;
    request.Actions = std::move(actions);
    request.Kind = TKind::Warning;
    ShowBox(std::move(request));
}

void TBoxQueue::Ask(const QString& text, const QString& caption,
                    std::function<void(bool ok)> answered, const QString& informative) {
    BoxRequest request;
    request.Text = text;
    request.Caption = caption;
    request.Informative = informative;
    request.Kind = TKind::Question;
    request.Answered = std::move(answered);
    ShowBox(std::move(request));
}

void TBoxQueue::Refuse(const QString& text) {
    BoxRequest refusal;
    refusal.Text = text;
    refusal.Refusal = true;
    refusal.Kind = TKind::Warning;
    ShowBox(std::move(refusal));
}

void TBoxQueue::ShowBox(BoxRequest request) {
    if (box_ && boxIsRefusal_)
        CloseRefusal(); // a refusal gives way to whatever comes next
    // Looked at again because closing a refusal runs its finished handler, which may already have
    // opened a waiting box.
    if (box_) {
        if (!request.Refusal)
            boxQueue_.push_back(std::move(request));
        return;
    }
    // Reached with boxes waiting when an `answered` callback asks for another. With B waiting, a C
    // asked for by A's answer goes in front: C opens now and B after it.
    boxQueue_.push_front(std::move(request));
    OpenNextBox();
}

void TBoxQueue::OpenNextBox() {
    if (box_ || boxQueue_.empty())
        return;
    BoxRequest request = std::move(boxQueue_.front());
    boxQueue_.pop_front();
    // A box without a caption of its own takes the window's, never the program's file name.
    const QString caption = request.Caption.isEmpty() ? owner_->windowTitle() : request.Caption;
    const bool question = request.Kind == TKind::Question;
    const QMessageBox::Icon icon = question                         ? QMessageBox::Question
                                   : request.Kind == TKind::Warning ? QMessageBox::Warning
                                                                    : QMessageBox::Information;
    auto* box =
        new TFittingBox(icon, caption, request.Text,
                        question ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, owner_);
    if (!request.Informative.isEmpty())
        box->setInformativeText(request.Informative);
    for (TAction& action : request.Actions) {
        QPushButton* button = box->addButton(action.Label, QMessageBox::ActionRole);
        QObject::connect(button, &QPushButton::clicked, owner_, std::move(action.Run));
    }
    if (!request.Actions.empty()) {
        // A path in the box can be selected and copied by hand too.
        box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        box->setDefaultButton(QMessageBox::Ok);
    }
    box_ = box;
    boxIsRefusal_ = request.Refusal;
    // Heard through the owner, so Clear can cut the box off from it.
    QObject::connect(box, &QMessageBox::finished, owner_,
                     [this, box, answered = std::move(request.Answered)](int result) {
                         if (box_ == box)
                             box_ = nullptr;
                         box->deleteLater();
                         if (answered)
                             answered(result != QMessageBox::Cancel);
                         OpenNextBox();
                     });
    box->open();
}

void TBoxQueue::CloseRefusal() {
    if (box_ && boxIsRefusal_) {
        QMessageBox* box = box_;
        // done() emits finished before it returns. The handler then sees no open box, deletes this
        // one later and opens the next.
        box_ = nullptr;
        box->done(QMessageBox::Ok);
    }
}

void TBoxQueue::Clear() {
    boxQueue_.clear();
    if (box_) {
        // Without this cut, a finished signal could still run `answered` or open another box.
        // Deleting the box sets box_, a QPointer, to null.
        box_->disconnect(owner_);
        delete box_;
    }
}
