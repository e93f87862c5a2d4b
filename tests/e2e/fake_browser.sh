#!/bin/sh
# The user's default browser in the end-to-end scenarios: it notes every address it is handed and,
# for the web service's pairing page, does what the signed-in user's browser does once the user
# approves the computer: it calls the program's loopback address with a pairing code.
url="$1"
printf '%s\n' "$url" >> "$HOME/browser.log"
case "$url" in
  */desktop/pair\?*)
    port=$(printf '%s' "$url" | sed -n 's/.*[?&]port=\([0-9]*\).*/\1/p')
    exec /usr/bin/curl -s -o "$HOME/pairing-confirmation.html" "http://127.0.0.1:$port/pair?code=pair-code-1"
    ;;
esac
