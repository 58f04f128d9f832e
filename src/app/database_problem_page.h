#pragma once

#include <QWidget>

class QLabel;

namespace palvenor {

class DatabaseHealth;

// Stands in place of every page while the local database cannot be used: what happened and where
// the file is, and nothing to do over it (no registration, sign-in or sync).
class DatabaseProblemPage : public QWidget {
    Q_OBJECT
public:
    explicit DatabaseProblemPage(DatabaseHealth& health, QWidget* parent = nullptr);

    QString messageText() const;
    QString pathText() const;
    // Its texts wrap: it never widens the window past its smallest size.
    QSize minimumSizeHint() const override { return {0, 0}; }

private:
    void follow();

    DatabaseHealth& m_health;
    QLabel* m_message;
    QLabel* m_path;
};

}  // namespace palvenor
