// The notice page in Qt WebEngine: the page's own bytes with the charset its header names;
// the web view reads a charset the header leaves out from the page's <meta>.
#include "uNoticeView.h"

#include "uAccessible.h"
#include "uBodyText.h"
#include "uPlayerWords.h"
#include "uWindowLog.h"

#include <QOpenGLWidget>
#include <QStringDecoder>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>

namespace {

// The charset a Content-Type names, or empty.
QByteArray CharsetOf(const QByteArray& contentType) {
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.toLower().startsWith("charset="))
            return p.mid(8).trimmed().replace('"', "").replace('\'', "");
    }
    return {};
}

// The page without its first character when that is not "<" (a byte-order mark, for
// instance). The page stays in its own bytes: the web view reads its charset from the
// header or, without one, from the page's own <meta>. A UTF-16 page loses its mark, so its
// byte order goes into `charset`.
QByteArray WithoutLeadingCharacter(const QByteArray& page, QByteArray& charset) {
    if (page.isEmpty() || page.startsWith('<'))
        return page;
    if (page.startsWith("\xEF\xBB\xBF"))
        return page.mid(3);
    if (page.startsWith("\xFF\xFE") || page.startsWith("\xFE\xFF")) {
        if (charset.isEmpty())
            charset = page.startsWith("\xFF\xFE") ? "UTF-16LE" : "UTF-16BE";
        return page.mid(2);
    }
    // One character of the page's encoding may take several bytes: feed them one at a
    // time until the decoder has made a character of them.
    QStringDecoder decoder(charset.isEmpty() ? QByteArray("UTF-8") : charset);
    if (!decoder.isValid())
        return page.mid(1);
    for (qsizetype n = 1; n <= std::min<qsizetype>(page.size(), 4); ++n) {
        if (!QString(decoder(page.mid(n - 1, 1))).isEmpty())
            return page.mid(n);
    }
    return page.mid(1);
}

// A page asked for by a link or script that wants a new window. Nothing is shown in it:
// the first address it is sent to goes to the opener, and the page goes away.
class HandOffPage : public QWebEnginePage {
public:
    HandOffPage(std::function<void(const QUrl&)> open, QWebEngineProfile* profile, QObject* parent)
        : QWebEnginePage(profile, parent), open_(std::move(open)) {
        // A load that ends without asking for an address (a script address, for one)
        // leaves nothing to hand off.
        connect(this, &QWebEnginePage::loadFinished, this, &QObject::deleteLater);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (!handedOff_) {
            handedOff_ = true;
            open_(url);
            deleteLater();
        }
        return false;
    }

private:
    std::function<void(const QUrl&)> open_;
    bool handedOff_ = false;
};

// The notice page's links open in the system browser, never inside the window, whether
// they would replace the page or open a window of their own.
class NoticePage : public QWebEnginePage {
public:
    NoticePage(std::function<void(const QUrl&)> open, QObject* parent)
        : QWebEnginePage(parent), open_(std::move(open)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (type == NavigationTypeLinkClicked) {
            open_(url);
            return false;
        }
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }

    QWebEnginePage* createWindow(WebWindowType) override {
        return new HandOffPage(open_, profile(), this);
    }

private:
    std::function<void(const QUrl&)> open_;
};

class TWebNoticeView : public TNoticeView {
public:
    explicit TWebNoticeView(TOptions options) : TNoticeView(std::move(options)) {
        // The web view draws through OpenGL into the window, and a window first made
        // without such a child is made anew when the view comes (it blinked and changed its
        // native id). This hidden one has the window made for it from the first frame.
        auto* surface = new QOpenGLWidget(options_.Window);
        surface->setObjectName(QStringLiteral("noticeSurface"));
        surface->setVisible(false);
    }

    bool HasPage() const override { return !bytes_.isEmpty(); }

protected:
    QWidget* MakeView(QWidget* parent) override {
        auto* view = new QWebEngineView(parent);
        // Tab reaches the engine's own widget inside; the view itself never holds the focus.
        view->setFocusPolicy(Qt::NoFocus);
        // The engine says the page's document has the focus even while Tab is elsewhere.
        ReportFocusOnlyWhileHeld(view);
        view->setPage(new NoticePage(options_.OpenLink, view));
        // A page that names no charset, in its header or its <meta>, is read as UTF-8.
        view->settings()->setDefaultTextEncoding(QStringLiteral("utf-8"));
        connect(view, &QWebEngineView::loadFinished, this, [this](bool ok) {
            // Only the notice's own load: a link the page refused to follow ends a load too.
            if (!loading_)
                return;
            loading_ = false;
            if (!ok) {
                qCWarning(lcWindow) << "notice: the web view could not show the page";
                vorn::HttpOutcome failed;
                failed.Status = vorn::HttpStatus::BadAnswer;
                SetPlaceholder(vorn::DescribeNoticeMissing(failed));
                return;
            }
            PageShown();
        });
        web_ = view;
        return view;
    }

    bool TakePage(const vorn::HttpClient::BytesResult& page, const QUrl& base) override {
        QByteArray charset = CharsetOf(page.ContentType);
        const QByteArray body = WithoutLeadingCharacter(page.Body, charset);
        if (body.isEmpty())
            return false;
        bytes_ = body;
        mime_ = charset.isEmpty()
                    ? QStringLiteral("text/html")
                    : QStringLiteral("text/html;charset=") + QString::fromLatin1(charset);
        base_ = base;
        html_ = vorn::DecodeBody(body, page.ContentType);
        return true;
    }

    void ShowPage() override {
        // The bytes as served, with the header's charset when it names one: without it the
        // web view reads the page's own <meta>. It shows once loaded.
        loading_ = true;
        web_->setContent(bytes_, mime_, base_);
    }

private:
    QWebEngineView* web_ = nullptr;
    QByteArray bytes_;
    QString mime_;
    bool loading_ = false; // the web view loads the notice
};

} // namespace

std::unique_ptr<TNoticeView> MakeNoticeView(TNoticeView::TOptions options) {
    return std::make_unique<TWebNoticeView>(std::move(options));
}
