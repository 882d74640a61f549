#include "web_pages.h"

#include <QCryptographicHash>

namespace orvanta::devserver::pages {

namespace {

// The pages' only style and scripts: the policy allows exactly these by their hashes.
constexpr char kStyle[] =
    "body{font-family:sans-serif;max-width:26rem;margin:4rem auto;padding:0 1rem;color:#1c2230}"
    "label{display:block;margin:.8rem 0 .2rem}input{width:100%;padding:.5rem;"
    "box-sizing:border-box}button{margin-top:1.2rem;padding:.6rem 1rem;background:#2f5bea;"
    "color:#fff;border:0;border-radius:4px;font-size:1rem}.error{color:#b3261e}";
// The fragment never reaches the server: the page copies nonce and client into the form.
constexpr char kLinkScript[] =
    "(function(){var p=new URLSearchParams(location.hash.slice(1));"
    "document.getElementById('nonce').value=p.get('nonce')||'';"
    "document.getElementById('client').value=p.get('client')||'';"
    "if(!p.get('nonce')){document.getElementById('missing').hidden=false;}})();";
constexpr char kOpenScript[] = "location.href=document.getElementById('open').href;";

QByteArray page(const QString& title, const QString& body, const char* script = nullptr) {
    QString html =
        QStringLiteral(
            "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<title>%1 · Orvanta</title><style>%2</style></head><body><h1>%1</h1>%3%4</body>"
            "</html>")
            .arg(title.toHtmlEscaped(), QLatin1String(kStyle), body,
                 script ? QStringLiteral("<script>%1</script>").arg(QLatin1String(script))
                        : QString());
    return html.toUtf8();
}

QByteArray hashSource(const char* text) {
    return "'sha256-" +
           QCryptographicHash::hash(QByteArrayView(text), QCryptographicHash::Sha256).toBase64() +
           "'";
}

}  // namespace

QByteArray contentSecurityPolicy() {
    // A sign-in ends in a redirect to the app's own scheme, which the form's policy must allow.
    static const QByteArray policy = "default-src 'none'; style-src " + hashSource(kStyle) +
                                     "; script-src " + hashSource(kLinkScript) + ' ' +
                                     hashSource(kOpenScript) +
                                     "; form-action 'self' orvanta:; frame-ancestors 'none'; "
                                     "base-uri 'none'";
    return policy;
}

QByteArray home() {
    return page(QStringLiteral("Orvanta"),
                QStringLiteral("<p>This is the Orvanta development server.</p>"
                               "<p><a href=\"/signup\">Create an account</a></p>"));
}

QByteArray link() {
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
        kLinkScript);
}

QByteArray linked(const QString& deepLink) {
    const QString escaped = deepLink.toHtmlEscaped();
    return page(QStringLiteral("Signed in"),
                QStringLiteral("<p>Return to the Orvanta app to finish signing in.</p>"
                               "<p><a id=\"open\" href=\"%1\">Open Orvanta</a></p>")
                    .arg(escaped),
                kOpenScript);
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
