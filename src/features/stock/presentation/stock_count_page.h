#pragma once

#include "core/providers/container.h"
#include "features/stock/domain/stock_entities.h"
#include "features/stock/presentation/stock_views.h"

#include "core/widgets/shared/confirm_dialog.h"
#include <QPointer>

#include <optional>

class QAction;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace palvenor {

class SnackBar;

// One count with all its lines.
struct StockCountState {
    StockCountEntity count;
    QList<StockCountLineEntity> lines;
    // The first line of the product at the location, if any.
    const StockCountLineEntity* lineFor(const QString& productId, const QString& locationId) const;
};

// One count: the counting view while open, the editable review when asked, the read-only review
// once applied or cancelled.
class StockCountPage : public QWidget {
    Q_OBJECT
public:
    StockCountPage(Container& container, QString countId, QWidget* parent = nullptr);

    enum class Shown { Loading, Error, Counting, Review, ReadOnlyReview };
    Shown shown() const;
    QString title() const;
    const std::optional<StockCountState>& state() const { return m_state; }
    QString currentLocationId() const;
    void chooseLocation(const QString& locationId);
    // The code field: one for the life of the page, shown while counting.
    QLineEdit* codeField() const { return m_code; }
    QPushButton* reviewButton() const { return m_reviewButton; }
    QPushButton* applyButton() const { return m_applyButton; }
    SnackBar* snackBar() const { return m_snack; }
    // Resolves a typed or scanned code at the current location (the entry field's Enter).
    QCoro::Task<void> resolveAndCount(QString code);
    QCoro::Task<void> saveLine(QString productId, QString locationId, qint64 qty);
    QCoro::Task<void> deleteLine(QString lineId);
    QCoro::Task<void> confirmCancel();
    QCoro::Task<void> confirmApply();
    void setReview(bool review);
    // The texts of the review body, top to bottom (for the views' tests).
    QStringList reviewTexts() const;

Q_SIGNALS:
    void closeRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    void renderCounting(QVBoxLayout* col);
    void renderReview(QVBoxLayout* col, bool readOnly);
    void reload();
    void reloadReview();
    QCoro::Task<void> askQty(QString productId, QString productName, QString locationId, std::optional<qint64> current);
    QCoro::Task<void> pickProduct();
    static QCoro::Task<void> fetch(QPointer<StockCountPage> page, Container* container, QString countId, bool showLoading);
    static QCoro::Task<void> fetchReview(QPointer<StockCountPage> page, Container* container, QString countId);

    Container& m_container;
    QString m_countId;
    bool m_loadFailed = false;
    QString m_error;
    std::optional<StockCountState> m_state;
    QString m_chosenLocation;
    bool m_review = false;
    std::optional<QHash<QString, QString>> m_units;
    // The review: loading, loaded or failed.
    enum class ReviewState { Loading, Loaded, Failed } m_reviewState = ReviewState::Loading;
    std::optional<StockCountReviewEntity> m_reviewData;
    QString m_reviewError;
    quint64 m_reviewGeneration = 0;
    QWidget* m_content = nullptr;
    QLineEdit* m_code = nullptr;  // made once, moved into each counting content
    QAction* m_codeIcon = nullptr;
    QPushButton* m_reviewButton = nullptr;
    QPushButton* m_applyButton = nullptr;
    SnackBar* m_snack;
    QStringList m_reviewTexts;
};

// The quantity of one product at one location: digits only; Enter or "Guardar" accept 0 or more.
class CountQtyDialog : public CappedDialog {
    Q_OBJECT
public:
    CountQtyDialog(QWidget* parent, const QString& productName, const QString& locationName, const QString& stockUnit,
                   std::optional<qint64> current);
    QLineEdit* field() const { return m_field; }
    std::optional<qint64> value() const { return m_value; }
    QString fieldLabel() const;
    void tryAccept();

private:
    QLineEdit* m_field;
    QLabel* m_label;
    std::optional<qint64> m_value;
};

}  // namespace palvenor
