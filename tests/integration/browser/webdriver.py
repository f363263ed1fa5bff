#!/usr/bin/python3
"""A real browser for the web interface's tests: headless Chromium driven through Debian's python3-selenium and
chromium-driver. Runs under /usr/bin/python3 (the Debian module).

  webdriver.py --base http://127.0.0.1:PORT [--profile DIR] [--step-timeout S] [--window WxH]

Reads steps from stdin, one JSON object a line, and answers each with one JSON object a line on stdout, in
order. It ends at the end of stdin (or on {"op": "quit"}); the browser and its private profile go with it.

Steps ("op" and its fields):
  login     password         opens the base page, types the password into the login form and submits it; the
                             session id of the page it leads to (its address or first link) is kept for later
                             "page" steps
  open      path             opens base + path ("/?ses=1&w=log")
  page      w [more]         opens "/?ses=<the kept session>&w=<w><more>"
  click     css | link       clicks the first element matching the CSS selector, or the link with that text, and
                             waits for the next page when one is loaded
  fill      fields [submit]  sets form fields by name ({"name": "value"}; true/false tick or clear a checkbox,
                             a select takes its option's value) and clicks the "submit" CSS selector if given
  script    js               runs the script in the page; "value" is what it returned
  screenshot file [css]      writes a PNG of the window, or of the element the CSS selector matches
  wait_reload timeout_ms     marks the current document and waits until the page has been loaded anew
  quit
Every answer has "op", "ok" (false with "error" on failure), "url", "title" (document.title), "session" (the
kept one), "console" (the browser's log entries since the previous step: [{"level", "message"}]; script errors
come as "SEVERE"), and for every step but screenshot and script also "text" (the body's visible text) and "html"
(the document as the browser holds it). A wait never runs past --step-timeout (default 20 s).

The browser reaches 127.0.0.1 only: the base must be on it, every other address goes to a proxy that does not
exist, and the background services of the browser are off.
"""

import argparse
import json
import os
import shutil
import socket
import sys
import tempfile
import time
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def out(obj):
    print(json.dumps(obj), flush=True)


def dead_port():
    """A loopback port nobody listens on: the proxy every non-loopback request is sent to."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_browser(profile, window, timeout):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--user-data-dir=" + os.path.join(profile, "chromium"), "--window-size=" + window,
                "--no-first-run", "--no-default-browser-check", "--disable-extensions", "--disable-sync",
                "--disable-background-networking", "--disable-component-update", "--disable-default-apps",
                "--disable-domain-reliability", "--disable-client-side-phishing-detection", "--no-pings",
                "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication",
                "--metrics-recording-only", "--password-store=basic", "--use-mock-keychain",
                "--proxy-server=127.0.0.1:%d" % dead_port(), "--proxy-bypass-list=127.0.0.1",
                "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                      ("XDG_DATA_HOME", "data"), ("TMPDIR", "tmp")):
        env[name] = os.path.join(profile, sub)
        os.makedirs(env[name], exist_ok=True)
    service = Service(executable_path=CHROMEDRIVER, env=env,
                      log_path=os.path.join(profile, "chromedriver.log"))
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(timeout)
    driver.set_script_timeout(timeout)
    return driver


class Browser:
    def __init__(self, driver, base, timeout):
        self.driver = driver
        self.base = base.rstrip("/")
        self.timeout = timeout
        self.session = None

    def wait(self, condition):
        # Scripts fail while a document is replaced: the condition is asked again until the bound.
        WebDriverWait(self.driver, self.timeout, poll_frequency=0.05,
                      ignored_exceptions=(WebDriverException,)).until(condition)

    def loaded(self, links=False):
        """Waits for the document; keeps the session its address names or, after a login, its first link."""
        self.wait(lambda d: d.execute_script("return document.readyState") == "complete")
        urls = [self.driver.current_url]
        if links:
            urls += self.driver.execute_script(
                "return Array.from(document.querySelectorAll('a[href*=\"ses=\"]'), a => a.href).slice(0, 1);")
        for url in urls:
            query = urllib.parse.parse_qs(urllib.parse.urlparse(url).query)
            if query.get("ses") and query["ses"][0] not in ("", "0"):
                self.session = query["ses"][0]
                return

    def open(self, path):
        self.driver.get(self.base + path)
        self.loaded()

    def mark(self):
        self.driver.execute_script("window.__stepMark = true;")

    def wait_new_document(self):
        """After an action that may load a page: waits until the marked document is gone and the new one is
        complete; a click that loads nothing leaves the mark and is done at once."""
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline:
            try:
                if not self.driver.execute_script("return window.__stepMark === true;"):
                    break
            except WebDriverException:
                pass  # the document is being replaced
            time.sleep(0.05)
        self.loaded()

    def element(self, step):
        if "css" in step:
            return self.driver.find_element(By.CSS_SELECTOR, step["css"])
        return self.driver.find_element(By.LINK_TEXT, step["link"])

    def run(self, step):
        op = step.get("op")
        answer = {}
        if op == "login":
            self.open("/")
            field = self.driver.find_element(By.CSS_SELECTOR, "form input[name=p]")
            field.clear()
            field.send_keys(step["password"])
            self.mark()
            field.submit()
            self.wait(lambda d: not d.execute_script("return window.__stepMark === true;"))
            self.session = None
            self.loaded(links=True)
        elif op == "open":
            self.open(step["path"])
        elif op == "page":
            self.open("/?ses=%s&w=%s%s" % (self.session or "0", urllib.parse.quote(step["w"]), step.get("more", "")))
        elif op == "click":
            self.mark()
            self.element(step).click()
            self.wait_new_document()
        elif op == "fill":
            for name, value in step["fields"].items():
                field = self.driver.find_element(By.NAME, name)
                kind = (field.get_attribute("type") or "").lower()
                if field.tag_name.lower() == "select":
                    self.driver.execute_script(
                        "arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('change'));",
                        field, str(value))
                elif kind in ("checkbox", "radio"):
                    if field.is_selected() != bool(value):
                        field.click()
                else:
                    field.clear()
                    field.send_keys(str(value))
            if "submit" in step:
                self.mark()
                self.driver.find_element(By.CSS_SELECTOR, step["submit"]).click()
                self.wait_new_document()
        elif op == "script":
            answer["value"] = self.driver.execute_script(step["js"])
        elif op == "screenshot":
            png = (self.driver.find_element(By.CSS_SELECTOR, step["css"]).screenshot_as_png if "css" in step
                   else self.driver.get_screenshot_as_png())
            with open(step["file"], "wb") as f:
                f.write(png)
            answer["bytes"] = len(png)
        elif op == "wait_reload":
            self.mark()
            bound = min(step.get("timeout_ms", 1000 * self.timeout) / 1000.0, self.timeout)
            WebDriverWait(self.driver, bound, poll_frequency=0.05, ignored_exceptions=(WebDriverException,)).until(
                lambda d: d.execute_script("return window.__stepMark !== true && document.readyState == 'complete';"))
            self.loaded()
        else:
            raise ValueError("unknown op %r" % op)
        if op not in ("screenshot", "script"):
            answer["text"] = self.driver.execute_script("return document.body ? document.body.innerText : '';")
            answer["html"] = self.driver.execute_script("return document.documentElement.outerHTML;")
        return answer

    def state(self):
        state = {"session": self.session}
        try:
            state["url"] = self.driver.current_url
            state["title"] = self.driver.title
        except WebDriverException as e:
            state["url"], state["title"] = None, None
            state["state_error"] = str(e).splitlines()[0] if str(e) else type(e).__name__
        try:
            state["console"] = [{"level": e.get("level"), "message": e.get("message")}
                                for e in self.driver.get_log("browser")]
        except WebDriverException:
            state["console"] = []
        return state


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--base", required=True)
    parser.add_argument("--profile", help="folder for the browser's profile (default: a new temporary one)")
    parser.add_argument("--step-timeout", type=float, default=20.0)
    parser.add_argument("--window", default="1280,1024")
    args = parser.parse_args()
    # A group of its own holds the driver and the browser, so that whoever started this can end all three.
    os.setpgrp()
    if urllib.parse.urlparse(args.base).hostname != "127.0.0.1":
        out({"op": "start", "ok": False, "error": "the base must be on 127.0.0.1"})
        return 2
    own_profile = args.profile is None
    profile = tempfile.mkdtemp(prefix="ovrix-browser-") if own_profile else args.profile
    try:
        try:
            driver = start_browser(profile, args.window.replace("x", ","), args.step_timeout)
        except Exception as e:
            out({"op": "start", "ok": False, "error": "%s: %s" % (type(e).__name__, e)})
            return 1
        browser = Browser(driver, args.base, args.step_timeout)
        try:
            out({"op": "start", "ok": True})
            for line in sys.stdin:
                if not line.strip():
                    continue
                try:
                    step = json.loads(line)
                except ValueError as e:
                    out({"op": None, "ok": False, "error": "not JSON: %s" % e})
                    continue
                if step.get("op") == "quit":
                    out({"op": "quit", "ok": True})
                    break
                try:
                    answer = {"op": step.get("op"), "ok": True}
                    answer.update(browser.run(step))
                except Exception as e:
                    message = str(e).strip().splitlines()
                    answer = {"op": step.get("op"), "ok": False,
                              "error": "%s: %s" % (type(e).__name__, message[0] if message else "")}
                answer.update(browser.state())
                out(answer)
        finally:
            driver.quit()
    finally:
        if own_profile:
            shutil.rmtree(profile, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
