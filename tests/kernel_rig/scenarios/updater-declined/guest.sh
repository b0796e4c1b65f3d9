# Mode A answered No, and mode A with its input at an end (which answers
# No): the update is cancelled both times; then the question in the
# language the locale or --lang chooses, answered No. host-after.sh checks
# that no flash or CIS write reached the device.
. /rig/lib.sh
rig_updater declined "n\n" A
rig_expect_line declined "Update canceled."
[ "$(cat /tmp/declined.status)" = 0 ] || fail "exit $(cat /tmp/declined.status)"
rig_updater closed "" A
rig_expect_line closed "Update canceled."
grep -q "(end of input: no)" /tmp/closed.err || fail "the end of input was not taken as No"

# The question in the language the locale or --lang chooses, answered No:
# one run per row "name LC_ALL LC_MESSAGES LANG --lang expected" (- for
# unset). The console lines are the same in every language.
question_en="Do you want to update the firmware?"
question_ja="ファームウェアの更新を実行しますか？"
unset LC_ALL LC_MESSAGES LANG
rig_updater plain "n\n" A
while read -r name all messages lang option expected; do
  (
    for pair in "LC_ALL=$all" "LC_MESSAGES=$messages" "LANG=$lang"; do
      [ "${pair#*=}" = - ] || export "$pair"
    done
    if [ "$option" = - ]; then rig_updater "$name" "n\n" A; else rig_updater "$name" "n\n" --lang "$option" A; fi
  )
  # --lang is an option, so the status tells the outcome: 5, cancelled.
  if [ "$option" = - ]; then want_status=0; else want_status=5; fi
  [ "$(cat /tmp/$name.status)" = "$want_status" ] || fail "$name: exit $(cat /tmp/$name.status)"
  rig_expect_line "$name" "Update canceled."
  if [ "$expected" = ja ]; then want=$question_ja other=$question_en; else want=$question_en other=$question_ja; fi
  grep -qxF "$want" /tmp/$name.err || fail "$name: no question in $expected"
  grep -qxF "$other" /tmp/$name.err && fail "$name: a question in the other language"
  cmp -s /tmp/plain.out /tmp/$name.out || fail "$name: the console differs"
done <<'ROWS'
english - - en_US.UTF-8 - en
japanese - - ja_JP.UTF-8 - ja
messages-first - ja_JP.UTF-8 en_US.UTF-8 - ja
all-first en_US.UTF-8 ja_JP.UTF-8 ja_JP.UTF-8 - en
option-ja - - en_US.UTF-8 ja ja
option-en - - ja_JP.UTF-8 en en
ROWS
grep -qxF "$question_en" /tmp/plain.err || fail "no locale at all: the question is not in English"
echo "cancelled nine times; the question in the language of each row"
