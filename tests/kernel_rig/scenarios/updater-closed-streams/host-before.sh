# The same start as the updater scenario: a CIS block that no default could match.
exec bash "$(dirname "$0")/../updater/host-before.sh"
