/*
 * Drives a browser through a Python script, with one line of JSON for each step on its standard
 * input and one line back on its standard output. The public actions only build a step object;
 * Step sends it, waits for the answer and keeps the session that came with it. Steps are strictly
 * one at a time, since an answer is matched to its step by order alone. The free functions at the
 * end search an answer, the page shown or a document for faults that a test can compare with an
 * empty list.
 */
#include "TestPaths.h"
#include "integration/BrowserSession.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QRegularExpression>

#include <csignal>

namespace
{
const QString SCRIPT = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/browser/webdriver.py");

// Has the same "ok" and "error" keys as the script's own failures, so callers test one shape
// whoever failed.
QJsonObject Failure(const QString& op, const QString& error)
{
    return QJsonObject{{QStringLiteral("op"), op}, {QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}
} // namespace

CBrowserSession::CBrowserSession(const QString& base, const QStringList& launcher)
{
    // With an empty launcher the command begins with python3 itself; otherwise the launcher is the
    // program and python3 becomes one of its arguments.
    const QStringList command = launcher + QStringList{QStringLiteral("/usr/bin/python3"), SCRIPT,
                                                       QStringLiteral("--base"), base, QStringLiteral("--profile"),
                                                       profile.path()};
    process->setProgram(command.front());
    process->setArguments(command.mid(1));
    process->start();
    // On a failed start the object stays usable: started remains false and later steps answer with
    // a failure.
    if (!process->waitForStarted(STEP_WAIT_MS))
        return;
    // The first line says whether the browser came up.
    started = Step({}).value(QStringLiteral("ok")).toBool();
}

CBrowserSession::~CBrowserSession()
{
    if (process->state() == QProcess::NotRunning)
        return;
    // End of input comes first, so that the script has a chance to close the browser itself before
    // force is used.
    process->closeWriteChannel();
    // The negative id below signals the whole group; killing the script alone could leave the
    // driver and the browser running. It relies on the launcher having execed the script, so that
    // processId() is the group's leader.
    if (!process->waitForFinished(STEP_WAIT_MS))
    {
        // The script leads a process group of its own with the driver and the browser.
        ::kill(-pid_t(process->processId()), SIGKILL);
        // Collects the killed process before QProcess is destroyed. The profile is declared ahead
        // of the process, so its folder is removed after the process object is gone.
        process->waitForFinished(STEP_WAIT_MS);
    }
}

QString CBrowserSession::Errors() const
{
    // Reading drains the channel: a second call gives only newer text, and a step that got no
    // answer has already moved the text into its error.
    return QString::fromUtf8(process->readAllStandardError());
}

QJsonObject CBrowserSession::Step(const QJsonObject& step)
{
    const QString op = step.value(QStringLiteral("op")).toString();
    // An empty step writes nothing and only reads, which is how the constructor takes the unasked
    // first line.
    if (!step.isEmpty())
    {
        if (process->state() != QProcess::Running)
            return Failure(op, QStringLiteral("the browser is not running"));
        process->write(QJsonDocument(step).toJson(QJsonDocument::Compact) + '\n');
    }
    // One deadline covers the whole step, however many pieces the answer arrives in.
    const QDeadlineTimer deadline(STEP_WAIT_MS);
    qsizetype end = -1;
    while ((end = pending.indexOf('\n')) < 0)
    {
        // A script that has ended may still have left output to read, so its end counts only when
        // no bytes are waiting.
        if (deadline.hasExpired() || (process->state() != QProcess::Running && process->bytesAvailable() == 0))
            return Failure(op, QStringLiteral("no answer: ") + QString::fromUtf8(process->readAllStandardError()));
        // The lower bound of 1 ms covers a deadline that runs out just after the check above.
        process->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        pending += process->readAllStandardOutput();
    }
    const QJsonObject answer = QJsonDocument::fromJson(pending.left(end)).object();
    // Bytes behind the newline stay for the next step.
    pending.remove(0, end + 1);
    // Answers without a session leave the last one in place.
    if (answer.value(QStringLiteral("session")).isString())
        session = answer.value(QStringLiteral("session")).toString();
    // A line that does not parse gives an empty object, and so does a bare {}; both are reported
    // as failures.
    return answer.isEmpty() ? Failure(op, QStringLiteral("an answer that is not JSON")) : answer;
}

QJsonObject CBrowserSession::Login(const QString& password)
{
    return Step({{QStringLiteral("op"), QStringLiteral("login")}, {QStringLiteral("password"), password}});
}

QJsonObject CBrowserSession::Open(const QString& path)
{
    return Step({{QStringLiteral("op"), QStringLiteral("open")}, {QStringLiteral("path"), path}});
}

QJsonObject CBrowserSession::Page(const QString& w, const QString& more)
{
    // The session is not passed on here: the script puts its own into the address.
    return Step(
        {{QStringLiteral("op"), QStringLiteral("page")}, {QStringLiteral("w"), w}, {QStringLiteral("more"), more}});
}

QJsonObject CBrowserSession::Click(const QString& css)
{
    return Step({{QStringLiteral("op"), QStringLiteral("click")}, {QStringLiteral("css"), css}});
}

QJsonObject CBrowserSession::ClickLink(const QString& text)
{
    // Shares the "click" operation with Click; the key, "link" or "css", tells the script how to
    // find the element.
    return Step({{QStringLiteral("op"), QStringLiteral("click")}, {QStringLiteral("link"), text}});
}

QJsonObject CBrowserSession::Fill(const QVariantMap& fields, const QString& submitCss)
{
    // The conversion keeps a bool as a JSON boolean, so a checkbox stays distinct from text. The
    // map is sorted, so fields travel in order of name and not as the caller wrote them.
    QJsonObject step{{QStringLiteral("op"), QStringLiteral("fill")},
                     {QStringLiteral("fields"), QJsonObject::fromVariantMap(fields)}};
    if (!submitCss.isEmpty())
        step.insert(QStringLiteral("submit"), submitCss);
    return Step(step);
}

QJsonObject CBrowserSession::Script(const QString& js)
{
    return Step({{QStringLiteral("op"), QStringLiteral("script")}, {QStringLiteral("js"), js}});
}

QJsonObject CBrowserSession::Screenshot(const QString& file, const QString& css)
{
    QJsonObject step{{QStringLiteral("op"), QStringLiteral("screenshot")}, {QStringLiteral("file"), file}};
    if (!css.isEmpty())
        step.insert(QStringLiteral("css"), css);
    return Step(step);
}

QJsonObject CBrowserSession::WaitForReload(int timeoutMs)
{
    // The timeout should stay below STEP_WAIT_MS, or Step gives up before the script can answer.
    return Step({{QStringLiteral("op"), QStringLiteral("wait_reload")}, {QStringLiteral("timeout_ms"), timeoutMs}});
}

// A failed step may carry no console at all and then gives an empty list, so "ok" has to be
// checked as well.
QStringList BrowserErrors(const QJsonObject& answer)
{
    QStringList errors;
    for (const QJsonValue& entry : answer.value(QStringLiteral("console")).toArray())
        if (entry.toObject().value(QStringLiteral("level")).toString() == u"SEVERE")
            errors << entry.toObject().value(QStringLiteral("message")).toString();
    return errors;
}

// Looks only at rendered elements with text directly inside them, so a parent is not blamed for
// its child's words. Fully transparent backgrounds are passed over towards the root, and white is
// assumed if none is found. For example rgb(119, 119, 119) on white has luminances 0.184 and 1, so
// 1.05 / 0.234 = 4.48 and the text is listed.
QStringList LowContrastTexts(CBrowserSession& browser)
{
    // Relative luminance and contrast as the accessibility guidelines define them.
    static const QString SCRIPT = QStringLiteral(R"(
const parts = c => c.match(/[\d.]+/g).map(Number);
const luminance = c => {
  const f = v => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
  const [r, g, b] = parts(c);
  return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
};
const background = e => {
  for (; e; e = e.parentElement) {
    const c = getComputedStyle(e).backgroundColor, p = parts(c);
    if (p.length < 4 || p[3] > 0) return c;
  }
  return 'rgb(255, 255, 255)';
};
const low = [];
for (const e of document.querySelectorAll('body, body *')) {
  if (e.getClientRects().length === 0 || getComputedStyle(e).visibility === 'hidden') continue;
  let own = '';
  for (const n of e.childNodes) if (n.nodeType === Node.TEXT_NODE) own += n.textContent;
  if (!own.trim()) continue;
  const a = luminance(getComputedStyle(e).color), b = luminance(background(e));
  const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  if (ratio < 4.5) low.push(e.tagName.toLowerCase() + '.' + e.className + ' "' + own.trim().slice(0, 40) + '" ' + ratio.toFixed(2));
}
return low;
)");
    // A script that failed has no "value" and yields an empty list, just as a page with good
    // contrast does.
    QStringList low;
    for (const QJsonValue& entry : browser.Script(SCRIPT).value(QStringLiteral("value")).toArray())
        low << entry.toString();
    return low;
}

QStringList LeftMarkers(const QString& html)
{
    QStringList left;
    // A letter and at least one more character are required, so "[Name]" is found while script
    // indexes such as "[i]" or "[0]" are not. Repeated markers are listed each time.
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("\\[[A-Za-z][A-Za-z0-9_]+\\]")).globalMatch(html);
    while (it.hasNext())
        left << it.next().captured(0);
    return left;
}
