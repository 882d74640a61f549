#pragma once

// An entry opened to correct it, or a new one for time already spent: a view of the window,
// not a dialog over it. Saving writes only what was changed; Cancel and Escape leave the entry
// as it was. What the workspace keeps from being changed opens read-only and says why.

#include <QFrame>

#include <functional>
#include <optional>

#include "tracker/snapshot.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QStandardItemModel;

namespace orvanta::ui {

class Button;
struct CommandOutcome;
struct ViewContext;

// The words for a refusal of the workspace's rules.
QString refusalText(const contracts::EntryRefusal& refusal);

class EntryEditor : public QFrame {
public:
    // `entry` to correct, or none to add one in the default workspace of `snapshot`.
    EntryEditor(const ViewContext& context, const tracker::Snapshot& snapshot,
                std::optional<tracker::EntryView> entry, int64_t nowMs, QWidget* parent = nullptr);

    QWidgetList focusOrder() const;
    // Puts the keyboard on the first field, once the editor is on screen.
    void takeFocus();

    std::function<void()> onClose;
    // The entry was deleted; the window offers to bring it back.
    std::function<void(const tracker::EntryView&)> onDeleted;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void save();
    void remove();
    void settle(const CommandOutcome& outcome);
    void showMessage(const QString& message);
    void fillTasks();
    std::optional<std::string> chosenProject() const;
    std::optional<std::string> chosenTask() const;
    std::vector<std::string> chosenTags() const;

    const ViewContext& context_;
    std::optional<tracker::EntryView> entry_;
    std::vector<tracker::NamedChoice> tasks_;
    QLineEdit* description_;
    QComboBox* project_;
    QStandardItemModel* projectModel_;
    QComboBox* task_;
    QListWidget* tags_;
    QCheckBox* billable_;
    QDateTimeEdit* start_;
    QDateTimeEdit* end_;
    QLabel* message_;
    Button* save_;
    Button* cancel_;
    Button* delete_ = nullptr;
    bool confirmingDelete_ = false;
};

}  // namespace orvanta::ui
