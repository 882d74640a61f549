#include "ui/tracker_window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "ui/catalog.h"
#include "ui/network_status.h"
#include "ui/signed_in_view.h"
#include "ui/signed_out_view.h"
#include "ui/tracker_connection.h"
#include "ui/view_context.h"
#include "ui/widgets.h"

namespace orvanta::ui {

namespace {

QLabel* padded(QLabel* label) {
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setContentsMargins(16, 16, 16, 16);
    return label;
}

}  // namespace

TrackerWindow::TrackerWindow(const ViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* content = new QWidget;
    content_ = new QStackedLayout(content);
    loading_ = padded(makeLabel(text("common.loading"), TextSize::sm, "subtle"));
    notConfigured_ = padded(makeLabel(text("extension.popup.notConfigured"), TextSize::sm));
    signedOut_ = new SignedOutView(context);
    content_->addWidget(loading_);
    content_->addWidget(notConfigured_);
    content_->addWidget(signedOut_);
    column->addWidget(content, 1);

    auto* bannerSpace = new QWidget;
    auto* around = new QVBoxLayout(bannerSpace);
    around->setContentsMargins(12, 0, 12, 12);
    auto* banner = new QFrame;
    banner->setProperty("banner", true);
    auto* line = new QHBoxLayout(banner);
    line->setContentsMargins(8, 8, 8, 8);
    line->setSpacing(8);
    rejection_ = makeLabel({}, TextSize::sm);
    rejection_->setWordWrap(true);
    line->addWidget(rejection_, 1);
    auto* dismiss = new Button(text("common.dismiss"), "inline");
    connect(dismiss, &QPushButton::clicked, this, [this] { context_.tracker.clearRejection(); });
    line->addWidget(dismiss, 0, Qt::AlignBottom);
    around->addWidget(banner);
    banner_ = bannerSpace;
    column->addWidget(banner_);

    // A network that comes back is a moment to sync, while this window is shown.
    connect(&context.network, &NetworkStatus::onlineChanged, this, [this](bool online) {
        if (online) context_.tracker.send(tracker::command::Sync{});
    });
    renderRejection();
}

void TrackerWindow::render(const tracker::Snapshot* snapshot) {
    using tracker::AuthState;
    const bool signedIn =
        snapshot && snapshot->configured && snapshot->auth == AuthState::signed_in;
    if (!signedIn && signedIn_) {
        // Its menu and its ticking clock go with it.
        delete signedIn_;
        signedIn_ = nullptr;
    }
    if (!snapshot || snapshot->auth == AuthState::loading) {
        content_->setCurrentWidget(loading_);
    } else if (!snapshot->configured) {
        content_->setCurrentWidget(notConfigured_);
    } else if (snapshot->auth == AuthState::signed_out) {
        signedOut_->render(*snapshot);
        content_->setCurrentWidget(signedOut_);
    } else {
        if (!signedIn_) {
            signedIn_ = new SignedInView(context_);
            content_->addWidget(signedIn_);
        }
        signedIn_->render(*snapshot);
        content_->setCurrentWidget(signedIn_);
    }
}

void TrackerWindow::renderRejection() {
    const auto code = context_.tracker.rejection();
    banner_->setVisible(code.has_value());
    if (!code) return;
    const QString reason = text("errors." + std::string(contracts::errorCodeName(*code)));
    rejection_->setText(text("extension.popup.rejected", {{"reason", reason}}));
    announceAlert(rejection_);
}

}  // namespace orvanta::ui
