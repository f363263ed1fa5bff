#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

// A real browser on a web interface of loopback: headless Chromium in a private profile, driven step by step by
// tests/integration/browser/webdriver.py. Every step answers with what the browser then holds: its address,
// document.title, the page's text and document, the console entries since the step before and the kept session.
// A step that fails or does not answer within its bound gives "ok": false with an "error".
class CBrowserSession final
{
public:
    static constexpr int STEP_WAIT_MS = 60000; // the script bounds its own waits to 20 s; this covers a slow start

    // base: "http://127.0.0.1:<port>". A launcher runs the browser elsewhere (in a network namespace: its own
    // loopback); it must exec the script.
    explicit CBrowserSession(const QString& base, const QStringList& launcher = {});
    ~CBrowserSession();
    CBrowserSession(const CBrowserSession&) = delete;
    CBrowserSession& operator=(const CBrowserSession&) = delete;

    // Whether the browser came up; otherwise Errors() says why.
    bool IsStarted() const { return started; }
    QString Errors() const;

    QJsonObject Step(const QJsonObject& step);
    QJsonObject Login(const QString& password);
    QJsonObject Open(const QString& path);
    // "/?ses=<the session of the last login>&w=<w><more>".
    QJsonObject Page(const QString& w, const QString& more = {});
    QJsonObject Click(const QString& css);
    QJsonObject ClickLink(const QString& text);
    // Form fields by name: text, a bool for a checkbox, an option's value for a select; then the submit button.
    QJsonObject Fill(const QVariantMap& fields, const QString& submitCss = {});
    QJsonObject Script(const QString& js);
    QJsonObject Screenshot(const QString& file, const QString& css = {});
    QJsonObject WaitForReload(int timeoutMs);
    QString Session() const { return session; }

private:
    QTemporaryDir profile;
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray pending;
    QString session;
    bool started = false;
};

// The console entries of an answer at level SEVERE: script errors and resources that failed to load.
QStringList BrowserErrors(const QJsonObject& answer);
// The texts of the page the browser shows whose computed colour has less than 4.5:1 contrast against the
// background they stand on (the first opaque one up the tree), each as "<tag>.<class> "<text>" <ratio>".
QStringList LowContrastTexts(CBrowserSession& browser);
// The "[Name]" markers a page's document still holds.
QStringList LeftMarkers(const QString& html);
