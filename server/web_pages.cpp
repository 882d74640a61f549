/*
 * Builds the complete HTML of the sign-in, sign-up and result pages, and the security policy that
 * lets a browser run them. The page functions compose a body and hand it to one template function,
 * which adds the head, the inline style, the logo and at most one inline script. The policy is
 * hashed from the same constants that the template embeds, so editing the style or a script
 * updates both together. Nothing here handles requests or keeps state beyond the policy text,
 * which is built once.
 */
#include "web_pages.h"

#include <QCryptographicHash>

namespace orvanta::devserver::pages {

namespace {

// The pages' only style and scripts: the policy allows exactly these by their hashes. The style
// speaks the program's visual language: its colour roles in light and dark (src/ui/style.cpp),
// IBM Plex from this server, its buttons and fields.
constexpr char kStyle[] =
    "@font-face{font-family:'IBM Plex Sans';font-weight:400;"
    "src:url(/fonts/IBMPlexSans_400Regular.ttf)}"
    "@font-face{font-family:'IBM Plex Sans';font-weight:600;"
    "src:url(/fonts/IBMPlexSans_600SemiBold.ttf)}"
    ":root{color-scheme:light dark;--bg:#efede8;--surface:#fff;--text:#1f2124;"
    "--line:#dcd9d2;--accent:#ffc531;--accent-text:#1f2124;--accent-hover:#f2bb2f;"
    "--link:#1f2124;--focus:#1f2124;--danger:#b42318;--logo-block:#1f2124;--logo-wedge:#ffc531}"
    "@media (prefers-color-scheme:dark){:root{--bg:#141517;--surface:#1e2023;--text:#eceae4;"
    "--line:#2d2f33;--accent-text:#141517;--link:#ffd466;"
    "--focus:#ffc531;--danger:#f87171;--logo-block:#ffc531;--logo-wedge:#141517}}"
    "*{box-sizing:border-box}"
    "body{margin:0;background:var(--bg);color:var(--text);"
    "font:16px/1.5 'IBM Plex Sans',system-ui,sans-serif}"
    "main{max-width:26rem;margin:0 auto;padding:3rem 1.25rem}"
    ".brand{display:flex;align-items:center;gap:.5rem;margin:0 0 1.5rem;font-size:20px;"
    "font-weight:600}"
    ".brand svg{width:32px;height:32px}.block{fill:var(--logo-block)}"
    ".wedge{fill:var(--logo-wedge)}"
    ".panel{background:var(--surface);border:1px solid var(--line);border-radius:12px;"
    "padding:1.5rem}"
    "h1{margin:0 0 1rem;font-size:20px;font-weight:600;line-height:1.3}p{margin:0 0 1rem}"
    "label{display:block;margin:1rem 0 .375rem;font-size:14px;font-weight:600}"
    "input{width:100%;min-height:40px;padding:8px 12px;border:1px solid var(--line);"
    "border-radius:10px;background:var(--surface);color:var(--text);font:inherit;font-size:14px}"
    "button,.button{display:block;width:100%;min-height:40px;margin-top:1.5rem;padding:9px 16px;"
    "border:0;border-radius:10px;background:var(--accent);color:var(--accent-text);font:inherit;"
    "font-size:14px;font-weight:600;text-align:center;text-decoration:none;cursor:pointer}"
    "button:hover,.button:hover{background:var(--accent-hover)}"
    "a{color:var(--link);font-weight:600}"
    ":focus-visible{outline:2px solid var(--focus);outline-offset:2px}"
    ".error{color:var(--danger)}";

// The fragment never reaches the server: the page copies nonce and client into the form.
constexpr char kLinkScript[] =
    "(function(){var p=new URLSearchParams(location.hash.slice(1));"
    "document.getElementById('nonce').value=p.get('nonce')||'';"
    "document.getElementById('client').value=p.get('client')||'';"
    "if(!p.get('nonce')){document.getElementById('missing').hidden=false;}})();";
// Reads the target back from the anchor with the id `open`, so the address is written into the
// page once and this text stays constant. A script with a value inserted would no longer match its
// hash in the policy.
constexpr char kOpenScript[] = "location.href=document.getElementById('open').href;";

// The program's mark: a rounded block with a quarter disc from straight up to straight right.
constexpr char kLogo[] =
    "<svg viewBox=\"0 0 32 32\" aria-hidden=\"true\">"
    "<rect class=\"block\" x=\"3\" y=\"3\" width=\"26\" height=\"26\" rx=\"5\"/>"
    "<path class=\"wedge\" d=\"M16 16V6A10 10 0 0 1 26 16Z\"/></svg>";

// Only the title is escaped here; `body` goes in as markup, so callers must escape the values they
// put into it. All five arguments are given to one `arg` call, which substitutes in a single pass:
// a `%20` or `%1` inside the body or the style stays as it is. The script comes after the main
// element because it looks up elements by id as soon as it runs. With a null `script` no script
// element is written.
QByteArray page(const QString& title, const QString& body, const char* script = nullptr) {
    QString html =
        QStringLiteral(
            "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<meta name=\"color-scheme\" content=\"light dark\">"
            "<title>%1 · Orvanta</title><style>%2</style></head><body><main>"
            "<div class=\"brand\">%3Orvanta</div><div class=\"panel\"><h1>%1</h1>%4</div>"
            "</main>%5</body></html>")
            .arg(title.toHtmlEscaped(), QLatin1String(kStyle), QLatin1String(kLogo), body,
                 script ? QStringLiteral("<script>%1</script>").arg(QLatin1String(script))
                        : QString());
    // The bytes must be UTF-8, as the charset in the head declares.
    return html.toUtf8();
}

// A browser hashes the exact bytes between the opening and closing tags. The template must
// therefore add no space or line break around the style or script, and those constants must stay
// ASCII: they are read as Latin-1 and sent as UTF-8, which would change any other character and so
// the hash.
QByteArray hashSource(const char* text) {
    return "'sha256-" +
           QCryptographicHash::hash(QByteArrayView(text), QCryptographicHash::Sha256).toBase64() +
           "'";
}

}  // namespace

// Built on the first call and reused. A further inline script must have its hash added here, or
// the browser will not run it. The hashes cover style and script elements, not style attributes or
// inline event handlers, so the markup uses classes and ids instead.
QByteArray contentSecurityPolicy() {
    // A sign-in ends in a redirect to the app's own scheme, which the form's policy must allow.
    static const QByteArray policy = "default-src 'none'; style-src " + hashSource(kStyle) +
                                     "; script-src " + hashSource(kLinkScript) + ' ' +
                                     hashSource(kOpenScript) +
                                     "; font-src 'self'; form-action 'self' orvanta:; "
                                     "frame-ancestors 'none'; base-uri 'none'";
    return policy;
}

QByteArray home() {
    return page(QStringLiteral("Orvanta"),
                QStringLiteral("<p>This is the Orvanta development server.</p>"
                               "<p><a href=\"/signup\">Create an account</a></p>"));
}

// The two hidden inputs start empty and are filled by the script, which finds them by id. A
// fragment of `#nonce=a&client=b` gives `a` and `b`; without a nonce the script reveals the
// `missing` paragraph, while a missing client just leaves its field empty.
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
    // Keeps quotes in the link from ending the `href` attribute. The browser undoes the escaping
    // when it parses the page, so the script reads the original link.
    const QString escaped = deepLink.toHtmlEscaped();
    // The button stays as the manual way on when the browser does not follow the script's
    // navigation.
    return page(QStringLiteral("Signed in"),
                QStringLiteral("<p>Return to the Orvanta app to finish signing in.</p>"
                               "<a id=\"open\" class=\"button\" href=\"%1\">Open Orvanta</a>")
                    .arg(escaped),
                kOpenScript);
}

// `required` and `minlength` are checked by the browser before it sends the form, so the posted
// values may still break them. The name is optional and can arrive empty. The length stands in
// both the label and the attribute, which must change together.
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

// The address is text from a user and the template takes the body as markup, so it is escaped
// here.
QByteArray signedUp(const QString& email) {
    return page(QStringLiteral("Account created"),
                QStringLiteral("<p>%1 can now sign in from the Orvanta app.</p>")
                    .arg(email.toHtmlEscaped()));
}

// Both values go through one `arg` call, so a message that contains `%2` is shown as written; with
// chained calls the retry path would replace it.
QByteArray problem(const QString& message, const QString& retry) {
    return page(QStringLiteral("Something is not right"),
                QStringLiteral("<p class=\"error\">%1</p><p><a href=\"%2\">Try again</a></p>")
                    .arg(message.toHtmlEscaped(), retry.toHtmlEscaped()));
}

}  // namespace orvanta::devserver::pages
