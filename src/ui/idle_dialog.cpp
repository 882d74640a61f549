#include "ui/idle_dialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "tracker/idle.h"
#include "ui/catalog.h"
#include "ui/formatting.h"
#include "ui/tracker_connection.h"
#include "ui/view_context.h"
#include "ui/widgets.h"

namespace orvanta::ui {

namespace {

struct Choice {
    const char* key;
    const char* value;
    const char* variant;
};
constexpr std::array<Choice, 4> kChoices{{
    {"extension.idle.keep", "keep", "primary"},
    {"extension.idle.discard", "discard", "secondary"},
    {"extension.idle.discardContinue", "discard_continue", "secondary"},
    {"extension.idle.break", "break", "secondary"},
}};

QVBoxLayout* column(QWidget* widget, int spacing) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace

IdleDialog::IdleDialog(const ViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    layout->addLayout(headingRow(context.theme, text("extension.idle.title")));

    loading_ = makeLabel(text("common.loading"), TextSize::sm, "subtle");
    layout->addWidget(loading_);

    nothing_ = new QWidget;
    auto* nothing = column(nothing_, 16);
    auto* nothingText = makeLabel(text("extension.idle.nothing"), TextSize::sm);
    nothingText->setWordWrap(true);
    nothing->addWidget(nothingText);
    // The desktop leaves the dialog through the next snapshot: closing has nothing to run.
    nothing->addWidget(new Button(text("extension.idle.close"), "secondary"));
    layout->addWidget(nothing_);

    away_ = new QWidget;
    auto* away = column(away_, 16);
    body_ = makeLabel({}, TextSize::sm);
    body_->setWordWrap(true);
    away->addWidget(body_);
    entry_ = new ElidedLabel;
    setTextStyle(entry_, TextSize::sm, "text", true);
    away->addWidget(entry_);
    auto* buttons = column(new QWidget, 8);
    for (size_t i = 0; i < kChoices.size(); ++i) {
        choices_[i] = new Button(text(kChoices[i].key), kChoices[i].variant);
        connect(choices_[i], &QPushButton::clicked, this,
                [this, value = kChoices[i].value] { choose(value); });
        buttons->addWidget(choices_[i]);
    }
    away->addWidget(buttons->parentWidget());
    failure_ = makeLabel(text("extension.popup.actionFailed"), TextSize::sm, "danger");
    failure_->hide();
    away->addWidget(failure_);
    layout->addWidget(away_);
    layout->addStretch(1);
    render(nullptr);
}

void IdleDialog::render(const tracker::Snapshot* snapshot) {
    std::optional<tracker::IdleRecord> idle;
    if (snapshot && snapshot->idle) idle = tracker::IdleRecord::fromJson(*snapshot->idle);
    const bool resolvable = idle && idle->returnMs && snapshot->running;
    loading_->setVisible(!snapshot);
    nothing_->setVisible(snapshot && !resolvable);
    away_->setVisible(resolvable);
    if (!resolvable) return;

    const int64_t awayS = std::max<int64_t>(0, (*idle->returnMs - idle->idleStartMs) / 1000);
    body_->setText(text("extension.idle.body", {{"from", formatTimeOfDay(idle->idleStartMs)},
                                                {"to", formatTimeOfDay(*idle->returnMs)},
                                                {"duration", formatDuration(double(awayS))}}));
    const std::string& description = snapshot->running->description;
    entry_->setFullText(description.empty() ? text("tracker.noDescription")
                                            : QString::fromStdString(description));
    // Enter or Space keeps the time; queued, as the dialog is shown only after this.
    if (!std::exchange(focused_, true)) {
        QMetaObject::invokeMethod(
            choices_[0], [keep = choices_[0]] { keep->setFocus(Qt::OtherFocusReason); },
            Qt::QueuedConnection);
    }
}

void IdleDialog::choose(const char* choice) {
    setBusy(true);
    failure_->hide();
    context_.tracker.send(tracker::command::ResolveIdle{.choice = choice}, this, [this](bool ok) {
        setBusy(false);
        if (ok) return;
        failure_->show();
        announceAlert(failure_);
    });
}

void IdleDialog::setBusy(bool busy) {
    for (auto* button : choices_) button->setEnabled(!busy);
}

}  // namespace orvanta::ui
