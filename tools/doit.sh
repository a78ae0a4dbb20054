#!/bin/sh
# doit.sh - the sysop's archiver and transfer script for the Brivo door on Linux.
#
# The door starts it for every archiver and protocol run as
#
#     sh doit.sh <command words of brivo.mnu> <files>
#
# with the files named the DOS way, as the door and TAG's files name them:
#
#     sh doit.sh zip WORK1\DEMOBBS.qwk WORK1\*.*
#     sh doit.sh unzip UPLD1\DEMOBBS.REP UPLD1\
#     sh doit.sh arj a WORK1\DEMOBBS.qwk WORK1\*.*
#     sh doit.sh arj e UPLD1\DEMOBBS.REP UPLD1\
#     sh doit.sh sz port 1 WORK1\DEMOBBS.QWK
#     sh doit.sh rz port 1 UPLD1\DEMOBBS.REP
#
# DOS names become host names: "X:" is the directory named by BRIVO_DRIVE_X, "\" becomes
# "/", and each part of the name matches an existing file or directory whatever its case
# (an exact spelling wins). "*.*" and other wildcards are expanded here, DOS-style and
# ignoring case. Nothing given to this script is ever run as shell code.
#
# The protocols talk to the caller on standard input and output, which the door connects
# to the caller's line. The exit code is the program's: 0 means success to the door.
#
# Add a case below for every other command word your brivo.mnu uses.

set -u
LC_ALL=C
export LC_ALL
nl='
'

die() {
  printf 'doit.sh: %s\n' "$*" >&2
  exit 2
}

lower() {
  printf '%s' "$1" | tr 'A-Z' 'a-z'
}

# The entry of directory $1 whose name is $2 ignoring case (the first in byte order), or
# nothing.
match_name() {
  [ -d "$1" ] || return 0
  ls -A -- "$1" | grep -i -x -F -e "$2" | head -n 1
}

# Prints the host path of the DOS name $1.
host_path() {
  name=$1
  case $name in
    *"$nl"*) die "bad file name" ;;
  esac
  case $name in
    [A-Za-z]:*)
      letter=$(printf '%s' "$name" | cut -c1 | tr 'a-z' 'A-Z')
      root=$(printenv "BRIVO_DRIVE_$letter" || printenv "BRIVO_DRIVE_$(lower "$letter")" || true)
      [ -n "$root" ] || die "drive $letter: is not mapped (set BRIVO_DRIVE_$letter)"
      rest=${name#??}
      ;;
    [\\/]*)
      root=/
      rest=$name
      ;;
    *)
      root=.
      rest=$name
      ;;
  esac
  rest=$(printf '%s' "$rest" | tr '\\' '/')
  dir=$root
  while [ -n "$rest" ]; do
    case $rest in
      */*) comp=${rest%%/*}; rest=${rest#*/} ;;
      *) comp=$rest; rest= ;;
    esac
    [ -n "$comp" ] || continue
    if [ "$comp" = . ] || [ "$comp" = .. ] || [ -e "$dir/$comp" ]; then
      found=$comp
    else
      found=$(match_name "$dir" "$comp")
      [ -n "$found" ] || found=$comp
    fi
    if [ "$dir" = / ]; then dir=/$found
    elif [ "$dir" = . ]; then dir=$found
    else dir=$dir/$found
    fi
  done
  case $dir in
    -*) dir=./$dir ;;
  esac
  printf '%s\n' "$dir"
}

# Prints the host paths of the DOS names given, one a line; a name whose last part holds
# "*" or "?" becomes the plain files of its directory that match it ("*.*": every file).
host_paths() {
  for arg in "$@"; do
    [ -n "$arg" ] || continue  # an empty word (blanks after a name) names nothing
    case $arg in
      *'*'* | *'?'*)
        case $arg in
          *[\\/]*) dos_dir=${arg%[\\/]*}; pattern=${arg##*[\\/]}; [ -n "$dos_dir" ] || dos_dir='\' ;;
          [A-Za-z]:*) dos_dir=$(printf '%s' "$arg" | cut -c1-2)'\'; pattern=${arg#??} ;;
          *) dos_dir=.; pattern=$arg ;;
        esac
        dir=$(host_path "$dos_dir") || exit 2
        pattern=$(lower "$pattern")
        entries=$(ls -A -- "$dir" 2>/dev/null) || continue
        while IFS= read -r entry; do
          [ -n "$entry" ] && [ -f "$dir/$entry" ] || continue
          if [ "$pattern" != "*.*" ]; then
            case $(lower "$entry") in
              $pattern) ;;
              *) continue ;;
            esac
          fi
          if [ "$dir" = . ]; then printf '%s\n' "$entry"; else printf '%s\n' "$dir/$entry"; fi
        done <<EOF
$entries
EOF
        ;;
      *)
        host_path "$arg" || exit 2
        ;;
    esac
  done
}

[ $# -ge 1 ] || die "usage: doit.sh <command> <files>"
# A command handed over as one word ("arj a", padded with blanks as brivo.mnu keeps it) is
# split into its words here; globbing is off, so nothing in it is expanded.
case $1 in
  *' '*)
    first=$1
    shift
    set -f
    IFS=' '
    # shellcheck disable=SC2086
    set -- $first "$@"
    unset IFS
    set +f
    ;;
esac
[ $# -ge 1 ] || die "usage: doit.sh <command> <files>"
command=$(lower "$1")
shift

# Archiver subcommands (arj a / arj e) and the port words of protocol commands.
sub=
case $command in
  arj)
    [ $# -ge 1 ] || die "arj: a or e expected"
    sub=$(lower "$1")
    shift
    ;;
  sz | rz)
    if [ $# -ge 2 ] && [ "$(lower "$1")" = port ]; then shift 2; fi
    ;;
esac

# The archive (or the file to send or receive) first, then the rest as host paths.
[ $# -ge 1 ] && [ -n "$1" ] || die "$command: file name expected"
archive=$(host_path "$1") || exit 2
shift
paths=$(host_paths "$@") || exit 2
set --
while IFS= read -r p; do
  [ -n "$p" ] || continue
  [ "$p" = "$archive" ] && continue
  set -- "$@" "$p"
done <<EOF
$paths
EOF

case $command$sub in
  zip)
    [ $# -ge 1 ] || die "zip: no files to pack"
    rm -f -- "$archive"
    exec zip -j -q -X -nw "$archive" "$@"
    ;;
  unzip)
    [ $# -eq 1 ] || die "unzip: one target directory expected"
    exec unzip -o -j -qq "$archive" -d "$1"
    ;;
  arja)
    [ $# -ge 1 ] || die "arj: no files to pack"
    rm -f -- "$archive"
    exec arj a -e -y "$archive" "$@"
    ;;
  arje | arjx)
    [ $# -eq 1 ] || die "arj: one target directory expected"
    exec arj e -y "$archive" "$1/"
    ;;
  sz)
    exec sz -b "$archive" "$@"
    ;;
  rz)
    # Receive into the file's directory; a single new file that arrives under another
    # name is given the name the door expects.
    dir=$(dirname -- "$archive")
    want=$(basename -- "$archive")
    before=$(ls -A -- "$dir")
    (cd "$dir" && rz -b -y) || exit $?
    new=$(ls -A -- "$dir" | grep -v -x -F -e "$before" | head -n 2)
    case $new in
      "" | *"$nl"* | "$want") ;;
      *) mv -f -- "$dir/$new" "$dir/$want" ;;
    esac
    exit 0
    ;;
  *)
    die "unknown command: $command${sub:+ $sub}"
    ;;
esac
