#pragma once

#include "core/providers/container.h"
#include "core/widgets/shared/bottom_sheet.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QListView;
class QStackedWidget;

namespace palvenor {

class SearchTextField;
class BusySpinner;

// How long the search sheets wait after the last keystroke before they search.
struct SearchDebounceTimes {
    int pickerMs = 350;      // customer and product pickers
    int nameSearchMs = 300;  // the sale field's customer name search
};
extern Provider<SearchDebounceTimes> searchDebounceProvider;

// One row of a picker list: a round avatar with a letter (none: no avatar), title, subtitle. A row
// of an item that may have a picture (a brand) shows a square tile instead: its stored picture once
// fetched, the title's initials otherwise.
struct PickerRow {
    QString title;
    QString subtitle;
    QString avatar;
    bool pictureTile = false;
    std::optional<QString> picturePath;
};

// The rows of a picker list, made only when a row is drawn: a list of 100,000 products costs a
// count, not 100,000 rows of text.
class PickerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { SubtitleRole = Qt::UserRole + 1, AvatarRole, PictureTileRole, PicturePathRole };
    using RowAt = std::function<PickerRow(int)>;

    explicit PickerListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    void setRows(int count, RowAt rowAt);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    PickerRow rowAt(int row) const { return m_rowAt ? m_rowAt(row) : PickerRow{}; }

    // Rows with a picture path fetch it through the picture cache when first drawn; without this
    // their tiles keep the initials.
    void usePictures(Container& container) { m_container = &container; }
    // The picture of a path at a drawn size once fetched; null (and the fetch started) before.
    QImage pictureFor(const QString& path, int logicalSize, qreal dpr) const;

private:
    static QCoro::Task<void> fetchPicture(QPointer<PickerListModel> model, Container* container, QString url, int step);

    int m_count = 0;
    RowAt m_rowAt;
    Container* m_container = nullptr;
    mutable QHash<QString, QImage> m_pictures;  // by address
    mutable QSet<QString> m_requested;
};

// Draws a picker row: avatar (secondary container) or a 44-pixel picture tile, title, muted
// subtitle; 64 px high.
class PickerRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The first character of a name upper-cased for an avatar, "?" for an empty name.
QString avatarLetter(const QString& name);

// The search sheets' common body: an optional title, the search box (focused on opening), and a
// result area that shows a spinner, a centred message or the list. Arrow keys in the box move
// through the list, Enter (box or list), a click or a tap picks a row, Escape dismisses.
// Text changes reach queryChanged after the debounce (0: at once), trimmed; the box's clear
// button reaches it at once with the empty text.
class SearchSheet : public BottomSheet {
    Q_OBJECT
public:
    enum class Body { Loading, Message, List };

    SearchSheet(QWidget* parent, const QString& title, const QString& hint, int debounceMs,
                HandleTone tone = HandleTone::Muted);

    SearchTextField* searchField() const { return m_search; }
    QListView* listView() const { return m_list; }
    PickerListModel* model() const { return m_model; }
    QString query() const { return m_query; }
    Body shownBody() const { return m_body; }
    QString messageText() const;
    QTimer& debounceTimer() { return m_debounce; }
    // The row picked when the sheet was accepted, -1 otherwise.
    int chosenRow() const { return m_chosen; }

    void showLoading();
    void showMessage(const QString& text, bool error = false);
    // keepPosition: the rows extend the ones shown (same order): the highlight and scroll stay.
    void showRows(int count, PickerListModel::RowAt rowAt, bool keepPosition = false);
    void choose(int row);

Q_SIGNALS:
    void queryChanged(const QString& query);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setQuery(const QString& query);

    SearchTextField* m_search = nullptr;
    QStackedWidget* m_stack;
    BusySpinner* m_spinner;
    QLabel* m_message;
    QListView* m_list = nullptr;
    PickerListModel* m_model = nullptr;
    QTimer m_debounce;
    QString m_pending;
    QString m_query;
    Body m_body = Body::Loading;
    int m_chosen = -1;
};

}  // namespace palvenor
