// The save folder as the window shows it: a read-only line that shortens a folder too long
// for it in its middle ("/home/player/…/Games/Vorn/"), so its first letters are never cut;
// the whole path is its tooltip and what screen readers read as its description.
//
// Threads: UI thread only, as for every widget.
#pragma once

#include <QLineEdit>

class TPathBox : public QLineEdit {
    Q_OBJECT
public:
    explicit TPathBox(QWidget* parent = nullptr);
    // Shows `path` with the system's separators, shortened to fit when it must.
    void SetPath(const QString& path);
    // The whole path, as set.
    const QString& Path() const { return path_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Elide();
    QString path_;
    QString shown_;
};
