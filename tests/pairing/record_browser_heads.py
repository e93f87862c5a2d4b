#!/usr/bin/python3
"""Records the request heads that a real browser sends to a loopback pairing server.

Usage: record_browser_heads.py firefox|chromium OUT_FOLDER
(run by hand; the heads in browser_heads/ beside it were recorded so, from Debian's Firefox ESR
153 and Chromium 156)

For each case it starts the browser headless with a fresh profile at a page of a stand-in
service on 127.0.0.1 (or, for another site, 127.0.0.2), which sends the browser on to a recording
server on 127.0.0.1 the way the service's approval page does, and saves every head that reached
the recording server as OUT_FOLDER/BROWSER-CASE-WHAT.head (WHAT: "pair", "favicon", or how a page
sent it), byte for byte, with the recording server's port written {PORT} and the service's
{SERVICE_PORT}. It prints how many connections sent nothing. The browser reaches no address but
loopback ones: its proxy is a closed loopback port and its name lookups find nothing.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

CODE = "recorded-code-1"
# Cookies ignore ports: those that the service sets for 127.0.0.1 go to the pairing port too.
COOKIES = [("dev_session", 1700), ("dev_prefs", 1700), ("dev_cart", 1700)]

FIREFOX_PREFS = {
    "network.proxy.type": 1,
    "network.proxy.http": '"127.0.0.1"',
    "network.proxy.http_port": 9,
    "network.proxy.ssl": '"127.0.0.1"',
    "network.proxy.ssl_port": 9,
    "network.proxy.no_proxies_on": '"127.0.0.1,127.0.0.2,localhost"',
    "network.trr.mode": 5,
    "network.dns.disablePrefetch": "true",
    "network.captive-portal-service.enabled": "false",
    "network.connectivity-service.enabled": "false",
    "app.update.enabled": "false",
    "app.normandy.enabled": "false",
    "browser.safebrowsing.malware.enabled": "false",
    "browser.safebrowsing.phishing.enabled": "false",
    "browser.safebrowsing.downloads.enabled": "false",
    "browser.safebrowsing.update.enabled": "false",
    "browser.shell.checkDefaultBrowser": "false",
    "browser.startup.homepage_override.mstone": '"ignore"',
    "browser.aboutwelcome.enabled": "false",
    "datareporting.policy.dataSubmissionEnabled": "false",
    "datareporting.healthreport.uploadEnabled": "false",
    "toolkit.telemetry.enabled": "false",
    "extensions.update.enabled": "false",
    "extensions.getAddons.cache.enabled": "false",
    "browser.search.update": "false",
    "services.settings.server": '"http://127.0.0.1:9/"',
    "dom.push.enabled": "false",
    "security.OCSP.enabled": 0,
    "media.gmp-manager.updateEnabled": "false",
    "browser.newtabpage.enabled": "false",
    "dom.disable_open_during_load": "false",
}

CHROMIUM_FLAGS = [
    "--headless=new", "--no-sandbox", "--no-first-run", "--no-default-browser-check",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-domain-reliability", "--disable-breakpad", "--metrics-recording-only",
    "--proxy-server=127.0.0.1:9",
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE 127.0.0.2",
]


class LoopbackServer:
    """Listens on a port of `host` that the system picks and serves each connection on a thread
    of its own, with the subclass's serve(conn)."""

    def __init__(self, host):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind((host, 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.loop, daemon=True).start()

    def loop(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()


def read_head(conn, bound=1 << 20):
    data = b""
    while b"\r\n\r\n" not in data and len(data) < bound:
        try:
            chunk = conn.recv(65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    return data.split(b"\r\n\r\n")[0] + b"\r\n\r\n" if b"\r\n\r\n" in data else data


class Recorder(LoopbackServer):
    """The pairing port: keeps every head, answers /pair with a page, anything else 404."""

    def __init__(self):
        self.heads = []
        self.silent = 0
        self.paired = threading.Event()
        super().__init__("127.0.0.1")

    def serve(self, conn):
        conn.settimeout(5)
        head = read_head(conn)
        if not head:
            self.silent += 1
            conn.close()
            return
        self.heads.append(head)
        if head.startswith(b"GET /pair?"):
            body = b"<!doctype html><title>paired</title><p>paired"
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                         + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)
            self.paired.set()
        else:
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        conn.close()


class Service(LoopbackServer):
    """The approval page: sets cookies when asked, then hands the code over as the case says."""

    def __init__(self, host, pair_url):
        self.pair_url = pair_url
        super().__init__(host)

    def serve(self, conn):
        conn.settimeout(5)
        head = read_head(conn).decode("latin-1")
        target = head.split(" ")[1] if " " in head else "/"
        headers = []
        if "cookies=1" in target:
            for name, size in COOKIES:
                headers.append("Set-Cookie: %s=%s; Path=/" % (name, "v" * (size - len(name) - 1)))
        if target.startswith("/redirect"):
            status, body = "302 Found", ""
            headers.append("Location: " + self.pair_url)
        elif target.startswith("/script"):
            status = "200 OK"
            body = "<!doctype html><script>location.href = '%s';</script>" % self.pair_url
        elif target.startswith("/subresources"):
            # What a page can send to the port besides its own tab: a fetch, an image, a frame.
            status = "200 OK"
            body = ("<!doctype html><img src='{0}&via=image'><iframe src='{0}&via=frame'></iframe>"
                    "<script>fetch('{0}&via=fetch', {{mode: 'no-cors'}});"
                    "fetch('{0}&via=cors').catch(() => {{}});"
                    "setTimeout(() => location.href = '{0}&via=top', 1500);</script>"
                    ).format(self.pair_url)
        else:
            status, body = "404 Not Found", ""
        headers.append("Content-Type: text/html; charset=utf-8")
        headers.append("Content-Length: %d" % len(body))
        headers.append("Connection: close")
        conn.sendall(("HTTP/1.1 %s\r\n%s\r\n\r\n%s" % (status, "\r\n".join(headers), body))
                     .encode())
        conn.close()


def start_browser(browser, profile, url):
    if browser == "firefox":
        with open(os.path.join(profile, "user.js"), "w") as prefs:
            for name, value in FIREFOX_PREFS.items():
                prefs.write('user_pref("%s", %s);\n' % (name, value))
        args = ["/usr/bin/firefox-esr", "--headless", "--no-remote", "--profile", profile, url]
    else:
        args = ["/usr/bin/chromium"] + CHROMIUM_FLAGS + ["--user-data-dir=" + profile, url]
    env = dict(os.environ, HOME=profile)
    return subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def record(browser, case, path, host, out):
    recorder = Recorder()
    pair_url = "http://127.0.0.1:%d/pair?code=%s" % (recorder.port, CODE)
    service = Service(host, pair_url)
    profile = tempfile.mkdtemp(prefix="record-" + browser + "-")
    try:
        url = "http://%s:%d%s" % (host, service.port, path)
        started = time.monotonic()
        process = start_browser(browser, profile, url)
        paired = recorder.paired.wait(60)
        time.sleep(2)  # the browser's further connections and requests after the code
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        print("%s %s: %s in %.1f s, %d heads, %d silent" % (
            browser, case, "paired" if paired else "NOT PAIRED", time.monotonic() - started,
            len(recorder.heads), recorder.silent))
        for head in recorder.heads:
            target = head.split(b" ")[1].decode()
            if "via=" in target:
                what = target.split("via=")[1]
            else:
                what = target.split("?")[0].strip("/").split(".")[0]
            name = "%s-%s-%s.head" % (browser, case, what)
            text = head.replace(str(recorder.port).encode(), b"{PORT}")
            with open(os.path.join(out, name), "wb") as f:
                f.write(text.replace(str(service.port).encode(), b"{SERVICE_PORT}"))
            print("  %s: %d bytes" % (name, len(head)))
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def main():
    browser, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    cases = [
        ("redirect", "/redirect", "127.0.0.1"),
        ("redirect-cookies", "/redirect?cookies=1", "127.0.0.1"),
        ("script-other-site", "/script", "127.0.0.2"),
        ("subresources", "/subresources", "127.0.0.2"),
    ]
    for case, path, host in cases:
        record(browser, case, path, host, out)


if __name__ == "__main__":
    main()
