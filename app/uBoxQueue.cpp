/*
 * Each public request fills a BoxRequest and goes through ShowBox, which opens it, queues it or
 * drops it. OpenNextBox turns the front request into a QMessageBox, and that box's finished
 * handler calls OpenNextBox again, so the queue empties itself one answer at a time. box_ marks
 * the open box and boxIsRefusal_ its kind.
 */
#include "uBoxQueue.h"

#include <QMessageBox>
#include <QPushButton>

void TBoxQueue::Inform(const QString& text, const QString& caption, const QString& informative) {
    BoxRequest request;
    request.Text = text;
    request.Caption = caption;
    request.Informative = informative;
    ShowBox(std::move(request));
}

void TBoxQueue::Offer(const QString& text, const QString& caption, const QString& informative,
                      std::vector<TAction> actions) {
    BoxRequest request;
    request.Text = text;
    request.Caption = caption;
    request.Informative = informative;
    request.Actions = std::move(actions);
    ShowBox(std::move(request));
}

void TBoxQueue::Ask(const QString& text, const QString& caption,
                    std::function<void(bool ok)> answered, const QString& informative) {
    BoxRequest request;
    request.Text = text;
    request.Caption = caption;
    request.Informative = informative;
    request.Question = true;
    request.Answered = std::move(answered);
    ShowBox(std::move(request));
}

void TBoxQueue::Refuse(const QString& text) {
    BoxRequest refusal;
    refusal.Text = text;
    refusal.Refusal = true;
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
    auto* box = new QMessageBox(
        request.Question ? QMessageBox::Question : QMessageBox::NoIcon, caption, request.Text,
        request.Question ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, owner_);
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
    // Not reset when the box closes, so it is read only together with box_.
    boxIsRefusal_ = request.Refusal;
    // Heard through the owner, so Clear can cut the box off from it.
    QObject::connect(box, &QMessageBox::finished, owner_,
                     [this, box, answered = std::move(request.Answered)](int result) {
                         // Cleared before `answered` runs, so a box asked for there opens at once;
                         // the OpenNextBox below then finds it open and returns.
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
