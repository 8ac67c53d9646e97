#!/usr/bin/env bash
# The layering check on a copy of src/: clean, it passes; with one include
# planted at the end of a file, it fails and names that file and line.
#   layering_test.sh SOURCE_ROOT
set -euo pipefail
source_root=$1
check=$source_root/tools/layering
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$source_root/src" "$work/src"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! out=$("$check" "$work" 2>&1); then
  fail "the unchanged copy does not pass:"; echo "$out"
fi

# file to plant in | line planted | what the message must say ("" = passes)
cases='
src/viewer/viewcolours.cpp|#include "server/screen/tscreencapture.h"|viewer may not include server/screen ("server/screen/tscreencapture.h")
src/server/screen/viewersession.cpp|#include "server/app/serverprogram.h"|server/screen may not include server/app
src/protocol/tlz.h|#include "viewer/viewimage.h"|protocol may not include viewer
src/platform/tick.cpp|  #  include "transport/ztudp.h"|platform may not include transport
src/protocol/tlz.cpp|#include <X11/Xlib.h>|X11 header <X11/Xlib.h> outside the units that talk to X
src/server/screen/tclientsession.cpp|#include <X11/keysym.h>|X11 header <X11/keysym.h> outside
src/viewer/tvelmoraview.cpp|#include <QWidget>|Qt header <QWidget> outside a window folder
src/viewer/ui/viewerwindow.cpp|#include "server/app/serverprogram.h"|viewer/ui may not include server/app
src/newfolder/thing.cpp|#include "platform/tick.h"|folder src/newfolder is not in the layering table
src/viewer/memberlist.cpp|#include "memberlist.h"|includes "memberlist.h", which is in no folder of the layering table
src/server/screen/xtestinjector.cpp|#include <X11/XKBlib.h>|
src/hook/hookqueue.cpp|#include <X11/Xlib.h>|
src/viewer/ui/viewerwindow.cpp|#include <QtWidgets/QWidget>|
src/viewer/ui/viewerwindow.cpp|#include "protocol/virtualkeymap.h"|
src/server/app/serverprogram.cpp|#include "server/config/settingsmodel.h"|
'
while IFS='|' read -r file planted expected; do
  [ -n "$file" ] || continue
  target=$work/$file
  mkdir -p "$(dirname "$target")"
  existed=0
  if [ -f "$target" ]; then existed=1; cp "$target" "$work/saved"; fi
  echo "$planted" >>"$target"
  line=$(wc -l <"$target")
  if out=$("$check" "$work" 2>&1); then rc=0; else rc=$?; fi
  if [ -z "$expected" ]; then
    [ $rc -eq 0 ] || { fail "$file: '$planted' should pass, got:"; echo "$out"; }
  elif [ $rc -ne 1 ]; then
    fail "$file: '$planted' should fail with status 1, got $rc: $out"
  elif [[ $out != "$file:$line: "*"$expected"* ]] || [ "$(wc -l <<<"$out")" -ne 1 ]; then
    fail "$file: '$planted' should report '$file:$line: ...$expected', got:"; echo "$out"
  fi
  if [ $existed -eq 1 ]; then mv "$work/saved" "$target"; else rm -f "$target"; fi
done <<<"$cases"

[ $failures -eq 0 ] && echo "layering check: all cases behave"
exit $((failures > 0))
