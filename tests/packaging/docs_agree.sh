#!/usr/bin/env bash
# Checks that the Linux program's --help, its manual page and the README
# (and, for the held signals, docs/security.md) say the same: the same
# options, the same exit statuses with the same meaning, and the same
# signals held back during the writes.
#
# Meanings: the README's table of "## On Linux with the product" and the
# manual page's EXIT STATUS give each status the same text (markup, a
# capital first letter and a final period aside), and that text begins
# with the meaning --help prints, which the longer documents may follow
# with details.
# Held signals: the names in --help's "Held back during the writes" lines,
# and in the sentence "The signals held back during the writes are ...:" of
# the manual page's SIGNALS section, of the README and of docs/security.md.
# Usage: docs_agree.sh PROGRAM MAN_PAGE README SECURITY
set -uo pipefail
program=$1
man=$2
readme=$3
security=$4
status=0

help=$("$program" --help) || { echo "FAIL: $program --help failed"; exit 1; }

# One line of text: whitespace collapsed, no final period, the first letter
# in lower case.
normal() {
  sed -E 's/[[:space:]]+/ /g; s/^ //; s/ $//; s/\.$//' | awk '{ print tolower(substr($0, 1, 1)) substr($0, 2) }'
}

# The manual page as text: one line per paragraph and one per .TP tag,
# each as its section's name, "tag" or "text", and the text, split by tabs. Font macros join their arguments as troff does (.B and .I with
# spaces, the alternating ones without); \fX font escapes go, \- is a hyphen.
man_text() {
  awk '
    function args(line,    out, n, word, quoted, i, c) {
      n = 0; word = ""; quoted = 0; delete parts
      for (i = 1; i <= length(line); i++) {
        c = substr(line, i, 1)
        if (c == "\"") { quoted = !quoted; continue }
        if (c == " " && !quoted) { if (word != "") parts[++n] = word; word = ""; continue }
        word = word c
      }
      if (word != "") parts[++n] = word
      return n
    }
    function flush() { if (text != "") print section "\t" (tag ? "tag" : "text") "\t" text; text = "" }
    function add(piece) { text = text == "" ? piece : text " " piece }
    {
      gsub(/\\f[BIRP]/, ""); gsub(/\\-/, "-"); gsub(/\\e/, "\\")
    }
    /^\.\\"/ { next }
    /^\.SH / { flush(); section = substr($0, 5); gsub(/"/, "", section); tag = 0; next }
    /^\.(PP|LP|P)$/ { flush(); next }
    /^\.TP/ { flush(); tag = 1; next }
    /^\.(br|TH|nh|ad)/ { next }
    /^\.(B|I) / { macro = substr($0, 2, 1); n = args(substr($0, 4)); piece = ""
                  for (i = 1; i <= n; i++) piece = piece (i > 1 ? " " : "") parts[i]
                  add(piece) }
    /^\.(BR|RB|IR|RI|BI|IB) / { n = args(substr($0, 5)); piece = ""
                  for (i = 1; i <= n; i++) piece = piece parts[i]
                  add(piece) }
    /^[^.]/ { add($0) }
    (tag && text != "") { flush(); tag = 0 }
    END { flush() }' "$man"
}
man_lines=$(man_text)
man_section() { awk -F'\t' -v s="$1" '$1 == s { print $2 "\t" $3 }' <<<"$man_lines"; }
man_tags() { man_section "$1" | awk -F'\t' '$1 == "tag" { print $2 }'; }

# --help: the first column of the rows under "Options" and "Exit status:"
# (an option's name without its value's), and each status's meaning.
help_options=$(awk '/^Options/ {on=1; next} on && /^$/ {on=0} on {print substr($0, 3, 14)}' <<<"$help" |
  sed 's/ *$//; s/, /\n/g' | awk '{print $1}' | sort)
help_rows=$(awk '/^Exit status:/ {on=1; next} on && /^$/ {on=0} on {print}' <<<"$help")
help_statuses=$(cut -c3-15 <<<"$help_rows" | sed 's/ *$//' | sort)
help_meaning() { awk -v s="$1" 'substr($0, 3, 13) ~ "^" s " *$" { print substr($0, 16) }' <<<"$help_rows" | normal; }

# The manual page: the tag of each .TP of OPTIONS, and of EXIT STATUS with
# the paragraph that follows it.
man_options=$(man_tags OPTIONS | sed 's/ *, */\n/g' | awk '{print $1}' | sort)
man_statuses=$(man_tags 'EXIT STATUS' | sort)
man_meaning() {
  man_section 'EXIT STATUS' |
    awk -F'\t' -v s="$1" '$1 == "tag" { on = $2 == s; next } on { print $2; on = 0 }' | normal
}

# The README: the options in backquotes under "### Options", and the exit
# status table of "## On Linux with the product".
readme_options=$(awk '/^#/ {on = ($0 == "### Options"); next} on' "$readme" |
  grep -o '`-[^`]*`' | tr -d '`' | awk '{print $1}' | sort -u)
readme_rows=$(awk '/^## / {on = ($0 == "## On Linux with the product"); next}
                   on && /^\| status \|/ {table=1; next}
                   on && table && /^\|---/ {next}
                   on && table && /^\|/ {print}
                   on && table && !/^\|/ {table=0}' "$readme")
readme_statuses=$(sed 's/^| *\([^|]*[^ |]\) *|.*/\1/' <<<"$readme_rows" | sort)
readme_meaning() {
  awk -F'|' -v s="$1" '{ t = $2; gsub(/^ +| +$/, "", t) } t == s { print $3 }' <<<"$readme_rows" |
    tr -d '`' | normal
}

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

# What each status means.
meanings_ok=1
while read -r code; do
  [[ -n $code ]] || continue
  short=$(help_meaning "$code")
  from_man=$(man_meaning "$code")
  from_readme=$(readme_meaning "$code")
  if [[ $from_man != "$from_readme" ]]; then
    echo "FAIL: status $code means different things:"
    echo "  manual page: $from_man"
    echo "  README:      $from_readme"
    meanings_ok=0
  fi
  rest=${from_man#"$short"}
  if [[ -z $short || $rest == "$from_man" || $rest =~ ^[[:alnum:]] ]]; then
    echo "FAIL: the manual page's status $code does not begin with what --help says:"
    echo "  --help:      $short"
    echo "  manual page: $from_man"
    meanings_ok=0
  fi
done <<<"$help_statuses"
if [[ $meanings_ok == 1 ]]; then
  echo "ok: each status means the same in --help, the manual page and the README"
else
  status=1
fi

# The held signals: the names from the marker sentence to its colon.
held_from() {
  tr -s '[:space:]' ' ' | sed -n 's/.*The signals held back during the writes are \([^:]*\):.*/\1/p' |
    grep -oE 'SIG[A-Z0-9]+' | sort -u
}
help_signals=$(awk '/^Held back during the writes/ {on=1; next} on && /^$/ {on=0} on' <<<"$help" |
  grep -oE 'SIG[A-Z0-9]+' | sort -u)
man_signals=$(man_section SIGNALS | cut -f2 | held_from)
readme_signals=$(held_from <"$readme")
security_signals=$(tr -d '`' <"$security" | held_from)
compare "held signals" "$help_signals" "$man_signals" "the manual page"
compare "held signals" "$help_signals" "$readme_signals" "the README"
compare "held signals" "$help_signals" "$security_signals" "docs/security.md"
exit $status
