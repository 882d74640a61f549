#include "ui/history_list.h"

#include <QDate>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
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

// A project's colour as a 10-pixel disc. Decorative.
class ColorDot : public QWidget {
public:
    explicit ColorDot(const QColor& color) : color_(color) { setFixedSize(10, 10); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(rect());
    }

private:
    QColor color_;
};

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

// A row that opens its entry: by a click, or by Enter or Space once it has the focus; Delete
// deletes it.
class EntryRow : public QFrame {
public:
    EntryRow(std::function<void()> open, std::function<void()> remove)
        : open_(std::move(open)), remove_(std::move(remove)) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setProperty("entryRow", true);
    }

protected:
    // Taken, so that the release comes here too.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && open_) open_();
    }
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                if (open_) open_();
                return;
            case Qt::Key_Delete:
                if (remove_) remove_();
                return;
            default:
                QFrame::keyPressEvent(event);
        }
    }

private:
    std::function<void()> open_;
    std::function<void()> remove_;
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
    : QWidget(parent), context_(context) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    empty_ = makeLabel(text("extension.popup.empty"), TextSize::sm, "subtle");
    empty_->setContentsMargins(4, 0, 4, 0);
    empty_->setWordWrap(true);
    column->addWidget(empty_);

    section_ = new QWidget;
    section_->setAccessibleName(text("extension.popup.recent"));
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
    list_ = new QWidget;
    rows_ = new QVBoxLayout(list_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    section->addWidget(list_);
    earlier_ = new Button(text("desktop.history.earlier"), "secondary");
    connect(earlier_, &QPushButton::clicked, this, [this] { loadMore(); });
    section->addWidget(earlier_);
    column->addWidget(section_);
    section_->hide();

    connect(&context.theme, &Theme::changed, this, [this] { rebuild(); });
}

void HistoryList::render(const tracker::Snapshot& snapshot) {
    counted_ = runningCountsToday(snapshot) ? snapshot.running : std::nullopt;
    const bool same = built_ && snapshot.pendingIds == pendingIds_ &&
                      snapshot.projects == projects_ && snapshot.today == today_;
    pendingIds_ = snapshot.pendingIds;
    projects_ = snapshot.projects;
    today_ = snapshot.today;
    if (!same) rebuild();
    // Any change may be one of the entries shown, however far down.
    reload();
}

void HistoryList::reload() {
    reading_.clear();
    read(std::nullopt, std::max<size_t>(1, pages_.size()), ++generation_);
}

void HistoryList::loadMore() {
    if (loading_ || pages_.empty() || !pages_.back().nextBeforeMs) return;
    reading_ = pages_;
    read(pages_.back().nextBeforeMs, 1, ++generation_);
}

void HistoryList::read(std::optional<int64_t> beforeMs, size_t pagesLeft, uint64_t generation) {
    loading_ = true;
    context_.tracker.history(beforeMs, this,
                             [this, pagesLeft, generation](tracker::HistoryPage page) {
                                 // A newer read took over.
                                 if (generation != generation_) return;
                                 const std::optional<int64_t> next = page.nextBeforeMs;
                                 reading_.push_back(std::move(page));
                                 if (pagesLeft > 1 && next) {
                                     read(next, pagesLeft - 1, generation);
                                     return;
                                 }
                                 loading_ = false;
                                 if (reading_ == pages_ && built_) return;
                                 pages_ = std::move(reading_);
                                 reading_.clear();
                                 rebuild();
                             });
}

void HistoryList::showTime(int64_t nowMs) {
    const int64_t stopped = pages_.empty() ? 0 : pages_.front().weekWorkS.value_or(0);
    const int64_t seconds = stopped + (counted_ ? elapsedSeconds(*counted_, nowMs) : 0);
    week_->setText(formatDuration(double(std::max<int64_t>(0, seconds))));
}

void HistoryList::rebuild() {
    built_ = true;
    const bool any = !pages_.empty() && !pages_.front().days.empty();
    empty_->setVisible(!any && !pages_.empty());
    section_->setVisible(any);
    earlier_->setVisible(any && pages_.back().nextBeforeMs.has_value());
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const tracker::HistoryPage& page : pages_) {
        for (const tracker::HistoryDay& day : page.days) {
            auto* group = new QWidget;
            auto* lines = new QVBoxLayout(group);
            lines->setContentsMargins(0, 0, 0, 0);
            lines->setSpacing(2);
            lines->addWidget(makeDayHeading(day));
            auto* panel = new QFrame;
            panel->setProperty("panel", true);
            auto* entries = new QVBoxLayout(panel);
            entries->setContentsMargins(1, 1, 1, 1);
            entries->setSpacing(0);
            for (size_t i = 0; i < day.entries.size(); ++i) {
                if (i > 0) {
                    auto* divider = new QFrame;
                    divider->setProperty("divider", true);
                    divider->setFixedHeight(1);
                    entries->addWidget(divider);
                }
                entries->addWidget(makeRow(day.entries[i]));
            }
            lines->addWidget(panel);
            rows_->addWidget(group);
        }
    }
}

QWidget* HistoryList::makeDayHeading(const tracker::HistoryDay& day) {
    auto* heading = new QWidget;
    auto* line = new QHBoxLayout(heading);
    line->setContentsMargins(4, 4, 4, 0);
    const QString name = dayName(day.date, today_);
    line->addWidget(makeLabel(name, TextSize::xs, "subtle", true), 1);
    auto* total = new FigureText(TextSize::xs, QStringLiteral("00:00"));
    total->setText(formatDuration(double(std::max<int64_t>(0, day.workS))));
    line->addWidget(total);
    heading->setAccessibleName(
        text("desktop.history.dayTotal", {{"day", name}, {"total", total->text()}}));
    return heading;
}

QWidget* HistoryList::makeRow(const tracker::EntryView& entry) {
    const QString titleText = titleOf(entry);
    auto* row = new EntryRow(
        [this, entry] {
            if (onEdit) onEdit(entry);
        },
        [this, entry] {
            if (onDelete && !entry.readOnly) onDelete(entry);
        });
    row->setAccessibleName(text("desktop.history.edit", {{"name", titleText}}));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 8, 8, 8);
    line->setSpacing(8);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* title = new ElidedLabel;
    setTextStyle(title, TextSize::sm, entry.description.empty() ? "subtle" : "text");
    title->setFullText(titleText);
    texts->addWidget(title);

    auto* detail = new QHBoxLayout;
    detail->setSpacing(6);
    bool hasDetail = false;
    if (const auto* project = projectNamed(projects_, entry.projectId)) {
        detail->addWidget(new ColorDot(QColor(QString::fromStdString(project->color))));
        auto* name = new ElidedLabel;
        setTextStyle(name, TextSize::xs, "subtle");
        name->setFullText(QString::fromStdString(project->name));
        detail->addWidget(name);
        hasDetail = true;
    }
    const auto note = [&](const QString& words, const char* tone) {
        detail->addWidget(makeLabel(words, TextSize::xs, tone));
        hasDetail = true;
    };
    if (entry.needsFixing) note(text("desktop.history.needsFixing"), "danger");
    if (entry.readOnly) note(text("desktop.history.locked"), "subtle");
    if (std::find(pendingIds_.begin(), pendingIds_.end(), entry.id) != pendingIds_.end()) {
        note(text("extension.popup.notSynced"), "subtle");
    }
    if (hasDetail) {
        detail->addStretch(1);
        texts->addLayout(detail);
    } else {
        delete detail;
    }
    line->addLayout(texts, 1);

    auto* duration = new FigureText(TextSize::sm, QStringLiteral("0:00"));
    duration->setText(formatDuration(double(entry.needsFixing ? 0 : elapsedSeconds(entry, 0))));
    line->addWidget(duration);

    const QColor ink = context_.theme.palette().text;
    if (entry.type == "regular") {
        auto* again = new Button({}, "icon");
        again->setProperty("square", 32);
        again->setIconSize(QSize(14, 14));
        again->setIcon(strokeIcon(IconShape::play, ink, 14));
        const QString name = text("tracker.continueNamed", {{"name", titleText}});
        again->setAccessibleName(name);
        again->setToolTip(name);
        connect(again, &QPushButton::clicked, row, [this, id = entry.id] {
            context_.tracker.send(tracker::command::Continue{.entryId = id});
        });
        line->addWidget(again);
    }
    if (!entry.readOnly) {
        auto* remove = new Button({}, "icon");
        remove->setProperty("square", 32);
        remove->setIconSize(QSize(14, 14));
        remove->setIcon(strokeIcon(IconShape::trash, ink, 14));
        const QString name = text("desktop.history.delete", {{"name", titleText}});
        remove->setAccessibleName(name);
        remove->setToolTip(name);
        connect(remove, &QPushButton::clicked, row, [this, entry] {
            if (onDelete) onDelete(entry);
        });
        line->addWidget(remove);
    }
    return row;
}

QWidgetList HistoryList::focusOrder() const {
    QWidgetList order;
    for (QWidget* child : list_->findChildren<QWidget*>()) {
        if (child->focusPolicy() & Qt::TabFocus) order << child;
    }
    order << earlier_;
    return order;
}

}  // namespace orvanta::ui
