#include "uAccessible.h"

#include "uImageButton.h"
#include "uStatusLine.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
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
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    if (className == QLatin1String("TImage"))
        return new ImageAccessible(static_cast<TImage*>(object));
    if (className == QLatin1String("TProgressBar"))
        return new ProgressAccessible(static_cast<TProgressBar*>(object));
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
