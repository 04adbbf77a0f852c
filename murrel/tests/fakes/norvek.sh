#!/bin/sh
# Stands in for the datalink test script. Called as "norvek.sh <tests> <rounds> <pattern> <fifo>",
# it writes into the FIFO named by its last argument. A test steers it with files next to it:
#   norvek.sh.lines   what to write into the FIFO (nothing when missing)
#   norvek.sh.hold    keep the FIFO open after writing, until killed
#   norvek.sh.noopen  end with status 3 without opening the FIFO
#   norvek.sh.endless write banner lines into the FIFO without end
# and reads back norvek.sh.args: its pid, then one argument a line.
here=$(dirname "$0")
eval "fifo=\${$#}"
# Written whole, so a reader never sees half a pid.
printf '%s\n' "$$" "$@" >"$here/norvek.sh.args.new" && mv "$here/norvek.sh.args.new" "$here/norvek.sh.args"
[ -e "$here/norvek.sh.noopen" ] && exit 3
exec 3>"$fifo" || exit 1
[ -e "$here/norvek.sh.lines" ] && cat "$here/norvek.sh.lines" >&3
[ -e "$here/norvek.sh.endless" ] && exec yes "** banner" >&3
# exec keeps the pid and the FIFO open, so killing that pid is what closes it.
[ -e "$here/norvek.sh.hold" ] && exec sleep 600
exit 0
