#include "ui/signed_out_view.h"

#include <QVBoxLayout>

#include <utility>

#include "ui/catalog.h"
#include "ui/tracker_connection.h"
#include "ui/view_context.h"
#include "ui/widgets.h"

namespace orvanta::ui {

SignedOutView::SignedOutView(const ViewContext& context, QWidget* parent) : QWidget(parent) {
    TrackerConnection& tracker = context.tracker;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    column->addLayout(headingRow(context.theme, text("common.appName")));

    auto* pitch = makeLabel(text("desktop.signedOut.pitch"), TextSize::sm);
    pitch->setWordWrap(true);
    column->addWidget(pitch);

    error_ = makeLabel({}, TextSize::sm, "danger");
    error_->setWordWrap(true);
    error_->hide();
    column->addWidget(error_);

    waiting_ = makeLabel(text("desktop.signedOut.waiting"), TextSize::sm, "subtle");
    waiting_->setWordWrap(true);
    waiting_->hide();
    column->addWidget(waiting_);

    auto* signIn = new Button(text("extension.signedOut.signIn"), "primary");
    connect(signIn, &QPushButton::clicked, this,
            [&tracker] { tracker.send(tracker::command::SignIn{}); });
    column->addWidget(signIn);
    signIn_ = signIn;

    auto* create = new Button(text("extension.signedOut.create"), "link");
    connect(create, &QPushButton::clicked, this,
            [&tracker] { tracker.send(tracker::command::OpenApp{.path = "/signup"}); });
    column->addWidget(create);
    column->addStretch(1);
}

void SignedOutView::render(const tracker::Snapshot& snapshot) {
    if (snapshot.linkError) {
        const QString message = text("extension.signedOut.error." + *snapshot.linkError);
        const bool appears = error_->isHidden() || error_->text() != message;
        error_->setText(message);
        error_->show();
        if (appears) announceAlert(error_);
    } else {
        error_->hide();
    }
    waiting_->setVisible(snapshot.linkPending && !snapshot.linkError);
    // Enter or Space signs in straight away.
    if (!std::exchange(shown_, true)) signIn_->setFocus(Qt::OtherFocusReason);
}

}  // namespace orvanta::ui
