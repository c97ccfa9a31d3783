#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/setup.sh on Debian starts and enables no system service of what
# it installs, and leaves the host's own as they were: while apt-get runs,
# /usr/sbin/policy-rc.d refuses every action (101); after it, the host's
# policy is back as it was (a refusing one is kept, another is put back,
# none stays none); the systemd units and init scripts of the packages
# that were new, and only those, are disabled.  apt-get, dpkg-query,
# deb-systemd-helper and update-rc.d are stand-ins on PATH; /usr/sbin is a
# scratch folder mounted over it in a mount namespace of the test's own,
# so nothing of the host is touched; apt-get gets no question to ask and
# needrestart (Ubuntu's apt hook) is suspended.  Needs root (unshare -m); skips
# elsewhere.
#   setup_services_test.sh SOURCE_DIR
set -euo pipefail
setup=$1/scripts/setup.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
  echo "setup_services: skipped: needs root and a mount namespace (unshare -m)"
  exit 77
fi

# The stand-ins.  The host has 'already' (with a running service of its
# own) and everything the build needs but nginx and tinyproxy; apt-get
# brings those and nginx-common, and notes what policy-rc.d answered.
mkdir "$work/bin"
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
[ "$1" = install ] || exit 0
echo "$DEBIAN_FRONTEND $NEEDRESTART_SUSPEND" >"$STATE/apt-environment"
code=0
/usr/sbin/policy-rc.d nginx start || code=$?
echo "$code" >"$STATE/policy-answer"
printf 'nginx\nnginx-common\ntinyproxy\n' >>"$STATE/installed"
exit "${APT_STATUS:-0}"
STUB
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
case "$1 $2" in
"-W -f=\${Status}")
  grep -qx "$3" "$STATE/installed" || case $3 in nginx | tinyproxy) exit 1 ;; esac
  printf 'install ok installed'
  ;;
"-W -f=\${db:Status-Abbrev} \${Package}\n") sed 's/^/ii  /' "$STATE/installed" ;;
"-L nginx-common") printf '%s\n' /lib/systemd/system /lib/systemd/system/nginx.service \
  /etc/init.d /etc/init.d/nginx /usr/share/doc/nginx-common ;;
"-L tinyproxy") printf '%s\n' /usr/lib/systemd/system/tinyproxy.service \
  /usr/lib/systemd/system/tinyproxy@.service /usr/bin/tinyproxy ;;
"-L already") printf '%s\n' /lib/systemd/system/already.service /etc/init.d/already ;;
"-L "*) ;;
esac
STUB
for tool in deb-systemd-helper update-rc.d; do
  # shellcheck disable=SC2016 # expanded by the stand-in
  printf '#!/bin/sh\necho "%s $*" >>"$STATE/disabled"\n' "$tool" >"$work/bin/$tool"
done
chmod +x "$work/bin/"*

failures=0
fail() { echo "FAIL ($case): $*" >&2; failures=$((failures + 1)); }

# run CASE HOST_POLICY_EXIT ("" for no policy) APT_STATUS
run() {
  case=$1
  local host_policy=$2 apt_status=$3 status=0
  rm -rf "$work/sbin" "$work/state" && mkdir "$work/sbin" "$work/state"
  printf 'already\n' >"$work/state/installed"
  [ -z "$host_policy" ] ||
    printf '#!/bin/sh\n# the host'"'"'s own\nexit %s\n' "$host_policy" >"$work/sbin/policy-rc.d"
  [ -z "$host_policy" ] || chmod 750 "$work/sbin/policy-rc.d"
  [ -z "$host_policy" ] || cp -p "$work/sbin/policy-rc.d" "$work/host-policy"
  # shellcheck disable=SC2016 # expanded by that shell
  STATE=$work/state APT_STATUS=$apt_status QUORVEX_SETUP_LOG=$work/state/log PATH="$work/bin:$PATH" \
    unshare -m sh -c 'mount --bind "$1" /usr/sbin && exec bash "$2" --for tests' sh "$work/sbin" "$setup" \
    >"$work/out" 2>&1 </dev/null || status=$?
  if [ "$apt_status" = 0 ]; then
    [ $status -eq 0 ] || fail "setup failed ($status): $(cat "$work/out")"
  else
    [ $status -eq 1 ] || fail "a failed apt-get ended setup with $status"
  fi
  [ "$(cat "$work/state/apt-environment" 2>/dev/null)" = "noninteractive 1" ] ||
    fail "apt-get ran with '$(cat "$work/state/apt-environment" 2>/dev/null)', not noninteractive without needrestart"
  [ "$(cat "$work/state/policy-answer" 2>/dev/null)" = 101 ] ||
    fail "policy-rc.d allowed a start during apt-get: $(cat "$work/state/policy-answer" 2>/dev/null)"
  if [ -z "$host_policy" ]; then
    [ ! -e "$work/sbin/policy-rc.d" ] || fail "a policy-rc.d was left behind"
  else
    cmp -s "$work/host-policy" "$work/sbin/policy-rc.d" || fail "the host's policy-rc.d is not as it was"
    [ -n "$(find "$work/sbin/policy-rc.d" -perm 750)" ] ||
      fail "the host's policy-rc.d lost its mode"
  fi
  [ "$(find "$work/sbin" -type f | wc -l)" -eq "$([ -z "$host_policy" ] && echo 0 || echo 1)" ] ||
    fail "files left in /usr/sbin: $(ls "$work/sbin")"
  local want="deb-systemd-helper disable nginx.service
update-rc.d nginx disable
deb-systemd-helper disable tinyproxy.service"
  [ "$(cat "$work/state/disabled" 2>/dev/null)" = "$want" ] ||
    fail "disabled: $(cat "$work/state/disabled" 2>/dev/null) (expected: $want)"
}

run "no policy of the host's" "" 0
run "the host's policy allows" 0 0
run "the host's policy refuses" 101 0
run "apt-get fails" "" 100

[ $failures -eq 0 ] && echo "setup on Debian, its services: ok"
exit $((failures > 0))
