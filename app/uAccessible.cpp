#include "uAccessible.h"

#include "uImageButton.h"
#include "uStatusLine.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QPointer>
#include <QWindow>

#include <algorithm>

namespace {

// A picture button: pressed by the screen reader's default action. The background
// picture is only decoration and is not shown to a screen reader at all.
class ImageAccessible : public QAccessibleWidget {
public:
    explicit ImageAccessible(TImage* image)
        : QAccessibleWidget(image, image->IsButton() ? QAccessible::Button : QAccessible::Graphic) {
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (!image()->IsButton())
            s.invisible = true;
        return s;
    }

    QStringList actionNames() const override {
        return image()->IsButton() ? QStringList{pressAction()} : QStringList();
    }

    void doAction(const QString& action) override {
        if (action == pressAction() && image()->IsButton())
            image()->Activate();
    }

    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == pressAction() && image()->IsButton())
            return {QStringLiteral("Space"), QStringLiteral("Return")};
        return {};
    }

private:
    TImage* image() const { return static_cast<TImage*>(widget()); }
};

// The bar's value is the percentage it shows, rounded down, from 0 to 100; its text is
// that percentage as written over the bar.
class ProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressAccessible(TProgressBar* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return bar()->OverlayText();
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return bar()->Percent(); }
    void setCurrentValue(const QVariant&) override {} // read-only
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.01; }

private:
    TProgressBar* bar() const { return static_cast<TProgressBar*>(widget()); }
};

// The status line: a status bar whose name is what it says.
class StatusAccessible : public QAccessibleWidget {
public:
    explicit StatusAccessible(TStatusLine* line)
        : QAccessibleWidget(line, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return static_cast<TStatusLine*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// The stand-ins of a view that reports the focus only while it has it
// (ReportFocusOnlyWhileHeld): one for the view, one for its document, each saying what the
// view's own interface and its document say, except that the document is focused only
// while the focus is in the view. They follow the view's interfaces as they change (a new
// page, a new document), are known to Qt by id and go with the view.
class HeldFocus : public QObject {
public:
    explicit HeldFocus(QWidget* view) : QObject(view), view_(view) {}
    ~HeldFocus() override {
        for (QAccessible::Id id : {viewId_, documentId_})
            if (id && QAccessible::accessibleInterface(id))
                QAccessible::deleteAccessibleInterface(id);
    }

    // The view's own interface, and its document.
    QAccessibleInterface* View() const {
        return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
    }
    QAccessibleInterface* Document() const {
        QAccessibleInterface* view = View();
        return view && view->childCount() > 0 ? view->child(0) : nullptr;
    }
    bool Held() const {
        const QWidget* focus = QApplication::focusWidget();
        return view_ && focus && (focus == view_ || view_->isAncestorOf(focus));
    }
    QAccessibleInterface* ViewStandIn();
    QAccessibleInterface* DocumentStandIn();
    // An interface of the view's, or its stand-in where it has one.
    QAccessibleInterface* StandInFor(QAccessibleInterface* iface) {
        if (iface && iface == View())
            return ViewStandIn();
        if (iface && iface == Document())
            return DocumentStandIn();
        return iface;
    }

    static HeldFocus* Of(const QWidget* view) {
        return view ? dynamic_cast<HeldFocus*>(view->property(Property).value<QObject*>())
                    : nullptr;
    }
    static constexpr const char* Property = "vornHeldFocus";

private:
    QPointer<QWidget> view_;
    QAccessible::Id viewId_ = 0, documentId_ = 0;
};

// Says what `Inner()` says; the two stand-ins differ in where they are and in the focus.
class StandIn : public QAccessibleInterface {
public:
    explicit StandIn(HeldFocus* owner) : owner_(owner) {}

    bool isValid() const override { return Inner() && Inner()->isValid(); }
    QObject* object() const override { return nullptr; } // Qt knows the view by its own
    QWindow* window() const override { return Inner() ? Inner()->window() : nullptr; }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override {
        return Inner() ? Inner()->relations(match)
                       : QList<QPair<QAccessibleInterface*, QAccessible::Relation>>();
    }
    QAccessibleInterface* focusChild() const override {
        return Inner() && owner_->Held() ? owner_->StandInFor(Inner()->focusChild()) : nullptr;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        return Inner() ? owner_->StandInFor(Inner()->childAt(x, y)) : nullptr;
    }
    int childCount() const override { return Inner() ? Inner()->childCount() : 0; }
    QAccessibleInterface* child(int index) const override {
        return Inner() ? owner_->StandInFor(Inner()->child(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!Inner())
            return -1;
        if (child == owner_->DocumentStandIn())
            child = owner_->Document();
        return Inner()->indexOfChild(child);
    }
    QString text(QAccessible::Text t) const override {
        return Inner() ? Inner()->text(t) : QString();
    }
    void setText(QAccessible::Text t, const QString& text) override {
        if (Inner())
            Inner()->setText(t, text);
    }
    QRect rect() const override { return Inner() ? Inner()->rect() : QRect(); }
    QAccessible::Role role() const override {
        return Inner() ? Inner()->role() : QAccessible::NoRole;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!Inner()) {
            s.invalid = true;
            return s;
        }
        s = Inner()->state();
        if (!owner_->Held())
            s.focused = false;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return Inner() ? Inner()->interface_cast(type) : nullptr;
    }

protected:
    virtual QAccessibleInterface* Inner() const = 0;
    HeldFocus* owner_;
};

class ViewStandIn : public StandIn {
public:
    using StandIn::StandIn;
    QAccessibleInterface* parent() const override { return Inner() ? Inner()->parent() : nullptr; }

protected:
    QAccessibleInterface* Inner() const override { return owner_->View(); }
};

class DocumentStandIn : public StandIn {
public:
    using StandIn::StandIn;
    QAccessibleInterface* parent() const override { return owner_->ViewStandIn(); }

protected:
    QAccessibleInterface* Inner() const override { return owner_->Document(); }
};

QAccessibleInterface* HeldFocus::ViewStandIn() {
    if (!viewId_ || !QAccessible::accessibleInterface(viewId_))
        viewId_ = QAccessible::registerAccessibleInterface(new ::ViewStandIn(this));
    return QAccessible::accessibleInterface(viewId_);
}

QAccessibleInterface* HeldFocus::DocumentStandIn() {
    if (!documentId_ || !QAccessible::accessibleInterface(documentId_))
        documentId_ = QAccessible::registerAccessibleInterface(new ::DocumentStandIn(this));
    return QAccessible::accessibleInterface(documentId_);
}

// The window, named by its title: a child view that reports the focus only while it has
// it is reached through its stand-in.
class WindowAccessible : public QAccessibleWidget {
public:
    explicit WindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

    QAccessibleInterface* child(int index) const override {
        QAccessibleInterface* c = QAccessibleWidget::child(index);
        HeldFocus* held = c ? HeldFocus::Of(qobject_cast<QWidget*>(c->object())) : nullptr;
        return held ? held->ViewStandIn() : c;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (const auto* standIn = dynamic_cast<const ViewStandIn*>(child)) {
            for (int i = 0; i < childCount(); ++i)
                if (this->child(i) == standIn)
                    return i;
            return -1;
        }
        return QAccessibleWidget::indexOfChild(child);
    }
};

// A box's row of buttons: Qt makes its default button the row's focus proxy, so the row
// said it had the focus beside the button. The button alone has it.
class ButtonRowAccessible : public QAccessibleWidget {
public:
    explicit ButtonRowAccessible(QWidget* row) : QAccessibleWidget(row, QAccessible::Grouping) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.focused = QApplication::focusWidget() == widget();
        return s;
    }
};

// The application's windows are its widgets' windows. The notice's web view renders
// through a hidden window of its own (Qt Quick's "Offscreen"), which is no window a
// player has and would stand beside the main one in the screen reader's list.
class ApplicationAccessible : public QAccessibleApplication {
public:
    int childCount() const override { return int(Windows().size()); }

    QAccessibleInterface* child(int index) const override {
        const QList<QWindow*> windows = Windows();
        return index >= 0 && index < windows.size() ? windows[index]->accessibleRoot() : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const QList<QWindow*> windows = Windows();
        for (int i = 0; child && i < windows.size(); ++i)
            if (windows[i]->accessibleRoot() == child)
                return i;
        return -1;
    }

private:
    // As Qt's own list (no popups, no desktop), only those of top-level widgets.
    static QList<QWindow*> Windows() {
        QList<QWindow*> windows;
        const QWidgetList widgets = QApplication::topLevelWidgets();
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (w->type() == Qt::Popup || w->type() == Qt::Desktop)
                continue;
            const bool ofWidget = std::any_of(widgets.begin(), widgets.end(), [w](QWidget* widget) {
                return widget->windowHandle() == w;
            });
            QAccessibleInterface* root = ofWidget ? w->accessibleRoot() : nullptr;
            if (root && root->object())
                windows.push_back(w);
        }
        return windows;
    }
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (object == QCoreApplication::instance())
        return new ApplicationAccessible;
    // The window is a window to screen readers, named by its title.
    if (className == QLatin1String("TfrmMain"))
        return new WindowAccessible(static_cast<QWidget*>(object));
    if (className == QLatin1String("TImage"))
        return new ImageAccessible(static_cast<TImage*>(object));
    if (className == QLatin1String("TProgressBar"))
        return new ProgressAccessible(static_cast<TProgressBar*>(object));
    if (className == QLatin1String("QDialogButtonBox"))
        return new ButtonRowAccessible(static_cast<QWidget*>(object));
    if (className == QLatin1String("TStatusLine"))
        return new StatusAccessible(static_cast<TStatusLine*>(object));
    return nullptr;
}

} // namespace

void InstallAccessibleFactory() {
    QAccessible::installFactory(Factory); // a factory installed twice is kept once
    // An application interface made before the factory (Qt keeps each one it made) goes,
    // so the next look-up makes ours.
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    if (app && !dynamic_cast<ApplicationAccessible*>(app))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(app));
}

void ReportFocusOnlyWhileHeld(QWidget* view) {
    if (!HeldFocus::Of(view))
        view->setProperty(HeldFocus::Property, QVariant::fromValue<QObject*>(new HeldFocus(view)));
}
