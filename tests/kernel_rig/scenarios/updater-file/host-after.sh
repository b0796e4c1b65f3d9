# The saved flash begins with the image file's bytes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
image=$root/build/rig-updater/generated/tk930s-test-image.bin
cmp -n "$(stat -c %s "$image")" "$image" flash.bin || { echo "FAIL: the flash does not begin with the file"; exit 1; }
echo "flash: the image file at its start"
