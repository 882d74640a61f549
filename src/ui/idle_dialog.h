#pragma once

// Asks what to do with the time the user was away while a timer ran.

#include <QWidget>

#include <array>

#include "tracker/snapshot.h"

class QLabel;
class QPushButton;

namespace orvanta::ui {

class Button;
class ElidedLabel;
struct ViewContext;

class IdleDialog : public QWidget {
public:
    explicit IdleDialog(const ViewContext& context, QWidget* parent = nullptr);
    // Nothing yet before the first snapshot.
    void render(const tracker::Snapshot* snapshot);

private:
    void choose(const char* choice);
    void setBusy(bool busy);

    const ViewContext& context_;
    QLabel* loading_;
    QWidget* nothing_;
    QWidget* away_;
    QLabel* body_;
    ElidedLabel* entry_;
    std::array<Button*, 4> choices_{};
    QLabel* failure_;
    bool focused_ = false;
};

}  // namespace orvanta::ui
