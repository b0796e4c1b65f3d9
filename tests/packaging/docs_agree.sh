#!/usr/bin/env bash
# Checks that the Linux program's --help, its manual page and the README list
# the same options and the same exit statuses.
# Usage: docs_agree.sh PROGRAM MAN_PAGE README
set -uo pipefail
program=$1
man=$2
readme=$3
status=0

help=$("$program" --help) || { echo "FAIL: $program --help failed"; exit 1; }

# --help: the first column of the rows under "Options" and "Exit status:"
# (an option's name without its value's).
help_options=$(awk '/^Options/ {on=1; next} on && /^$/ {on=0} on {print substr($0, 3, 14)}' <<<"$help" |
  sed 's/ *$//; s/, /\n/g' | awk '{print $1}' | sort)
help_statuses=$(awk '/^Exit status:/ {on=1; next} on && /^$/ {on=0} on {print substr($0, 3, 13)}' <<<"$help" |
  sed 's/ *$//' | sort)

# The manual page: the tag line after each .TP of the two sections.
man_tags() {
  awk -v section="$1" '
    /^\.SH / {on = ($0 == ".SH " section); next}
    on && /^\.TP/ {tag=1; next}
    on && tag {print; tag=0}' "$man" |
    sed 's/^\.[A-Z]* //; s/"//g; s/\\-/-/g; s/ *, */\n/g'
}
man_options=$(man_tags OPTIONS | awk '{print $1}' | sort)
man_statuses=$(man_tags '"EXIT STATUS"' | sort)

# The README: the options in backquotes under "### Options", and the first
# column of the exit status table of "## On Linux with the product".
readme_options=$(awk '/^#/ {on = ($0 == "### Options"); next} on' "$readme" |
  grep -o '`-[^`]*`' | tr -d '`' | awk '{print $1}' | sort -u)
readme_statuses=$(awk '/^## / {on = ($0 == "## On Linux with the product"); next}
                       on && /^\| status \|/ {table=1; next}
                       on && table && /^\|---/ {next}
                       on && table && /^\|/ {print}
                       on && table && !/^\|/ {table=0}' "$readme" |
  sed 's/^| *\([^|]*[^ |]\) *|.*/\1/' | sort)

compare() {
  local what=$1 a=$2 b=$3 name_b=$4
  if [[ -z $a ]]; then echo "FAIL: --help lists no $what"; status=1
  elif [[ $a != "$b" ]]; then
    echo "FAIL: --help and $name_b list different $what:"
    diff <(echo "$a") <(echo "$b") | sed 's/^/  /'
    status=1
  else
    echo "ok: $name_b lists the same $what as --help: $(paste -sd' ' <<<"$a")"
  fi
}
compare options "$help_options" "$man_options" "the manual page"
compare options "$help_options" "$readme_options" "the README"
compare "exit statuses" "$help_statuses" "$man_statuses" "the manual page"
compare "exit statuses" "$help_statuses" "$readme_statuses" "the README"
exit $status
