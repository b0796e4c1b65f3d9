# The checks of updater-unread-output for the two updates of this scenario:
# the built-in image, the CIS block and registers as before, only INQUIRY and
# the bridge's commands (no console text) in the device's log, every run's
# bridge access closed.
UPDATES=2 exec bash "$(dirname "$0")/../updater-unread-output/host-after.sh"
