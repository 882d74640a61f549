#include "ui/history_list.h"

#include <QAbstractListModel>
#include <QDate>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/catalog.h"
#include "ui/entry_time.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/tracker_connection.h"
#include "ui/view_context.h"
#include "ui/widgets.h"

namespace orvanta::ui {

namespace {

const tracker::ProjectChoice* projectNamed(const std::vector<tracker::ProjectChoice>& projects,
                                           const std::optional<std::string>& id) {
    if (!id) return nullptr;
    auto it = std::find_if(projects.begin(), projects.end(),
                           [&](const auto& project) { return project.id == *id; });
    return it == projects.end() ? nullptr : &*it;
}

QString titleOf(const tracker::EntryView& entry) {
    if (entry.type == "break") return text("extension.popup.break");
    if (entry.description.empty()) return text("tracker.noDescription");
    return QString::fromStdString(entry.description);
}

// A day's name in the heading: today, yesterday, or the date in the system's words.
QString dayName(const std::string& date, const std::string& today) {
    const QDate day = QDate::fromString(QString::fromStdString(date), Qt::ISODate);
    const QDate now = QDate::fromString(QString::fromStdString(today), Qt::ISODate);
    if (day == now) return text("tracker.today");
    if (day == now.addDays(-1)) return text("desktop.history.yesterday");
    const QLocale locale = QLocale::system();
    return locale.toString(day, day.year() == now.year() ? QStringLiteral("ddd d MMM")
                                                         : QStringLiteral("ddd d MMM yyyy"));
}

constexpr int kDayHeight = 30;
constexpr int kEntryHeight = 52;
constexpr int kIcon = 14;
constexpr int kIconBox = 32;

}  // namespace

QRect deleteArea(const QRect& row) {
    return QRect(row.right() - 4 - kIconBox, row.center().y() - kIconBox / 2, kIconBox, kIconBox);
}

QRect continueArea(const QRect& row) {
    return deleteArea(row).translated(-kIconBox, 0);
}

// The pages as rows: each day's heading, then its entries.
class HistoryModel : public QAbstractListModel {
public:
    struct Item {
        bool heading = false;
        QString title;   // the day's name, or the entry's title
        QString figure;  // the day's total, or the entry's time
        QString project;
        QColor projectColor;
        QStringList notes;
        // Into the list's pages, which stay as they are until the rows are built again.
        const tracker::EntryView* entry = nullptr;
    };

    void set(std::vector<Item> items) {
        beginResetModel();
        items_ = std::move(items);
        endResetModel();
    }
    const Item& item(int row) const { return items_[size_t(row)]; }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(items_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || size_t(index.row()) >= items_.size()) return {};
        const Item& it = items_[size_t(index.row())];
        switch (role) {
            case Qt::DisplayRole:
                return it.title;
            case kDayHeadingRole:
                return it.heading;
            case kSpokenRole: {
                QStringList words{it.title};
                if (!it.project.isEmpty()) words << it.project;
                words << it.notes << it.figure;
                return words.join(QStringLiteral(", "));
            }
            default:
                return {};
        }
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        // Headings are passed over by the keyboard: only entries are chosen.
        return items_[size_t(index.row())].heading ? Qt::NoItemFlags
                                                   : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }

private:
    std::vector<Item> items_;
};

namespace {

// Paints the rows in the window's look: headings in small subtle type over a day's panel of
// entries, each with its title, project and notes, its time and its icons.
class HistoryDelegate : public QStyledItemDelegate {
public:
    HistoryDelegate(const HistoryModel& model, const Theme& theme, QObject* parent)
        : QStyledItemDelegate(parent), model_(model), theme_(theme) {}

    std::function<void(const tracker::EntryView&)> onOpen, onContinue, onDelete;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QSize(option.rect.width(),
                     model_.item(index.row()).heading ? kDayHeight : kEntryHeight);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const HistoryModel::Item& it = model_.item(index.row());
        const Palette& p = theme_.palette();
        const QRect r = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QFont sans(sansFamily());
        QFont mono(monoFamily());
        if (it.heading) {
            sans.setPixelSize(12);
            sans.setWeight(QFont::DemiBold);
            mono.setPixelSize(12);
            painter->setPen(p.subtle);
            painter->setFont(sans);
            const QRect text = r.adjusted(4, 8, -4, 0);
            painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, it.title);
            painter->setFont(mono);
            painter->drawText(text, Qt::AlignRight | Qt::AlignVCenter, it.figure);
            painter->restore();
            return;
        }
        // The panel of a day: rounded at the day's first and last entry, dividers between.
        const bool first = index.row() == 0 || model_.item(index.row() - 1).heading;
        const bool last =
            index.row() + 1 >= model_.rowCount() || model_.item(index.row() + 1).heading;
        QPainterPath panel;
        const QRectF box = QRectF(r).adjusted(0.5, first ? 0.5 : 0, -0.5, last ? -0.5 : 0);
        panel.addRoundedRect(box.adjusted(0, first ? 0 : -12, 0, last ? 0 : 12), 12, 12);
        painter->setClipRect(r);
        const bool hover = option.state & QStyle::State_MouseOver;
        painter->setPen(QPen(p.line, 1));
        painter->setBrush(hover ? p.chip : p.surface);
        painter->drawPath(panel);
        if (!first)
            painter->drawLine(QPointF(r.left() + 1, r.top() + 0.5),
                              QPointF(r.right() - 1, r.top() + 0.5));
        if (option.state & QStyle::State_HasFocus) {
            painter->setPen(QPen(p.focus, 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(r).adjusted(2, 2, -2, -2), 8, 8);
        }
        painter->setClipping(false);

        // Every row keeps the icons' room, so that the times line up whatever a row offers.
        const bool withIcons = !it.entry->readOnly;
        const int figureRight = continueArea(r).left() - 4;
        sans.setPixelSize(14);
        painter->setFont(sans);
        painter->setPen(it.entry->description.empty() ? p.subtle : p.text);
        // One line stands in the row's middle; with a detail line under it, the two share it.
        const bool detailed = !it.project.isEmpty() || !it.notes.isEmpty();
        const QRect title(r.left() + 12, detailed ? r.top() + 8 : r.center().y() - 9,
                          figureRight - r.left() - 80, 18);
        painter->drawText(
            title, Qt::AlignLeft | Qt::AlignVCenter,
            painter->fontMetrics().elidedText(it.title, Qt::ElideRight, title.width()));
        int x = r.left() + 12;
        const int detailY = r.top() + 28;
        QFont small(sansFamily());
        small.setPixelSize(12);
        painter->setFont(small);
        if (!it.project.isEmpty()) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(it.projectColor);
            painter->drawEllipse(QRect(x, detailY + 4, 8, 8));
            x += 14;
            painter->setPen(p.subtle);
            const QString name = painter->fontMetrics().elidedText(it.project, Qt::ElideRight, 140);
            painter->drawText(QRect(x, detailY, 150, 16), Qt::AlignLeft | Qt::AlignVCenter, name);
            x += painter->fontMetrics().horizontalAdvance(name) + 8;
        }
        for (qsizetype n = 0; n < it.notes.size(); ++n) {
            const bool danger = it.entry->needsFixing && n == 0;
            painter->setPen(danger ? p.danger : p.subtle);
            painter->drawText(QRect(x, detailY, figureRight - x, 16),
                              Qt::AlignLeft | Qt::AlignVCenter, it.notes[n]);
            x += painter->fontMetrics().horizontalAdvance(it.notes[n]) + 8;
        }
        mono.setPixelSize(14);
        mono.setWeight(QFont::Medium);
        painter->setFont(mono);
        painter->setPen(p.text);
        painter->drawText(QRect(r.left(), r.top(), figureRight - r.left(), r.height()),
                          Qt::AlignRight | Qt::AlignVCenter, it.figure);
        if (withIcons) {
            if (it.entry->type == "regular") paintIcon(painter, IconShape::play, continueArea(r));
            paintIcon(painter, IconShape::trash, deleteArea(r));
        }
        painter->restore();
    }

    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() != QEvent::MouseButtonRelease) return false;
        const HistoryModel::Item& it = model_.item(index.row());
        if (it.heading) return false;
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        const bool editable = !it.entry->readOnly;
        if (editable && deleteArea(option.rect).contains(at)) {
            if (onDelete) onDelete(*it.entry);
        } else if (editable && it.entry->type == "regular" &&
                   continueArea(option.rect).contains(at)) {
            if (onContinue) onContinue(*it.entry);
        } else if (onOpen) {
            onOpen(*it.entry);
        }
        return true;
    }

private:
    void paintIcon(QPainter* painter, IconShape shape, const QRect& box) const {
        const QRect icon(box.center().x() - kIcon / 2 + 1, box.center().y() - kIcon / 2 + 1, kIcon,
                         kIcon);
        strokeIcon(shape, theme_.palette().text, kIcon).paint(painter, icon);
    }

    const HistoryModel& model_;
    const Theme& theme_;
};

}  // namespace

TodayTotal::TodayTotal(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->addWidget(makeLabel(text("tracker.today"), TextSize::sm, "text", true), 1,
                   Qt::AlignBaseline);
    total_ = new FigureText(TextSize::sm, QStringLiteral("00:00"));
    row->addWidget(total_);
}

void TodayTotal::render(const tracker::Snapshot& snapshot) {
    stoppedS_ = snapshot.todayStoppedS;
    counted_ = runningCountsToday(snapshot) ? snapshot.running : std::nullopt;
}

void TodayTotal::showTime(int64_t nowMs) {
    const int64_t seconds = stoppedS_ + (counted_ ? elapsedSeconds(*counted_, nowMs) : 0);
    total_->setText(formatDuration(double(std::max<int64_t>(0, seconds))));
}

HistoryList::HistoryList(const ViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context), model_(new HistoryModel) {
    model_->setParent(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    empty_ = makeLabel(text("extension.popup.empty"), TextSize::sm, "subtle");
    empty_->setContentsMargins(4, 0, 4, 0);
    empty_->setWordWrap(true);
    column->addWidget(empty_);

    section_ = new QWidget;
    auto* section = new QVBoxLayout(section_);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(4);
    auto* heading = new QHBoxLayout;
    heading->setContentsMargins(4, 0, 4, 0);
    heading->addWidget(makeLabel(text("extension.popup.recent"), TextSize::xs, "subtle", true), 1);
    heading->addWidget(makeLabel(text("desktop.history.thisWeek"), TextSize::xs, "subtle"));
    week_ = new FigureText(TextSize::xs, QStringLiteral("000:00"));
    week_->setAccessibleName(text("desktop.history.thisWeek"));
    heading->addWidget(week_);
    section->addLayout(heading);

    // As tall as its rows: the window's own scroller moves it, and only what is in sight is
    // painted.
    view_ = new QListView;
    view_->setObjectName(QStringLiteral("history"));
    view_->setAccessibleName(text("extension.popup.recent"));
    view_->setModel(model_);
    auto* delegate = new HistoryDelegate(*model_, context.theme, view_);
    delegate->onOpen = [this](const tracker::EntryView& entry) {
        if (onEdit) onEdit(entry);
    };
    delegate->onContinue = [this](const tracker::EntryView& entry) { continueEntry(entry); };
    delegate->onDelete = [this](const tracker::EntryView& entry) {
        if (onDelete) onDelete(entry);
    };
    view_->setItemDelegate(delegate);
    // The rows point into pages that a new read replaces: the current row is known by its id.
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                const tracker::EntryView* entry =
                    current.isValid() && current.row() < model_->rowCount()
                        ? model_->item(current.row()).entry
                        : nullptr;
                if (entry) currentId_ = entry->id;
            });
    view_->setFrameShape(QFrame::NoFrame);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setMouseTracking(true);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->installEventFilter(this);
    connect(view_, &QListView::customContextMenuRequested, this,
            [this](const QPoint& at) { showMenu(view_->viewport()->mapToGlobal(at)); });
    section->addWidget(view_);
    earlier_ = new Button(text("desktop.history.earlier"), "secondary");
    connect(earlier_, &QPushButton::clicked, this, [this] { loadMore(); });
    section->addWidget(earlier_);
    column->addWidget(section_);
    section_->hide();

    connect(&context.theme, &Theme::changed, view_->viewport(),
            [this] { view_->viewport()->update(); });
}

void HistoryList::render(const tracker::Snapshot& snapshot) {
    counted_ = runningCountsToday(snapshot) ? snapshot.running : std::nullopt;
    const bool rowsChange = snapshot.today != today_;
    today_ = snapshot.today;
    pendingIds_ = snapshot.pendingIds;
    projects_ = snapshot.projects;
    if (rowsChange) rebuild();
    // Any change may be one of the entries shown, however far down. A hidden window (a start
    // at login) reads nothing until it is shown.
    if (isVisible()) {
        reload();
    } else {
        stale_ = true;
    }
}

void HistoryList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (stale_) reload();
}

void HistoryList::reload() {
    stale_ = false;
    reading_.clear();
    read(std::nullopt, std::max<size_t>(1, pages_.size()), ++generation_);
}

void HistoryList::loadMore() {
    if (loading_ || pages_.empty() || !pages_.back().nextBeforeMs) return;
    loading_ = true;
    const uint64_t generation = ++generation_;
    context_.tracker.history(pages_.back().nextBeforeMs, this,
                             [this, generation](tracker::HistoryPage page) {
                                 if (generation != generation_) return;
                                 loading_ = false;
                                 pages_.push_back(std::move(page));
                                 rebuild();
                             });
}

void HistoryList::read(std::optional<int64_t> beforeMs, size_t pagesLeft, uint64_t generation) {
    loading_ = true;
    context_.tracker.history(
        beforeMs, this, [this, pagesLeft, generation](tracker::HistoryPage page) {
            // A newer read took over.
            if (generation != generation_) return;
            const std::optional<int64_t> next = page.nextBeforeMs;
            reading_.push_back(std::move(page));
            if (pagesLeft > 1 && next) {
                read(next, pagesLeft - 1, generation);
                return;
            }
            loading_ = false;
            // The rows point into the pages: equal pages are kept as
            // they are.
            const bool same = reading_ == pages_ && built_ && builtPending_ == pendingIds_ &&
                              builtProjects_ == projects_;
            if (reading_ != pages_) pages_ = std::move(reading_);
            reading_.clear();
            if (!same) rebuild();
        });
}

void HistoryList::showTime(int64_t nowMs) {
    shownAtMs_ = nowMs;
    const int64_t stopped = pages_.empty() ? 0 : pages_.front().weekWorkS.value_or(0);
    const int64_t seconds = stopped + (counted_ ? elapsedSeconds(*counted_, nowMs) : 0);
    week_->setText(formatDuration(double(std::max<int64_t>(0, seconds))));
}

void HistoryList::rebuild() {
    built_ = true;
    builtPending_ = pendingIds_;
    builtProjects_ = projects_;
    const bool any = !pages_.empty() && !pages_.front().days.empty();
    empty_->setVisible(!any && !pages_.empty());
    section_->setVisible(any);
    earlier_->setVisible(any && pages_.back().nextBeforeMs.has_value());

    std::vector<HistoryModel::Item> items;
    int height = 0;
    int restore = -1;
    for (const tracker::HistoryPage& page : pages_) {
        for (const tracker::HistoryDay& day : page.days) {
            HistoryModel::Item heading;
            heading.heading = true;
            heading.title = dayName(day.date, today_);
            heading.figure = formatDuration(double(std::max<int64_t>(0, day.workS)));
            items.push_back(std::move(heading));
            height += kDayHeight;
            for (const tracker::EntryView& entry : day.entries) {
                HistoryModel::Item row;
                row.title = titleOf(entry);
                row.figure =
                    formatDuration(double(entry.needsFixing ? 0 : elapsedSeconds(entry, 0)));
                if (const auto* project = projectNamed(projects_, entry.projectId)) {
                    row.project = QString::fromStdString(project->name);
                    row.projectColor = QColor(QString::fromStdString(project->color));
                }
                if (entry.needsFixing) row.notes << text("desktop.history.needsFixing");
                if (entry.readOnly) row.notes << text("desktop.history.locked");
                if (std::find(pendingIds_.begin(), pendingIds_.end(), entry.id) !=
                    pendingIds_.end()) {
                    row.notes << text("extension.popup.notSynced");
                }
                row.entry = &entry;
                if (entry.id == currentId_) restore = int(items.size());
                items.push_back(std::move(row));
                height += kEntryHeight;
            }
        }
    }
    model_->set(std::move(items));
    showTime(shownAtMs_);
    view_->setFixedHeight(height);
    if (restore >= 0) view_->setCurrentIndex(model_->index(restore));
}

const tracker::EntryView* HistoryList::currentEntry() const {
    const QModelIndex index = view_->currentIndex();
    if (!index.isValid() || index.row() >= model_->rowCount()) return nullptr;
    const HistoryModel::Item& it = model_->item(index.row());
    return it.heading ? nullptr : it.entry;
}

void HistoryList::continueEntry(const tracker::EntryView& entry) {
    context_.tracker.send(tracker::command::Continue{.entryId = entry.id});
}

void HistoryList::showMenu(const QPoint& at) {
    const tracker::EntryView* entry = currentEntry();
    if (!entry) return;
    const tracker::EntryView chosen = *entry;
    QMenu menu(this);
    menu.addAction(text("desktop.editor.edit"), this, [this, chosen] {
        if (onEdit) onEdit(chosen);
    });
    if (chosen.type == "regular") {
        menu.addAction(text("tracker.continueNamed", {{"name", titleOf(chosen)}}), this,
                       [this, chosen] { continueEntry(chosen); });
    }
    if (!chosen.readOnly) {
        menu.addAction(text("desktop.editor.delete"), this, [this, chosen] {
            if (onDelete) onDelete(chosen);
        });
    }
    menu.exec(at);
}

bool HistoryList::eventFilter(QObject* watched, QEvent* event) {
    // The keyboard lands on an entry, never on a day's heading.
    const auto entryRow = [this](int from, int step) {
        for (int row = from; row >= 0 && row < model_->rowCount(); row += step) {
            if (!model_->item(row).heading) return row;
        }
        return -1;
    };
    const auto moveTo = [this](int row) {
        if (row >= 0) view_->setCurrentIndex(model_->index(row));
    };
    if (watched == view_ && event->type() == QEvent::FocusIn && !currentEntry()) {
        moveTo(entryRow(0, 1));
    }
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        const tracker::EntryView* entry = currentEntry();
        const int current = view_->currentIndex().isValid() ? view_->currentIndex().row() : -1;
        switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Home:
                moveTo(entryRow(0, 1));
                return true;
            case Qt::Key_End:
                moveTo(entryRow(model_->rowCount() - 1, -1));
                return true;
            case Qt::Key_Down:
                moveTo(entryRow(current + 1, 1));
                return true;
            case Qt::Key_Up:
                moveTo(entryRow(current - 1, -1));
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (entry && onEdit) onEdit(*entry);
                return entry != nullptr;
            case Qt::Key_Delete:
                if (entry && !entry->readOnly && onDelete) onDelete(*entry);
                return entry != nullptr;
            case Qt::Key_Menu:
                showMenu(view_->viewport()->mapToGlobal(
                    view_->visualRect(view_->currentIndex()).center()));
                return true;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QWidgetList HistoryList::focusOrder() const {
    return {view_, earlier_};
}

}  // namespace orvanta::ui
