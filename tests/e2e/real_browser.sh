#!/bin/sh
# The user's default browser in the real-browser scenario: Debian's Firefox ESR, headless, with a
# fresh profile in the home. It notes every address it is handed. It runs in a session of its own,
# whose id it writes to the home's real-browser.pid, so that the scenario can end the browser with
# all its processes. It reaches only loopback addresses: every other one goes to a closed port on
# 127.0.0.1 as its proxy, and the services that it would call by itself are off.
url="$1"
printf '%s\n' "$url" >> "$HOME/browser.log"
profile="$HOME/real-browser-profile"
if [ ! -d "$profile" ]; then
  mkdir -p "$profile"
  cat > "$profile/user.js" <<'EOF'
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.no_proxies_on", "127.0.0.1,localhost");
user_pref("network.trr.mode", 5);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.prefetch-next", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("app.update.enabled", false);
user_pref("app.normandy.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("browser.safebrowsing.update.enabled", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.search.update", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("services.settings.server", "http://127.0.0.1:9/");
user_pref("dom.push.enabled", false);
user_pref("security.OCSP.enabled", 0);
user_pref("media.gmp-manager.updateEnabled", false);
EOF
fi
# In the new session its first process's pid ($$ there) is the session's and process group's id.
exec /usr/bin/setsid /bin/sh -c 'echo $$ > "$HOME/real-browser.pid"; exec /usr/bin/firefox-esr --headless --no-remote --profile "$0" "$1"' "$profile" "$url" </dev/null >>"$HOME/real-browser.log" 2>&1
