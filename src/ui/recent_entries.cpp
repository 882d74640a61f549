#include "ui/recent_entries.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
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

const tracker::ProjectChoice* projectNamed(const tracker::Snapshot& snapshot,
                                           const std::optional<std::string>& id) {
    if (!id) return nullptr;
    auto it = std::find_if(snapshot.projects.begin(), snapshot.projects.end(),
                           [&](const auto& project) { return project.id == *id; });
    return it == snapshot.projects.end() ? nullptr : &*it;
}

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

RecentEntries::RecentEntries(const ViewContext& context, QWidget* parent)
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
    auto* heading = makeLabel(text("extension.popup.recent"), TextSize::xs, "subtle", true);
    heading->setContentsMargins(4, 0, 4, 0);
    section->addWidget(heading);
    list_ = new QFrame;
    list_->setProperty("panel", true);
    rows_ = new QVBoxLayout(list_);
    rows_->setContentsMargins(1, 1, 1, 1);
    rows_->setSpacing(0);
    section->addWidget(list_);
    column->addWidget(section_);

    connect(&context.theme, &Theme::changed, this, [this] {
        const QIcon play = strokeIcon(IconShape::play, context_.theme.palette().text, 14);
        for (auto* again : list_->findChildren<Button*>()) again->setIcon(play);
    });
}

void RecentEntries::render(const tracker::Snapshot& snapshot) {
    if (built_ && snapshot.recent == recent_ && snapshot.pendingIds == pendingIds_ &&
        snapshot.projects == projects_) {
        return;
    }
    built_ = true;
    recent_ = snapshot.recent;
    pendingIds_ = snapshot.pendingIds;
    projects_ = snapshot.projects;

    empty_->setVisible(recent_.empty());
    section_->setVisible(!recent_.empty());
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (size_t i = 0; i < recent_.size(); ++i) {
        if (i > 0) {
            auto* divider = new QFrame;
            divider->setProperty("divider", true);
            divider->setFixedHeight(1);
            rows_->addWidget(divider);
        }
        rows_->addWidget(makeRow(recent_[i], snapshot));
    }
}

QWidgetList RecentEntries::focusOrder() const {
    QWidgetList buttons;
    for (auto* again : list_->findChildren<Button*>()) buttons << again;
    return buttons;
}

QWidget* RecentEntries::makeRow(const tracker::EntryView& entry,
                                const tracker::Snapshot& snapshot) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 8, 12, 8);
    line->setSpacing(8);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    const bool isBreak = entry.type == "break";
    const bool untitled = entry.description.empty();
    auto* title = new ElidedLabel;
    setTextStyle(title, TextSize::sm, untitled ? "subtle" : "text");
    const QString titleText = isBreak    ? text("extension.popup.break")
                              : untitled ? text("tracker.noDescription")
                                         : QString::fromStdString(entry.description);
    title->setFullText(titleText);
    texts->addWidget(title);

    auto* detail = new QHBoxLayout;
    detail->setSpacing(6);
    bool hasDetail = false;
    if (const auto* project = projectNamed(snapshot, entry.projectId)) {
        detail->addWidget(new ColorDot(QColor(QString::fromStdString(project->color))));
        auto* name = new ElidedLabel;
        setTextStyle(name, TextSize::xs, "subtle");
        name->setFullText(QString::fromStdString(project->name));
        detail->addWidget(name);
        hasDetail = true;
    }
    if (std::find(pendingIds_.begin(), pendingIds_.end(), entry.id) != pendingIds_.end()) {
        detail->addWidget(makeLabel(text("extension.popup.notSynced"), TextSize::xs, "subtle"));
        hasDetail = true;
    }
    if (hasDetail) {
        detail->addStretch(1);
        texts->addLayout(detail);
    } else {
        delete detail;
    }
    line->addLayout(texts, 1);

    auto* duration = new FigureText(TextSize::sm, QStringLiteral("0:00"));
    duration->setText(formatDuration(double(elapsedSeconds(entry, 0))));
    line->addWidget(duration);

    if (entry.type == "regular") {
        auto* again = new Button({}, "icon");
        again->setProperty("square", 32);
        again->setIconSize(QSize(14, 14));
        again->setIcon(strokeIcon(IconShape::play, context_.theme.palette().text, 14));
        const QString name = text("tracker.continueNamed", {{"name", titleText}});
        again->setAccessibleName(name);
        again->setToolTip(name);
        connect(again, &QPushButton::clicked, row, [this, id = entry.id] {
            context_.tracker.send(tracker::command::Continue{.entryId = id});
        });
        line->addWidget(again);
    }
    return row;
}

}  // namespace orvanta::ui
