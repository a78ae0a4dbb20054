#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# doit.sh - the sysop's archiver and transfer script for the Brivo door on Linux.
#
# The door starts it in its own directory for every archiver and protocol run, with the
# words of the brivo.mnu command and then the files, each a separate argument and each a
# host path in the spelling it has on disk:
#
#     sh doit.sh zip work1/DEMOBBS.qwk work1/001.NDX work1/CONTROL.DAT work1/MESSAGES.DAT
#     sh doit.sh unzip upld1/DEMOBBS.REP upld1
#     sh doit.sh arj a work1/DEMOBBS.qwk work1/001.NDX work1/CONTROL.DAT work1/MESSAGES.DAT
#     sh doit.sh arj e upld1/DEMOBBS.REP upld1
#     sh doit.sh sz port 1 work1/DEMOBBS.qwk
#     sh doit.sh rz port 1 upld1/DEMOBBS.REP
#
# Nothing given to this script is ever run as shell code or expanded: names with blanks,
# quotes, "$" or "*" are passed on as they are.
#
# Unpacking never writes outside the target folder: the archive's folder names are dropped,
# and an archive holding an absolute name, a ".." part or a symbolic link is refused. The
# door passes BRIVO_MAX_UNPACKED (bytes) to an unpacking run: no file unpacked grows past it
# (ulimit -f; the archiver's write fails and it ends with an error). The door itself also
# stops the run once the folder holds more than that in all, and checks what was unpacked
# before it reads any of it.
#
# The protocols talk to the caller on standard input and output, which the door connects
# to the caller's line. The exit code is the program's: 0 means success to the door.
#
# Add a case below for every other command word your brivo.mnu uses.

set -u
LC_ALL=C
export LC_ALL

die() {
  printf 'doit.sh: %s\n' "$*" >&2
  exit 2
}

lower() {
  printf '%s' "$1" | tr 'A-Z' 'a-z'
}

# No file written from here on grows past BRIVO_MAX_UNPACKED bytes (when the door set it):
# ulimit -f counts 512-byte blocks in sh (dash) and in bash's POSIX mode, 1024-byte blocks in
# bash otherwise. The limit is only ever lowered: the door may have set a tighter one.
limit_file_size() {
  max=${BRIVO_MAX_UNPACKED:-}
  case $max in
    "" | *[!0-9]*) return 0 ;;
  esac
  unit=512
  if [ -n "${BASH_VERSION:-}" ]; then
    case :${SHELLOPTS:-}: in
      *:posix:*) ;;
      *) unit=1024 ;;
    esac
  fi
  blocks=$(((max + unit) / unit))
  current=$(ulimit -f)
  if [ "$current" = unlimited ] || [ "$current" -gt "$blocks" ]; then
    ulimit -f "$blocks" 2>/dev/null || :
  fi
}

# Refuses the names listed on standard input (one a line) when one is absolute or has a
# ".." part, with "/" or "\" as separator.
check_names() {
  while IFS= read -r n; do
    case $n in
      /* | \\* | [A-Za-z]:*) die "refusing an archive with the absolute name $n" ;;
    esac
    case /$(printf '%s' "$n" | tr '\\' '/')/ in
      */../*) die "refusing an archive with the name $n" ;;
    esac
  done
}

[ $# -ge 1 ] || die "usage: doit.sh <command> <files>"
command=$(lower "$1")
shift

# Archiver subcommands (arj a / arj e) and the port words of protocol commands.
case $command in
  arj)
    [ $# -ge 1 ] || die "arj: a or e expected"
    command="arj $(lower "$1")"
    shift
    ;;
  sz | rz)
    if [ $# -ge 2 ] && [ "$(lower "$1")" = port ]; then shift 2; fi
    ;;
esac

[ $# -ge 1 ] && [ -n "$1" ] || die "$command: file name expected"
archive=$1
shift

case $command in
  zip)
    [ $# -ge 1 ] || die "zip: no files to pack"
    rm -f -- "$archive"
    exec zip -j -q -X -nw -MM "$archive" "$@"
    ;;
  unzip)
    [ $# -eq 1 ] && [ -d "$1" ] || die "unzip: one target folder expected"
    names=$(zipinfo -1 "$archive") || die "unzip: cannot read $archive"
    check_names <<EOF
$names
EOF
    if zipinfo -s "$archive" | grep -q '^l'; then
      die "refusing an archive with a symbolic link"
    fi
    limit_file_size
    exec unzip -o -j -qq "$archive" -d "$1"
    ;;
  "arj a")
    [ $# -ge 1 ] || die "arj: no files to pack"
    rm -f -- "$archive"
    exec arj a -e -y "$archive" "$@"
    ;;
  "arj e" | "arj x")
    [ $# -eq 1 ] && [ -d "$1" ] || die "arj: one target folder expected"
    listing=$(arj v "$archive") || die "arj: cannot read $archive"
    names=$(printf '%s\n' "$listing" | sed -n 's/^[0-9][0-9]*) //p')
    check_names <<EOF
$names
EOF
    if printf '%s\n' "$listing" | grep -q ' l[r-][w-][xsS-][r-][w-][xsS-][r-][w-][xtT-] '; then
      die "refusing an archive with a symbolic link"
    fi
    limit_file_size
    exec arj e -y "$archive" "$1/"
    ;;
  sz)
    exec sz -b -q "$archive" "$@"
    ;;
  rz)
    # Receive into the file's folder in restricted mode (no paths, no commands); a single
    # new file that arrives under another name is given the name the door expects. The
    # door ends a transfer with SIGTERM, which is passed on to rz: when the caller hung up
    # or stopped sending, and when the file is in and rz only waits for the sender's
    # closing "OO" (it waits 30 s for one it missed). The file is named in every case; the
    # door itself tells a complete transfer from a failed one.
    dir=$(dirname -- "$archive")
    want=$(basename -- "$archive")
    before=$(ls -A -- "$dir")
    exec 3<&0 4>&1
    (cd "$dir" && exec rz -b -q -y -R -u <&3 >&4 3<&- 4>&-) &
    pid=$!
    exec 3<&- 4>&-
    trap 'kill -TERM $pid 2>/dev/null' TERM HUP
    status=0
    wait $pid || status=$?
    while kill -0 $pid 2>/dev/null; do
      status=0
      wait $pid || status=$?
    done
    new=$(ls -A -- "$dir" | grep -v -x -F -e "$before" | head -n 2)
    case $new in
      "" | *"
"* | "$want") ;;
      *) mv -f -- "$dir/$new" "$dir/$want" ;;
    esac
    exit $status
    ;;
  *)
    die "unknown command: $command"
    ;;
esac
