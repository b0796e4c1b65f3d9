# The number of parallel build and test jobs, sourced by the scripts that
# build or test: JOBS from the environment, else every core. Sets `jobs` and
# exports JOBS, so that the scripts this one runs obey the same number.
jobs=${JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]{0,3}$ ]]; then
  echo "$(basename "$0"): JOBS must be a whole number from 1 to 9999, not '$jobs'" >&2
  exit 2
fi
export JOBS=$jobs
