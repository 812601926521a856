#include "uNoticeBrowser.h"

#include "uDesktop.h"

#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>

TNoticeBrowser::TNoticeBrowser(QWidget* parent) : QTextBrowser(parent) {
    // Links are handed over, never followed here.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    // Tab reaches the page (to scroll it and walk its links); a click leaves the focus
    // where it was, on the buttons.
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        // A link to a place in the page itself.
        if (link.isRelative() && link.path().isEmpty() && link.hasFragment()) {
            scrollToAnchor(link.fragment());
            return;
        }
        if (OpenLink)
            OpenLink(base_.resolved(link));
    });
}

void TNoticeBrowser::ShowPage(const QString& html, const QUrl& base) {
    html_ = html;
    base_ = base;
    images_.clear();
    asked_.clear();
    Render();
}

void TNoticeBrowser::AddImage(const QUrl& url, const QImage& image) {
    if (!asked_.contains(url) || images_.contains(url))
        return; // a picture of an earlier page
    images_.insert(url, image);
    if (image.isNull())
        return; // the empty place stays as it is
    // The page is laid out again with the picture; the player's place in it stays.
    const int at = verticalScrollBar()->value();
    Render();
    verticalScrollBar()->setValue(at);
}

void TNoticeBrowser::Render() {
    document()->setBaseUrl(base_);
    setHtml(html_);
}

QVariant TNoticeBrowser::loadResource(int type, const QUrl& name) {
    const QUrl url = base_.resolved(name);
    // A null answer lets the document decode a data: address itself.
    if (url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0)
        return {};
    if (type == QTextDocument::ImageResource && vorn::IsWebUrl(url)) {
        if (const auto found = images_.constFind(url); found != images_.constEnd())
            return QVariant::fromValue(*found);
        // Only a page shown asks: a look at the document's resources before it would fetch
        // a picture that the page's first layout then asks for again.
        if (!html_.isEmpty() && !asked_.contains(url) && asked_.size() < MaxImages) {
            asked_.insert(url);
            // Asked for during layout: the fetch starts once the layout is done.
            QTimer::singleShot(0, this, [this, url] {
                if (asked_.contains(url) && WantImage)
                    WantImage(url);
            });
        }
    }
    // Empty, not null: a null answer would make the document read the address as a file.
    return QByteArray();
}
