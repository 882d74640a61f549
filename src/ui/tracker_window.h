#pragma once

// The compact tracker: loading, a build without server settings, signed out or signed in, and
// under it the banner for a change the server refused.

#include <QWidget>

#include "tracker/snapshot.h"

class QLabel;
class QStackedLayout;

namespace orvanta::ui {

class SignedInView;
class SignedOutView;
struct ViewContext;

class TrackerWindow : public QWidget {
public:
    explicit TrackerWindow(const ViewContext& context, QWidget* parent = nullptr);
    void render(const tracker::Snapshot* snapshot);
    void renderRejection();

private:
    const ViewContext& context_;
    QStackedLayout* content_;
    QLabel* loading_;
    QLabel* notConfigured_;
    SignedOutView* signedOut_;
    SignedInView* signedIn_ = nullptr;
    QWidget* banner_;
    QLabel* rejection_;
};

}  // namespace orvanta::ui
