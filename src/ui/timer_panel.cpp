#include "ui/timer_panel.h"

#include <QCollator>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <utility>

#include "contracts/value_types.h"
#include "ui/catalog.h"
#include "ui/entry_time.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/tracker_connection.h"
#include "ui/view_context.h"
#include "ui/widgets.h"

namespace orvanta::ui {

namespace {
constexpr int kStartStopWidth = 96;
}  // namespace

std::vector<PickerEntry> pickerEntries(const std::vector<tracker::ProjectChoice>& projects) {
    std::vector<PickerEntry> entries{{PickerEntry::Kind::none, text("tracker.noProject"), {}}};
    std::vector<QString> clients;
    std::map<QString, std::vector<const tracker::ProjectChoice*>> byClient;
    std::vector<const tracker::ProjectChoice*> clientless;
    for (const auto& project : projects) {
        if (!project.clientName || project.clientName->empty()) {
            clientless.push_back(&project);
            continue;
        }
        const QString client = QString::fromStdString(*project.clientName);
        auto& group = byClient[client];
        if (group.empty()) clients.push_back(client);
        group.push_back(&project);
    }
    QCollator collator;
    std::stable_sort(clients.begin(), clients.end(), [&](const QString& a, const QString& b) {
        return collator.compare(a, b) < 0;
    });
    const auto addProjects = [&](const std::vector<const tracker::ProjectChoice*>& group) {
        for (const auto* project : group) {
            entries.push_back(
                {PickerEntry::Kind::project, QString::fromStdString(project->name), project->id});
        }
    };
    for (const QString& client : clients) {
        entries.push_back({PickerEntry::Kind::group, client, {}});
        addProjects(byClient[client]);
    }
    if (!clientless.empty() && !clients.empty()) {
        entries.push_back({PickerEntry::Kind::group, text("projects.noClient"), {}});
    }
    addProjects(clientless);
    return entries;
}

TimerPanel::TimerPanel(const ViewContext& context, QWidget* parent)
    : QFrame(parent), context_(context) {
    setProperty("panel", true);
    setAccessibleName(text("tracker.timerBar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    description_ = new QLineEdit;
    description_->setProperty("borderless", true);
    description_->setAccessibleName(text("tracker.description"));
    description_->setPlaceholderText(text("tracker.whatAreYouWorkingOn"));
    description_->setMaxLength(contracts::kDescriptionMaxLength);
    description_->installEventFilter(this);
    connect(description_, &QLineEdit::returnPressed, this, &TimerPanel::press);
    first->addWidget(description_, 1);
    elapsed_ = new FigureText(TextSize::lg, QStringLiteral("00:00:00"));
    // Chosen while a timer runs, it opens the entry to correct when it started.
    elapsed_->setAccessibleDescription(text("desktop.editor.edit"));
    elapsed_->installEventFilter(this);
    first->addWidget(elapsed_);
    column->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    picker_ = new Dropdown;
    picker_->setAccessibleName(text("tracker.project"));
    projectModel_ = new QStandardItemModel(picker_);
    picker_->setModel(projectModel_);
    connect(picker_, &QComboBox::activated, this, &TimerPanel::pickProject);
    second->addWidget(picker_, 1);
    startStop_ = new Button({}, "primary");
    startStop_->setFixedWidth(kStartStopWidth);
    startStop_->setIconSize(QSize(14, 14));
    connect(startStop_, &QPushButton::clicked, this, &TimerPanel::press);
    second->addWidget(startStop_);
    column->addLayout(second);

    failure_ = makeLabel(text("extension.popup.actionFailed"), TextSize::sm, "danger");
    failure_->hide();
    column->addWidget(failure_);

    connect(&context.theme, &Theme::changed, this, [this] { renderButton(running_.has_value()); });
}

void TimerPanel::render(const tracker::Snapshot& snapshot) {
    const auto& running = snapshot.running;
    const bool entryChanged =
        !rendered_ || running.has_value() != running_.has_value() ||
        (running && (running->id != running_->id || running->description != running_->description));
    if (entryChanged) {
        description_->setText(running ? QString::fromStdString(running->description) : QString());
    }
    if (!rendered_ && !running) {
        focusWhenShown_ = true;
        if (isVisible()) showEvent(nullptr);
    }
    rendered_ = true;
    running_ = running;
    elapsed_->setFocusPolicy(running ? Qt::StrongFocus : Qt::NoFocus);
    elapsed_->setCursor(running ? Qt::PointingHandCursor : Qt::ArrowCursor);
    elapsed_->setToolTip(running ? text("desktop.editor.edit") : QString());
    renderPicker(snapshot);
    renderButton(running.has_value());
    startStop_->setEnabled(snapshot.workspaceId.has_value() || running.has_value());
}

void fillProjectModel(QStandardItemModel* model,
                      const std::vector<tracker::ProjectChoice>& projects) {
    model->clear();
    for (const PickerEntry& entry : pickerEntries(projects)) {
        auto* item = new QStandardItem(entry.label);
        if (entry.kind == PickerEntry::Kind::group) {
            // A heading, as an option group: shown, never chosen.
            item->setFlags(Qt::NoItemFlags);
            QFont bold = item->font();
            bold.setWeight(QFont::DemiBold);
            item->setFont(bold);
        } else if (entry.kind == PickerEntry::Kind::project) {
            item->setData(QString::fromStdString(entry.projectId), kProjectIdRole);
        }
        model->appendRow(item);
    }
}

void TimerPanel::renderPicker(const tracker::Snapshot& snapshot) {
    if (snapshot.projects != projects_ || projectModel_->rowCount() == 0) {
        projects_ = snapshot.projects;
        fillProjectModel(projectModel_, projects_);
    }
    const std::optional<std::string> shown = running_ ? running_->projectId : picked_;
    int index = 0;
    if (isProject(shown)) {
        index = picker_->findData(QString::fromStdString(*shown), kProjectIdRole);
    }
    picker_->setCurrentIndex(std::max(index, 0));
}

void TimerPanel::renderButton(bool running) {
    startStop_->setText(text(running ? "tracker.stop" : "tracker.start"));
    const auto& palette = context_.theme.palette();
    startStop_->setIcon(running ? strokeIcon(IconShape::stop, palette.bg, 14)
                                : strokeIcon(IconShape::play, palette.accentText, 14));
    const char* variant = running ? "dark" : "primary";
    if (startStop_->property("variant").toByteArray() != variant) {
        setButtonVariant(startStop_, variant);
        restyle(startStop_);
    }
}

QWidgetList TimerPanel::focusOrder() const {
    // The running time takes the focus only while a timer runs.
    if (running_) return {description_, elapsed_, picker_, startStop_};
    return {description_, picker_, startStop_};
}

void TimerPanel::showTime(int64_t nowMs) {
    const int64_t seconds = running_ ? elapsedSeconds(*running_, nowMs) : 0;
    const QString shown = formatDuration(double(seconds), DurationFormat::hoursMinutesSeconds);
    elapsed_->setText(shown);
    elapsed_->setAccessibleName(running_ ? text("extension.popup.elapsed") + ' ' + shown
                                         : QString());
}

bool TimerPanel::isProject(const std::optional<std::string>& id) const {
    return id && std::any_of(projects_.begin(), projects_.end(),
                             [&](const auto& project) { return project.id == *id; });
}

void TimerPanel::press() {
    if (running_) {
        picked_.reset();
        send(tracker::command::Stop{});
        return;
    }
    send(tracker::command::Start{
        .description = description_->text().toStdString(),
        .projectId = isProject(picked_) ? picked_ : std::nullopt,
    });
}

void TimerPanel::leaveField() {
    if (!running_) return;
    const QString draft = description_->text();
    if (draft.trimmed() == QString::fromStdString(running_->description)) return;
    tracker::command::EditRunning edit;
    edit.description = draft.toStdString();
    send(edit);
}

void TimerPanel::pickProject(int index) {
    const QVariant id = picker_->itemData(index, kProjectIdRole);
    std::optional<std::string> chosen;
    if (id.isValid()) chosen = id.toString().toStdString();
    if (running_) {
        if (chosen == running_->projectId) return;
        tracker::command::EditRunning edit;
        edit.projectId = std::make_optional(chosen);
        send(edit);
    } else {
        picked_ = chosen;
    }
}

void TimerPanel::send(tracker::Command command) {
    setFailed(false);
    context_.tracker.send(std::move(command), this, [this](bool ok) {
        if (!ok) setFailed(true);
    });
}

void TimerPanel::setFailed(bool failed) {
    if (failed == failure_->isVisible()) return;
    failure_->setVisible(failed);
    if (failed) announceAlert(failure_);
}

void TimerPanel::showEvent(QShowEvent* event) {
    if (event) QFrame::showEvent(event);
    // Queued: the page switch that shows the panel moves the focus to its own first control
    // right after this.
    if (std::exchange(focusWhenShown_, false)) {
        QMetaObject::invokeMethod(
            description_, [field = description_] { field->setFocus(Qt::OtherFocusReason); },
            Qt::QueuedConnection);
    }
}

bool TimerPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == description_) {
        if (event->type() == QEvent::FocusOut) {
            leaveField();
        } else if (event->type() == QEvent::KeyPress &&
                   static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            if (!running_ && !description_->text().isEmpty()) description_->clear();
            return true;
        }
    }
    // The running timer's time opens its entry, to correct when it started.
    if (watched == elapsed_ && running_ && onEditRunning) {
        const bool chosen = event->type() == QEvent::MouseButtonRelease ||
                            (event->type() == QEvent::KeyPress &&
                             (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return ||
                              static_cast<QKeyEvent*>(event)->key() == Qt::Key_Enter ||
                              static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space));
        if (chosen) {
            onEditRunning(*running_);
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace orvanta::ui
