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

# An English locale: the question in English; --lang ja: in Japanese. The
# console lines are the same in both.
question_en="Do you want to update the firmware?"
question_ja="ファームウェアの更新を実行しますか？"
(export LANG=en_US.UTF-8 LC_ALL= LC_MESSAGES=; rig_updater english "n\n" A)
(export LANG=en_US.UTF-8 LC_ALL= LC_MESSAGES=; rig_updater japanese "n\n" --lang ja A)
for name in english japanese; do
  [ "$(cat /tmp/$name.status)" = 0 ] || fail "$name: exit $(cat /tmp/$name.status)"
  rig_expect_line $name "Update canceled."
done
grep -qxF "$question_en" /tmp/english.err || fail "no English question under LANG=en_US.UTF-8"
grep -qxF "$question_ja" /tmp/english.err && fail "a Japanese question under LANG=en_US.UTF-8"
grep -qxF "$question_ja" /tmp/japanese.err || fail "no Japanese question with --lang ja"
cmp -s /tmp/english.out /tmp/japanese.out || fail "the console differs between the languages"
echo "cancelled four times; the question in English, then in Japanese"
