# The same checks as updater-unanswered: the unanswered writes logged as not
# delivered, and the flash repaired by the second run.
exec bash "$(dirname "$0")/../updater-unanswered/host-after.sh"
