#include "web_pages.h"

namespace orvanta::devserver::pages {

namespace {

QByteArray page(const QString& title, const QString& body, const QString& script = {}) {
    QString html =
        QStringLiteral(
            "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<title>%1 · Orvanta</title><style>"
            "body{font-family:sans-serif;max-width:26rem;margin:4rem auto;padding:0 "
            "1rem;color:#1c2230}"
            "label{display:block;margin:.8rem 0 "
            ".2rem}input{width:100%;padding:.5rem;box-sizing:border-box}"
            "button{margin-top:1.2rem;padding:.6rem 1rem;background:#2f5bea;color:#fff;border:0;"
            "border-radius:4px;font-size:1rem}.error{color:#b3261e}</style></head><body>"
            "<h1>%1</h1>%2%3</body></html>")
            .arg(title.toHtmlEscaped(), body, script);
    return html.toUtf8();
}

}  // namespace

QByteArray home() {
    return page(QStringLiteral("Orvanta"),
                QStringLiteral("<p>This is the Orvanta development server.</p>"
                               "<p><a href=\"/signup\">Create an account</a></p>"));
}

QByteArray link() {
    // The fragment never reaches the server: the page copies nonce and client into the form.
    const QString script = QStringLiteral(
        "<script>(function(){var p=new URLSearchParams(location.hash.slice(1));"
        "document.getElementById('nonce').value=p.get('nonce')||'';"
        "document.getElementById('client').value=p.get('client')||'';"
        "if(!p.get('nonce')){document.getElementById('missing').hidden=false;}})();</script>");
    return page(
        QStringLiteral("Sign in to Orvanta"),
        QStringLiteral(
            "<p id=\"missing\" class=\"error\" hidden>This sign-in link is incomplete. "
            "Start the sign-in again from the app.</p>"
            "<form method=\"post\" action=\"/link\">"
            "<input type=\"hidden\" id=\"nonce\" name=\"nonce\">"
            "<input type=\"hidden\" id=\"client\" name=\"client\">"
            "<label for=\"email\">E-mail</label>"
            "<input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"username\" required>"
            "<label for=\"password\">Password</label>"
            "<input id=\"password\" name=\"password\" type=\"password\" "
            "autocomplete=\"current-password\" required>"
            "<button type=\"submit\">Confirm sign-in on this device</button></form>"),
        script);
}

QByteArray linked(const QString& deepLink) {
    const QString escaped = deepLink.toHtmlEscaped();
    return page(
        QStringLiteral("Signed in"),
        QStringLiteral("<p>Return to the Orvanta app to finish signing in.</p>"
                       "<p><a id=\"open\" href=\"%1\">Open Orvanta</a></p>")
            .arg(escaped),
        QStringLiteral("<script>location.href=document.getElementById('open').href;</script>"));
}

QByteArray signup() {
    return page(
        QStringLiteral("Create your Orvanta account"),
        QStringLiteral(
            "<form method=\"post\" action=\"/signup\">"
            "<label for=\"name\">Name</label><input id=\"name\" name=\"name\" "
            "autocomplete=\"name\">"
            "<label for=\"email\">E-mail</label>"
            "<input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"username\" required>"
            "<label for=\"password\">Password (at least 8 characters)</label>"
            "<input id=\"password\" name=\"password\" type=\"password\" minlength=\"8\" "
            "autocomplete=\"new-password\" required>"
            "<button type=\"submit\">Create account</button></form>"));
}

QByteArray signedUp(const QString& email) {
    return page(QStringLiteral("Account created"),
                QStringLiteral("<p>%1 can now sign in from the Orvanta app.</p>")
                    .arg(email.toHtmlEscaped()));
}

QByteArray problem(const QString& message, const QString& retry) {
    return page(QStringLiteral("Something is not right"),
                QStringLiteral("<p class=\"error\">%1</p><p><a href=\"%2\">Try again</a></p>")
                    .arg(message.toHtmlEscaped(), retry.toHtmlEscaped()));
}

}  // namespace orvanta::devserver::pages
