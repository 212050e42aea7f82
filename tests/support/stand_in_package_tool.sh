#!/bin/sh
# Stands in for the system's package tools in the updater's tests, so that no test but the one
# serial end-to-end case changes the machine's packages. What it answers and writes is in the
# folder $TESMAR_STAND_IN_DIR:
#   install ... FILE   (apt-get) first changes its effective user to nobody and back, as apt-get
#                      does while it checks a local package (which clears a parent-death signal);
#                      writes to "seen" what it was started with. When there is a folder "hold" in
#                      which it has not held yet, it holds there (support/hold_point.h), with
#                      "PID FILE" in hold/held. Then it appends "install FILE SHA256 MODE" to
#                      "record" and installs nothing.
#   --show ...         (dpkg-query) appends "show" to "queried" and answers "installed VERSION"
#                      with the version in "installed", or that no such package is known when there
#                      is no such file
set -eu
state=${TESMAR_STAND_IN_DIR:?stand-in package tool: no folder}

case "${1:-}" in
  install)
    # In this very process, which then goes on as this script again. Perl, since it leaves the
    # signals and the rest of the process as they are.
    exec /usr/bin/perl -e '$> = 65534; $> == 65534 or die "no other user: $!"; $> = 0; $> == 0 or die "not back: $!";
      exec { $ARGV[0] } @ARGV or die "cannot go on: $!"' "$0" --user-changed "$@"
    ;;
  --user-changed) shift ;;
esac

# What it was started with. Numbers that name a process differ from run to run: the line that
# holds them begins with "process".
seen() {
  proc=/proc/$$
  # After the command's name, which may hold blanks: state, parent, group, session, terminal, ...
  set -- $(sed 's/.*) //' "$proc/stat")
  echo "process $$ parent $2 group $3 session $4 terminal $5"
  echo "nice ${17}"
  echo "io $(ionice -p $$)"
  echo "umask $(umask)"
  echo "folder $(pwd -P)"
  # Read by the shell itself: while it waits for a program it started, it blocks every signal for
  # a moment, which that program would see.
  while IFS= read -r field; do
    case $field in Umask:* | SigBlk:* | SigIgn:* | Cpus_allowed_list:* | NoNewPrivs:*) echo "$field" ;; esac
  done <"$proc/status"
  cat "$proc/limits"
  echo "input $(readlink /proc/self/fd/0)"
  # Beyond the standard three, what a program it starts gets (the shell keeps its own away from
  # them), but for the folder that ls reads.
  ls -l /proc/self/fd | awk '$9 >= 3 && $11 !~ /^\/proc\/[0-9]+\/fd$/ { print "descriptor " $9 " " $11 }'
  env | sort
}

case "${1:-}" in
  install)
    for file; do :; done
    seen >"$state/seen"
    if [ -d "$state/hold" ] && [ ! -e "$state/hold/held" ]; then
      echo "$$ $file" >"$state/hold/held.part"
      mv "$state/hold/held.part" "$state/hold/held"
      # Opening a named pipe for reading waits for its writer.
      read -r _ <"$state/hold/release" || true
    fi
    printf 'install %s %s %s\n' "$file" "$(sha256sum <"$file" | cut -d' ' -f1)" "$(stat -c %a "$file")" \
      >>"$state/record"
    ;;
  --show)
    echo show >>"$state/queried"
    if [ ! -e "$state/installed" ]; then
      echo "dpkg-query: no packages found matching tesmar" >&2
      exit 1
    fi
    printf 'installed %s' "$(cat "$state/installed")"
    ;;
  *)
    echo "stand-in package tool: unknown command $*" >&2
    exit 100
    ;;
esac
