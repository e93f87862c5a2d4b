#!/bin/sh
# The user's default browser in the end-to-end scenarios: it notes every address it is handed and,
# for the web service's pairing page, does what the signed-in user's browser does once the user
# approves the computer: it navigates to the program's loopback address with a pairing code, as a
# browser's top-level navigation says it is one. While the file browser-holds is in the home, the
# user takes their time: the approval waits until browser-approves is there too.
url="$1"
printf '%s\n' "$url" >> "$HOME/browser.log"
case "$url" in
  */desktop/pair\?*)
    port=$(printf '%s' "$url" | sed -n 's/.*[?&]port=\([0-9]*\).*/\1/p')
    if [ -e "$HOME/browser-holds" ]; then
      for _ in $(seq 1200); do
        [ -e "$HOME/browser-approves" ] && break
        sleep 0.1
      done
    fi
    exec /usr/bin/curl -s -H 'Sec-Fetch-Mode: navigate' -H 'Sec-Fetch-Dest: document' \
      -o "$HOME/pairing-confirmation.html" "http://127.0.0.1:$port/pair?code=pair-code-1"
    ;;
esac
