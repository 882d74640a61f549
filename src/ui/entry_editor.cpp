#include "ui/entry_editor.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "contracts/datetime.h"
#include "contracts/value_types.h"
#include "ui/catalog.h"
#include "ui/timer_panel.h"
#include "ui/tracker_connection.h"
#include "ui/view_context.h"
#include "ui/widgets.h"

namespace orvanta::ui {

namespace {

constexpr int kTaskIdRole = Qt::UserRole;
constexpr int kTagIdRole = Qt::UserRole;

// Tab moves on to the next field, as in the rest of the form; the arrow keys move between the
// parts of the date and time.
class TimeField : public QDateTimeEdit {
public:
    using QDateTimeEdit::QDateTimeEdit;

protected:
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

QDateTimeEdit* timeField(const QString& name, int64_t ms) {
    auto* field = new TimeField(QDateTime::fromMSecsSinceEpoch(ms));
    field->setAccessibleName(name);
    field->setCalendarPopup(true);
    field->setDisplayFormat(QLocale::system().dateTimeFormat(QLocale::ShortFormat));
    return field;
}

std::string utcText(const QDateTimeEdit* field) {
    return contracts::formatUtc(field->dateTime().toMSecsSinceEpoch());
}

int64_t msOf(const std::string& text, int64_t fallback) {
    return contracts::parseDateTime(text).value_or(fallback);
}

}  // namespace

QString refusalText(const contracts::EntryRefusal& refusal) {
    using Reason = contracts::EntryRefusalReason;
    if (refusal.reason == Reason::required_field) {
        return text("desktop.editor.required." + refusal.field);
    }
    return text("desktop.editor.refused." +
                std::string(contracts::entryRefusalName(refusal.reason)));
}

EntryEditor::EntryEditor(const ViewContext& context, const tracker::Snapshot& snapshot,
                         std::optional<tracker::EntryView> entry, int64_t nowMs, QWidget* parent)
    : QFrame(parent), context_(context), entry_(std::move(entry)), tasks_(snapshot.tasks) {
    setProperty("panel", true);
    const bool adding = !entry_;
    const bool running = entry_ && !entry_->endAt;
    const bool readOnly = entry_ && entry_->readOnly;
    setAccessibleName(text(adding ? "desktop.editor.add" : "desktop.editor.edit"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(makeLabel(accessibleName(), TextSize::base, "text", true));

    description_ = new QLineEdit(entry_ ? QString::fromStdString(entry_->description) : QString());
    description_->setAccessibleName(text("tracker.description"));
    description_->setPlaceholderText(text("tracker.whatAreYouWorkingOn"));
    description_->setMaxLength(contracts::kDescriptionMaxLength);
    connect(description_, &QLineEdit::returnPressed, this, &EntryEditor::save);
    column->addWidget(description_);

    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(8);
    fields->setVerticalSpacing(6);
    int row = 0;
    const auto addField = [&](const QString& label, QWidget* field) {
        auto* name = makeLabel(label, TextSize::sm, "subtle");
        name->setBuddy(field);
        fields->addWidget(name, row, 0);
        fields->addWidget(field, row, 1);
        ++row;
        return name;
    };

    project_ = new Dropdown;
    project_->setAccessibleName(text("tracker.project"));
    projectModel_ = new QStandardItemModel(project_);
    project_->setModel(projectModel_);
    fillProjectModel(projectModel_, snapshot.projects);
    if (entry_ && entry_->projectId) {
        project_->setCurrentIndex(std::max(
            0, project_->findData(QString::fromStdString(*entry_->projectId), kProjectIdRole)));
    }
    addField(text("tracker.project"), project_);

    task_ = new Dropdown;
    task_->setAccessibleName(text("desktop.editor.task"));
    QLabel* taskLabel = addField(text("desktop.editor.task"), task_);
    const auto showTasks = [this, taskLabel] {
        fillTasks();
        const bool any = task_->count() > 1;
        task_->setVisible(any);
        taskLabel->setVisible(any);
    };
    showTasks();
    if (entry_ && entry_->taskId) {
        task_->setCurrentIndex(
            std::max(0, task_->findData(QString::fromStdString(*entry_->taskId), kTaskIdRole)));
    }
    connect(project_, &QComboBox::currentIndexChanged, this, showTasks);

    tags_ = new QListWidget;
    tags_->setAccessibleName(text("desktop.editor.tags"));
    for (const tracker::NamedChoice& tag : snapshot.tags) {
        auto* item = new QListWidgetItem(QString::fromStdString(tag.name), tags_);
        item->setData(kTagIdRole, QString::fromStdString(tag.id));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        const bool on = entry_ && std::find(entry_->tagIds.begin(), entry_->tagIds.end(), tag.id) !=
                                      entry_->tagIds.end();
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    tags_->setMaximumHeight(4 * tags_->fontMetrics().height() + 12);
    QLabel* tagsLabel = addField(text("desktop.editor.tags"), tags_);
    tags_->setVisible(!snapshot.tags.empty());
    tagsLabel->setVisible(!snapshot.tags.empty());

    const int64_t startMs = entry_ ? msOf(entry_->startAt, nowMs) : nowMs - 3'600'000;
    start_ = timeField(text("desktop.editor.start"), startMs);
    addField(text("desktop.editor.start"), start_);
    end_ = timeField(text("desktop.editor.end"),
                     entry_ && entry_->endAt ? msOf(*entry_->endAt, nowMs) : nowMs);
    QLabel* endLabel = addField(text("desktop.editor.end"), end_);
    end_->setVisible(!running);
    endLabel->setVisible(!running);

    billable_ = new QCheckBox(text("desktop.editor.billable"));
    billable_->setChecked(entry_ && entry_->billable);
    fields->addWidget(billable_, row, 1);
    column->addLayout(fields);

    message_ = makeLabel({}, TextSize::sm, "danger");
    message_->setWordWrap(true);
    message_->hide();
    column->addWidget(message_);
    if (running) {
        auto* note = makeLabel(text("desktop.editor.running"), TextSize::xs, "subtle");
        note->setWordWrap(true);
        column->addWidget(note);
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    if (entry_ && !readOnly) {
        delete_ = new Button(text("desktop.editor.delete"), "secondary");
        connect(delete_, &QPushButton::clicked, this, &EntryEditor::remove);
        buttons->addWidget(delete_);
    }
    buttons->addStretch(1);
    cancel_ = new Button(text("desktop.editor.cancel"), "secondary");
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (onClose) onClose();
    });
    buttons->addWidget(cancel_);
    save_ = new Button(text("desktop.editor.save"), "primary");
    connect(save_, &QPushButton::clicked, this, &EntryEditor::save);
    buttons->addWidget(save_);
    column->addLayout(buttons);
    column->addStretch(1);

    if (readOnly) {
        for (QWidget* field : std::initializer_list<QWidget*>{description_, project_, task_, tags_,
                                                              start_, end_, billable_}) {
            field->setEnabled(false);
        }
        save_->hide();
        showMessage(refusalText({*entry_->readOnly, {}}));
    }
}

void EntryEditor::fillTasks() {
    const std::optional<std::string> project = chosenProject();
    task_->clear();
    task_->addItem(text("desktop.editor.noTask"));
    for (const tracker::NamedChoice& task : tasks_) {
        if (project && task.projectId == *project) {
            task_->addItem(QString::fromStdString(task.name), QString::fromStdString(task.id));
        }
    }
}

std::optional<std::string> EntryEditor::chosenProject() const {
    const QVariant id = project_->currentData(kProjectIdRole);
    if (!id.isValid()) return std::nullopt;
    return id.toString().toStdString();
}

std::optional<std::string> EntryEditor::chosenTask() const {
    const QVariant id = task_->currentData(kTaskIdRole);
    if (!id.isValid()) return std::nullopt;
    return id.toString().toStdString();
}

std::vector<std::string> EntryEditor::chosenTags() const {
    std::vector<std::string> ids;
    for (int i = 0; i < tags_->count(); ++i) {
        if (tags_->item(i)->checkState() == Qt::Checked) {
            ids.push_back(tags_->item(i)->data(kTagIdRole).toString().toStdString());
        }
    }
    return ids;
}

void EntryEditor::save() {
    if (!save_->isVisible() || !save_->isEnabled()) return;
    const std::string description = description_->text().toStdString();
    if (!entry_) {
        context_.tracker.send(tracker::command::AddEntry{.description = description,
                                                         .projectId = chosenProject(),
                                                         .taskId = chosenTask(),
                                                         .tagIds = chosenTags(),
                                                         .billable = billable_->isChecked(),
                                                         .startAt = utcText(start_),
                                                         .endAt = utcText(end_)},
                              this, [this](const CommandOutcome& outcome) { settle(outcome); });
        save_->setEnabled(false);
        return;
    }
    // Only what was changed here: the tracker writes no more than that.
    tracker::command::EditEntry edit{.entryId = entry_->id};
    if (description != entry_->description) edit.description = description;
    if (chosenProject() != entry_->projectId) edit.projectId = chosenProject();
    if (chosenTask() != entry_->taskId) edit.taskId = chosenTask();
    std::vector<std::string> tags = chosenTags();
    if (std::set(tags.begin(), tags.end()) !=
        std::set(entry_->tagIds.begin(), entry_->tagIds.end())) {
        edit.tagIds = std::move(tags);
    }
    if (billable_->isChecked() != entry_->billable) edit.billable = billable_->isChecked();
    if (start_->dateTime().toMSecsSinceEpoch() != msOf(entry_->startAt, 0)) {
        edit.startAt = utcText(start_);
    }
    if (entry_->endAt && end_->dateTime().toMSecsSinceEpoch() != msOf(*entry_->endAt, 0)) {
        edit.endAt = utcText(end_);
    }
    save_->setEnabled(false);
    context_.tracker.send(std::move(edit), this,
                          [this](const CommandOutcome& outcome) { settle(outcome); });
}

void EntryEditor::remove() {
    if (!entry_) return;
    const bool running = !entry_->endAt;
    // A running timer is stopped by its button; deleting it asks first.
    if (running && !confirmingDelete_) {
        confirmingDelete_ = true;
        delete_->setText(text("desktop.editor.deleteRunning"));
        showMessage(text("desktop.editor.confirmRunning"));
        return;
    }
    delete_->setEnabled(false);
    context_.tracker.send(
        tracker::command::DeleteEntry{.entryId = entry_->id, .evenIfRunning = running}, this,
        [this](const CommandOutcome& outcome) {
            if (outcome.ok && onDeleted) onDeleted(*entry_);
            settle(outcome);
        });
}

void EntryEditor::settle(const CommandOutcome& outcome) {
    save_->setEnabled(true);
    if (delete_) delete_->setEnabled(true);
    if (outcome.ok) {
        if (onClose) onClose();
        return;
    }
    showMessage(outcome.refusal ? refusalText(*outcome.refusal)
                                : text("extension.popup.actionFailed"));
}

void EntryEditor::showMessage(const QString& message) {
    message_->setText(message);
    message_->show();
    announceAlert(message_);
}

QWidgetList EntryEditor::focusOrder() const {
    QWidgetList order{description_, project_, task_, tags_, start_, end_, billable_};
    if (delete_) order << delete_;
    order << cancel_ << save_;
    return order;
}

void EntryEditor::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (onClose) onClose();
        return;
    }
    // Enter saves from any field that leaves it unused; on a button it presses that button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            button->click();
        } else {
            save();
        }
        return;
    }
    QFrame::keyPressEvent(event);
}

void EntryEditor::takeFocus() {
    description_->setFocus(Qt::OtherFocusReason);
}

}  // namespace orvanta::ui
