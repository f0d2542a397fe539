#!/usr/bin/env bash
# The release as users get it. scripts/package packages the build the other
# suites ran (--build: the same programs, installed with the Debian layout;
# a release build of its own would take as long as scripts/build) into the two
# Debian packages and the user tarball, and lintian checks them (errors fail).
# apt-get installs the packages on this machine; the service runs through its
# unit's command line the way systemd would, sandbox included
# (tests/package/run_unit.py: systemd need not be PID 1 here); /usr/bin/velto
# and the unpacked user tree run in a private X11 desktop against it, and the
# packaged program is pointed at a second service with a local model behind it
# in Settings and through /etc/velto/velto.json
# (tests/package/installed_program_test.sh); apt-get purge leaves nothing.
set -uo pipefail
# It installs and purges packages and runs the service as another user: root's work.
[ "$(id -u)" = 0 ] || exec sudo -E bash "$0" "$@"
source "$(dirname "$0")/../lib.sh"
source "$VELTO_ROOT/tests/support/desktop_script.sh"

out="$VELTO_ROOT/build-package-test"
config="$VELTO_BUILD/generated/velto-config.json"
json_value() { /usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$@"; }
url=$(json_value "$config" serviceBaseUrl); url="${url%/}"
version=$(json_value "$config" version)
new_version=$(/usr/bin/python3 -c 'import sys; a, b, c = sys.argv[1].split("-")[0].split("."); print(f"{a}.{b}.{int(c) + 1}")' "$version")
export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"; }
known_to_dpkg() { dpkg-query -W "$1" >/dev/null 2>&1; }
health() { curl -s -o /dev/null --max-time 1 "$url/health"; }

service_pid="" unit_run=""
stop_service() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  service_pid=""
  [ -n "$unit_run" ] && rm -rf "$unit_run"
  unit_run=""
}
purge() {
  stop_service
  known_to_dpkg velto || known_to_dpkg velto-service || return 0
  apt_get purge velto velto-service >"$tmp/purge.log" 2>&1
}
trap 'purge; cleanup' EXIT
purge  # what an earlier, interrupted run left

# The packages serve the build's address; another suite's service may still
# be ending there.
port_free() { ! health; }
if ! wait_for 120 port_free; then
  echo "something answers on $url; this suite needs that port"
  echo "0 passed, 1 failed"; exit 1
fi

# --- build ---------------------------------------------------------------
# No debug-symbol packages: they only cost time here.
if DEB_BUILD_OPTIONS=noautodbgsym "$VELTO_ROOT/scripts/package" --build "$VELTO_BUILD" --out "$out" \
     >"$tmp/package.log" 2>&1; then
  check "scripts/package makes both packages and the tarball; lintian reports no error" true
else
  check "scripts/package makes both packages and the tarball; lintian reports no error" false
  tail -n 60 "$tmp/package.log"
  echo "$passed passed, $failed failed"; exit 1
fi
echo "--- lintian"; grep -E '^[EWIPX]: ' "$out/lintian.log"
arch=$(dpkg --print-architecture)
program_deb="$out/velto_${version}_$arch.deb"
service_deb="$out/velto-service_${version}_$arch.deb"
tarball="$out/velto-$version-linux-$(uname -m).tar.gz"
for f in "$program_deb" "$service_deb" "$tarball"; do
  echo "  $(basename "$f"): $(du -k "$f" | cut -f1) KiB"
done
for deb in "$program_deb" "$service_deb"; do
  echo "  $(basename "$deb"): Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB; Depends: $(dpkg-deb -f "$deb" Depends)"
done
check "velto depends on xclip and the GTK/WebKitGTK libraries" \
  bash -c "dpkg-deb -f '$program_deb' Depends | grep -q 'xclip' && dpkg-deb -f '$program_deb' Depends | grep -q 'libwebkit2gtk-4.1'"
check "velto-service recommends the Apertium pairs" bash -c "dpkg-deb -f '$service_deb' Recommends | grep -q 'apertium-eng-spa'"

# --- install -------------------------------------------------------------
t0=$(date +%s.%N)
apt_get install "$program_deb" "$service_deb" >"$tmp/install.log" 2>&1
status=$?
t1=$(date +%s.%N)
check "apt-get install ./velto_*.deb ./velto-service_*.deb" test "$status" = 0
[ "$status" = 0 ] || { tail -n 30 "$tmp/install.log"; echo "$passed passed, $failed failed"; exit 1; }
awk -v a="$t0" -v b="$t1" 'BEGIN { printf "  apt-get install took %.2f s\n", b - a }'
dpkg -L velto velto-service | sort >"$tmp/files"

check "velto's files are where they belong" bash -c '
  for f in /usr/bin/velto /usr/bin/velto-cli /usr/share/applications/com.tryvelto.velto.desktop \
           /usr/share/metainfo/com.tryvelto.velto.metainfo.xml /usr/share/icons/hicolor/symbolic/apps/velto-tray-symbolic.svg \
           /usr/share/man/man1/velto.1.gz /usr/share/man/man1/velto-cli.1.gz /usr/share/doc/velto/copyright \
           /etc/velto/velto.json \
           /usr/share/gnome-shell/extensions/velto-windows@tryvelto.com/metadata.json \
           /usr/share/gnome-shell/extensions/velto-windows@tryvelto.com/extension.js; do
    [ -e "$f" ] || { echo "  missing $f"; exit 1; }
  done
  for size in 16 24 32 48 64 128 256 512; do
    f=/usr/share/icons/hicolor/${size}x$size/apps/velto.png
    [ "$(identify -format %wx%h "$f" 2>/dev/null)" = "${size}x$size" ] || { echo "  $f is not ${size}x$size"; exit 1; }
  done'
check "the desktop entry is valid and handles com.tryvelto.velto links" bash -c '
  desktop-file-validate /usr/share/applications/com.tryvelto.velto.desktop &&
  grep -q "^x-scheme-handler/com.tryvelto.velto=.*com.tryvelto.velto.desktop" /usr/share/applications/mimeinfo.cache'
# KWin gives its fake input (the keystrokes on KDE Plasma) only to a program
# an entry names by absolute path and asks for.
check "the desktop entry names /usr/bin/velto and asks KWin for its fake input" bash -c '
  grep -qx "Exec=/usr/bin/velto %u" /usr/share/applications/com.tryvelto.velto.desktop &&
  grep -qx "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input" /usr/share/applications/com.tryvelto.velto.desktop'
check "appstreamcli validate accepts the metainfo" appstreamcli validate --no-net /usr/share/metainfo/com.tryvelto.velto.metainfo.xml
check "man pages for velto, velto-cli and velto-service" bash -c 'man -w velto && man -w velto-cli && man -w 8 velto-service'
check "velto-cli runs" bash -c '/usr/bin/velto-cli --help | grep -q "Usage: velto-cli"'

unit=/lib/systemd/system/velto-service.service
check "systemd-analyze verify accepts the unit" systemd-analyze verify "$unit"
echo "  $(systemd-analyze security --offline=yes "$unit" 2>&1 | grep 'Overall exposure level')"
check "  ... and rates its exposure 2.0 or lower" systemd-analyze security --offline=yes --threshold=20 "$unit" >/dev/null
check "the secrets file is made at install, readable by root alone" bash -c '
  [ "$(stat -c "%a %U" /etc/velto-service/secrets.json)" = "600 root" ] &&
  /usr/bin/python3 -c "import json; s = json.load(open(\"/etc/velto-service/secrets.json\")); assert len(s[\"jwt_secret\"]) >= 32"'
check "the configuration holds no secret" bash -c '! grep -q jwt_secret /etc/velto-service/config.json'

# --- the service, the way its unit runs it -----------------------------------
unit_run=$(mktemp -d -p /run velto-unit.XXXXXX)  # not under /tmp: the unit has a /tmp of its own
/usr/bin/python3 "$VELTO_ROOT/tests/package/run_unit.py" "$unit" "$unit_run" >"$tmp/service.log" 2>&1 &
service_pid=$!
service_ready() { grep -qF "[service] listening on $url" "$tmp/service.log" && health; }
check "the unit's ExecStart serves $url, sandboxed as the unit says" wait_for 30 service_ready
service_uid=$(sed -n 's/^uid=//p' "$tmp/service.log" | head -n 1)
echo "  service log:"; sed 's/^/    /' "$tmp/service.log" | head -n 20
check "  ... as a dynamic user (uid $service_uid) that owns its state in /var/lib/velto-service" bash -c "
  [ -n '$service_uid' ] && [ '$service_uid' -ge 61184 ] &&
  [ \"\$(stat -c %u /proc/$service_pid)\" = '$service_uid' ] &&
  [ \"\$(stat -L -c '%u %a' /var/lib/velto-service)\" = '$service_uid 700' ] &&
  [ -f /var/lib/velto-service/velto-service.db ]"
check "  ... in its sandbox: a system call filter, no new privileges, / read-only" bash -c "
  grep -Eq '^Seccomp:[[:space:]]+2' /proc/$service_pid/status && grep -Eq '^NoNewPrivs:[[:space:]]+1' /proc/$service_pid/status &&
  awk '\$5 == \"/\" { print \$6 }' /proc/$service_pid/mountinfo | grep -q '^ro'"
check "  ... which cannot read the secrets file itself (only the copy handed to it)" \
  bash -c "! setpriv --reuid='$service_uid' --regid='$service_uid' --clear-groups cat /etc/velto-service/secrets.json >/dev/null 2>&1"
api_key=$(json_value /etc/velto-service/config.json api_key)
answer=$(curl -s --max-time 30 -H "apikey: $api_key" -H "Authorization: Bearer $api_key" -H 'Content-Type: application/json' \
  -d '{"target_language":"en","text":"hola mundo"}' "$url/functions/v1/onboarding-translate")
check "  ... and translates with the recommended Apertium pair inside that sandbox" grep -qi 'hello\|world' <<<"$answer"
[ -n "$answer" ] && echo "  answer: ${answer:0:200}"

# A newer release on the service, signed by a key of this run: the packaged
# program only announces it; the user tree downloads it and refuses it, as the
# build trusts its own key alone.
"$VELTO_ROOT/scripts/make-update-package" --generate-key "$tmp/key" >/dev/null 2>&1
"$VELTO_ROOT/scripts/make-update-package" --package "$tarball" --version "$new_version" \
  --secret-key "$tmp/key/velto-update.key" --base-url "$url/updates" --out "$tmp/release" >/dev/null 2>&1
mkdir -p /var/lib/velto-service/updates
cp "$tmp/release/latest.json" "$tmp/release/velto-$new_version-linux-$(uname -m).tar.gz" /var/lib/velto-service/updates/
chmod 0755 /var/lib/velto-service/updates
chmod 0644 /var/lib/velto-service/updates/*
check "the service publishes v$new_version" bash -c "curl -s --max-time 5 '$url/updates/latest.json' | grep -q '\"$new_version\"'"

# --- the user tree ---------------------------------------------------------
home="$tmp/home"
tree="$home/.local/opt/velto"
mkdir -p "$tree" "$home/.local/share/applications"
tar -xzf "$tarball" -C "$tree"
check "the tarball unpacks into a tree with velto-install.json and bin/velto" bash -c "
  /usr/bin/python3 -c 'import json; m = json.load(open(\"$tree/velto-install.json\")); assert m == {\"identifier\": \"com.tryvelto.velto\", \"version\": \"$version\"}, m' &&
  [ -x '$tree/bin/velto' ] && [ -x '$tree/bin/velto-cli' ] && [ -f '$tree/share/applications/com.tryvelto.velto.desktop' ]"
# The README's desktop entry for the tree.
sed -e "s|^Exec=[^ ]*|Exec=$tree/bin/velto|" -e "s|^Icon=velto|Icon=$tree/share/icons/hicolor/256x256/apps/velto.png|" \
  "$tree/share/applications/com.tryvelto.velto.desktop" >"$home/.local/share/applications/com.tryvelto.velto.desktop"
check "  ... whose desktop entry, as the README writes it, is valid" \
  desktop-file-validate "$home/.local/share/applications/com.tryvelto.velto.desktop"

# --- the programs in a private desktop -------------------------------------
desktop_log="$VELTO_ARTIFACTS/logs/package-desktop.out"
mkdir -p "$(dirname "$desktop_log")"
timeout 600 "$VELTO_ROOT/scripts/with-desktop" "$VELTO_ROOT/tests/package/installed_program_test.sh" \
  /usr/bin/velto "$tree" "$new_version" >"$desktop_log" 2>&1
cat "$desktop_log"
line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$desktop_log" | tail -n 1)
if [ -n "$line" ]; then
  read -r p _ f _ <<<"$(tr -d ',' <<<"$line")"
  passed=$((passed + p)); failed=$((failed + f))
else
  check "the desktop checks ran to their end" false
fi

# --- purge -------------------------------------------------------------------
stop_service  # systemd would stop the unit in the package's prerm
apt_get purge velto velto-service >"$tmp/purge.log" 2>&1
check "apt-get purge velto velto-service" test $? = 0
check "dpkg knows neither package any more" bash -c '! dpkg-query -W velto >/dev/null 2>&1 && ! dpkg-query -W velto-service >/dev/null 2>&1'
left=$(while read -r f; do
  [ -e "$f" ] || [ -L "$f" ] || continue
  [ -d "$f" ] && continue  # folders (and links to them, /lib) other packages share
  echo "$f"
done <"$tmp/files")
check "no file of the packages is left" test -z "$left"
[ -n "$left" ] && echo "$left" | head
check "no configuration, secret or state is left" bash -c '
  for p in /etc/velto /etc/velto-service /var/lib/velto-service /var/lib/private/velto-service "'"$unit"'"; do
    [ -e "$p" ] || [ -L "$p" ] && { echo "  left: $p"; exit 1; }
  done; true'
check "the desktop no longer sends com.tryvelto.velto links to velto" \
  bash -c '! grep -q "com.tryvelto.velto" /usr/share/applications/mimeinfo.cache'

echo "$passed passed, $failed failed"
