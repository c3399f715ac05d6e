# The surroundings of one run of the tests, sourced by scripts/test.sh: a fresh private
# folder that is the run's TMPDIR, and a token that the names of the run's shared-memory
# objects carry (NIMBREL_TEST_RUN, read by the tests' helpers, tests/test_run.h). The check
# at the end looks only at these two, so that another checkout's tests or a user's gateway
# on the same machine, making names of their own meanwhile, neither fail the run nor are
# touched by it.

# Makes the run's folder and token: run_tmp, run_token.
run_begin() {
  run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-test-run.XXXXXXXXXX")
  chmod 700 "$run_tmp"
  # mktemp's letters and digits, so that the token is as unlikely as the folder's name.
  run_token=run${run_tmp##*.}
  case $run_token in
    run[A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9]*) ;;
    *)
      echo "test-run: no usable token from $run_tmp" >&2
      return 1
      ;;
  esac
}

# in_run <command> [arguments...]: runs a command or shell function of the run, with the
# run's folder as TMPDIR and its token in NIMBREL_TEST_RUN.
in_run() {
  TMPDIR=$run_tmp NIMBREL_TEST_RUN=$run_token "$@"
}

# Where a test makes something outside the run's folder, its name carries the run's token:
# shared-memory objects (and a folder on that other file system), and, for a test run as
# root, a folder in /var/tmp.
run_places=(/dev/shm /var/tmp)

# What the run left: everything in its folder, and what carries its token elsewhere.
run_leftovers() {
  find "$run_tmp" -mindepth 1 2>/dev/null | sort
  find "${run_places[@]}" -mindepth 1 -maxdepth 1 -name "*$run_token*" 2>/dev/null | sort
}

# Fails, naming them, when the run left anything behind.
run_check() {
  local left
  left=$(run_leftovers)
  if [ -n "$left" ]; then
    echo "The run left these behind:"
    printf '%s\n' "$left" | sed -n '1,200s/^/  /p'
    return 1
  fi
  echo "   nothing in $run_tmp, nothing in ${run_places[*]} named with $run_token"
}

# Removes the run's folder and what carries its token elsewhere, whatever happened.
run_end() {
  if [ -n "${run_token:-}" ]; then
    find "${run_places[@]}" -mindepth 1 -maxdepth 1 -name "*$run_token*" -exec rm -rf {} + 2>/dev/null || true
  fi
  if [ -n "${run_tmp:-}" ] && [ -d "$run_tmp" ]; then
    # A test that made a folder unwritable and failed before it made it writable again.
    chmod -R u+rwx "$run_tmp" 2>/dev/null || true
    rm -rf "$run_tmp" || true
  fi
  return 0
}
