#include "uNoticeView.h"

#include "uFailureCodes.h"
#include "uImageButton.h"
#include "uPlayerWords.h"
#include "uWindowLog.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QWidget>

#include <algorithm>

TNoticeView::TNoticeView(TOptions options) : options_(std::move(options)), place_(options_.Place) {
    // Stands in the notice area, drawn in the skin, until the page is shown.
    placeholder_ = new QLabel(vorn::DescribeNoticeLoading(), options_.Window);
    placeholder_->setObjectName(QStringLiteral("lblNotice"));
    placeholder_->setGeometry(place_);
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setWordWrap(true);
    placeholder_->setFont(options_.Font);
    placeholder_->setStyleSheet(QStringLiteral("color: #c9ccd1; background: #2b2e33;"
                                               "border: 1px solid #45494f; padding: 12px;"));
}

TNoticeView::~TNoticeView() {
    Stop();
}

void TNoticeView::Load() {
    if (fetching_)
        return;
    fetching_ = true;
    placeholder_->setText(vorn::DescribeNoticeLoading());
    const QString url = options_.Url;
    const vorn::HttpSettings fetch = options_.Fetch;
    // Stop waits for this thread, so `this` outlives the call that hands the page over.
    const bool started = RunWorker([this, url, fetch, stopAsked = StopAsked()] {
        vorn::HttpClient http(fetch, stopAsked);
        vorn::HttpClient::BytesResult page = http.Get(url);
        QMetaObject::invokeMethod(
            this, [this, page = std::move(page), url] { NoticeArrived(page, url); },
            Qt::QueuedConnection);
    });
    if (!started) {
        vorn::HttpClient::BytesResult none;
        none.Outcome = {vorn::HttpStatus::Failed, 0,
                        QStringLiteral("no thread to fetch the notice")};
        NoticeArrived(none, url);
    }
}

void TNoticeView::NoticeArrived(const vorn::HttpClient::BytesResult& page, const QString& url) {
    fetching_ = false;
    // The page's own address is the base, so its relative pictures and links work.
    const QUrl base(page.EffectiveUrl.isEmpty() ? url : page.EffectiveUrl);
    if (page.Outcome.Ok() && TakePage(page, base)) {
        ShowNotice();
        return;
    }
    qCWarning(lcWindow).noquote() << "notice:" << vorn::FailureCode(page.Outcome)
                                  << page.Outcome.Message << "bytes:" << page.Body.size();
    if (!HasPage())
        placeholder_->setText(vorn::DescribeNoticeMissing(page.Outcome));
}

void TNoticeView::CreateView() {
    view_ = MakeView(options_.Window);
    view_->setObjectName(QStringLiteral("wbMain"));
    view_->setGeometry(place_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    view_->setAccessibleName(QStringLiteral("公告"));
    // Under the placeholder and the status line until it shows the page.
    view_->stackUnder(placeholder_);
    view_->setVisible(false);
    MakeFocusRing();
    ShowNotice();
}

namespace {

// The skin's focus ring around the notice, over the page, which it leaves to the mouse.
class TFocusRing : public QWidget {
public:
    explicit TFocusRing(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        DrawFocusRing(p, QRectF(rect()), 0);
    }
};

} // namespace

void TNoticeView::MakeFocusRing() {
    auto* ring = new TFocusRing(options_.Window);
    ring->setObjectName(QStringLiteral("noticeFocusRing"));
    ring->setGeometry(place_);
    ring->setVisible(false);
    ring_ = ring;
    // The page's view hands its focus to a widget of its own (the web engine's): the ring
    // shows while the focus is anywhere in the view.
    QObject::connect(qApp, &QApplication::focusChanged, ring, [this, ring](QWidget*, QWidget* now) {
        const bool inView = now && (now == view_ || view_->isAncestorOf(now));
        if (inView)
            ring->raise();
        ring->setVisible(inView);
    });
}

void TNoticeView::SetBottom(int bottom) {
    QRect place = options_.Place;
    place.setBottom(std::clamp(bottom, place.top(), options_.Place.bottom() + 1) - 1);
    if (place == place_)
        return;
    place_ = place;
    placeholder_->setGeometry(place_);
    if (view_)
        view_->setGeometry(place_);
    if (ring_)
        ring_->setGeometry(place_);
}

void TNoticeView::ShowNotice() {
    if (view_ && HasPage())
        ShowPage();
}

void TNoticeView::PageShown() {
    view_->setVisible(true);
    placeholder_->setVisible(false);
}

void TNoticeView::SetPlaceholder(const QString& text) {
    placeholder_->setText(text);
}

bool TNoticeView::RunWorker(std::function<void()> job) {
    return threads_.Run(std::move(job));
}

std::function<bool()> TNoticeView::StopAsked() const {
    return [stop = stop_] { return stop->load(); };
}

void TNoticeView::Stop() {
    *stop_ = true;
    threads_.JoinAll();
}
