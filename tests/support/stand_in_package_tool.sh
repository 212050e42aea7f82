#!/bin/sh
# Stands in for the system's package tools in the updater's tests, so that no test but the one
# serial end-to-end case changes the machine's packages.
#   install ... FILE   (apt-get) appends "install FILE SHA256 MODE" to $TESMAR_STAND_IN_RECORD and
#                      installs nothing; fails when that variable is unset. With
#                      $TESMAR_STAND_IN_SEEN, writes there what it was started with: its file mode
#                      mask, its working folder and its environment
#   --show ...         (dpkg-query) answers "installed $TESMAR_STAND_IN_INSTALLED", or that no
#                      such package is known when that variable is unset
set -eu
case "${1:-}" in
  install)
    [ -n "${TESMAR_STAND_IN_RECORD:-}" ] || { echo "stand-in package tool: no record file" >&2; exit 100; }
    for file; do :; done
    printf 'install %s %s %s\n' "$file" "$(sha256sum <"$file" | cut -d' ' -f1)" "$(stat -c %a "$file")" \
      >>"$TESMAR_STAND_IN_RECORD"
    if [ -n "${TESMAR_STAND_IN_SEEN:-}" ]; then
      { echo "umask $(umask)"; echo "folder $(pwd -P)"; env | sort; } >"$TESMAR_STAND_IN_SEEN"
    fi
    ;;
  --show)
    if [ -z "${TESMAR_STAND_IN_INSTALLED:-}" ]; then
      echo "dpkg-query: no packages found matching tesmar" >&2
      exit 1
    fi
    printf 'installed %s' "$TESMAR_STAND_IN_INSTALLED"
    ;;
  *)
    echo "stand-in package tool: unknown command $*" >&2
    exit 100
    ;;
esac
