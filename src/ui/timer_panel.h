#pragma once

// Where the user types what they work on, picks a project and starts or stops the timer. The
// panel's draft, pick and failure live only as long as the panel is shown.

#include <QFrame>

#include <functional>
#include <optional>
#include <string>

#include "tracker/tracker_service.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QStandardItemModel;

namespace orvanta::ui {

class Button;
class FigureText;
struct ViewContext;

// The picker's entries: "No project", then client groups in collation order, then the
// projects without a client (grouped only when there are client groups).
struct PickerEntry {
    enum class Kind { none, group, project };
    Kind kind;
    QString label;
    std::string projectId;  // project
};
std::vector<PickerEntry> pickerEntries(const std::vector<tracker::ProjectChoice>& projects);

// The role of a project item that holds its id.
inline constexpr int kProjectIdRole = Qt::UserRole;
// Fills a picker's model with `pickerEntries`, the groups as headings no one can choose.
void fillProjectModel(QStandardItemModel* model,
                      const std::vector<tracker::ProjectChoice>& projects);

class TimerPanel : public QFrame {
public:
    explicit TimerPanel(const ViewContext& context, QWidget* parent = nullptr);
    void render(const tracker::Snapshot& snapshot);
    void showTime(int64_t nowMs);
    QWidgetList focusOrder() const;

    // The running timer's elapsed time was chosen, to correct its entry.
    std::function<void(const tracker::EntryView&)> onEditRunning;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void press();
    void leaveField();
    void pickProject(int index);
    void send(tracker::Command command);
    void setFailed(bool failed);
    void renderPicker(const tracker::Snapshot& snapshot);
    void renderButton(bool running);
    bool isProject(const std::optional<std::string>& id) const;

    const ViewContext& context_;
    QLineEdit* description_;
    FigureText* elapsed_;
    QComboBox* picker_;
    QStandardItemModel* projectModel_;
    Button* startStop_;
    QLabel* failure_;

    std::optional<std::string> picked_;
    std::optional<tracker::EntryView> running_;
    std::vector<tracker::ProjectChoice> projects_;
    bool rendered_ = false;
    // The field takes the focus once the panel is on screen: a hidden widget cannot hold it.
    bool focusWhenShown_ = false;
};

}  // namespace orvanta::ui
