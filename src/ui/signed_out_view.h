#pragma once

// The pitch, the browser sign-in with its waiting text or error, and the way to an account.

#include <QWidget>

#include "tracker/snapshot.h"

class QLabel;

namespace orvanta::ui {

struct ViewContext;

class SignedOutView : public QWidget {
public:
    explicit SignedOutView(const ViewContext& context, QWidget* parent = nullptr);
    void render(const tracker::Snapshot& snapshot);

private:
    QLabel* error_;
    QLabel* waiting_;
    QWidget* signIn_;
    bool shown_ = false;
};

}  // namespace orvanta::ui
